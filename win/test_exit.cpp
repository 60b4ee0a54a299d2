// Linked into the Windows test executables: ends every other thread of the
// process, one by one, after main has returned and before the process exits.
//
// GoogleTest on Windows starts a watcher thread for each thread that uses one
// of its thread-locals; the watcher waits for that thread to end, so at exit
// it is still waiting. Wine now and then crashes (SIGSEGV in its own code)
// while it tears such a waiting thread down together with the exiting
// process, after every test has passed. Ending the waiting threads first,
// while the process still runs normally, avoids that.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>

namespace {

void endOtherThreads() {
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL found = Thread32First(snapshot, &entry); found; found = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
        HANDLE thread = OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        TerminateThread(thread, 0);
        WaitForSingleObject(thread, 5000);
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
}

// Registered before main runs; atexit handlers run after main returns.
const bool registered = std::atexit(endOtherThreads) == 0;

}  // namespace
