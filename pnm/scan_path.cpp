// Which block path of the ASCII scanners this CPU runs.
//
// The choice reads the feature bits that the compiler's runtime (libgcc, or
// compiler-rt) fills in once, from a constructor that runs when the program
// or the plug-in is loaded, before any entry point can be called; it takes
// AVX as usable only where the operating system saves the wide registers.
// The module only reads those bits, so it keeps no state of its own and
// asks the CPU nothing per row (CPUID traps to the hypervisor in a VM).
#include "pnm/ascii_scan.h"

bool scanPathRuns(ScanPath path) {
    switch (path) {
#if PNM_SCAN_X86
    case ScanPath::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case ScanPath::Sse41:
        return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("popcnt");
#endif
    case ScanPath::Portable:
        return true;
    default:
        return false;
    }
}

ScanPath bestScanPath() {
    if (scanPathRuns(ScanPath::Avx2)) return ScanPath::Avx2;
    if (scanPathRuns(ScanPath::Sse41)) return ScanPath::Sse41;
    return ScanPath::Portable;
}
