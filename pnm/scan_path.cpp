// Which block path of the ASCII scanners this CPU runs.
#include "pnm/ascii_scan.h"

bool scanPathRuns(ScanPath path) {
    return path == ScanPath::Portable;
}

ScanPath bestScanPath() {
    return ScanPath::Portable;
}
