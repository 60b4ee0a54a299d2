// Linked into the Windows test executables: under wine only, ends every other
// thread of the process, one by one, after main has returned and before the
// process exits, and says on stderr how many it ended.
//
// GoogleTest on Windows starts a watcher thread for each thread that uses one
// of its thread-locals; the watcher waits for that thread to end, so at exit
// it is still waiting. Wine now and then crashes (SIGSEGV in its own code)
// while it tears such a waiting thread down together with the exiting
// process, after every test has passed. Ending the waiting threads first,
// while the process still runs normally, avoids that. On Windows itself
// nothing is ended, so that a thread that the tests leak stays visible.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Wine's ntdll exports wine_get_version; Windows' does not.
const char* wineVersion() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return nullptr;
    using VersionFunction = const char*(CDECL*)();
    auto version = reinterpret_cast<VersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
    return version != nullptr ? version() : nullptr;
}

void endOtherThreadsUnderWine() {
    const char* wine = wineVersion();
    if (wine == nullptr) return;
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    int ended = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL found = Thread32First(snapshot, &entry); found; found = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
        HANDLE thread = OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        if (TerminateThread(thread, 0)) ++ended;
        WaitForSingleObject(thread, 5000);
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    if (ended > 0)
        std::fprintf(stderr, "test_exit: under wine %s, ended %d other thread(s) still running at exit\n", wine,
                     ended);
}

// Registered before main runs; atexit handlers run after main returns.
const bool registered = std::atexit(endOtherThreadsUnderWine) == 0;

}  // namespace
