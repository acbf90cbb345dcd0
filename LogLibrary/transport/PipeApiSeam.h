// Test seam: the two pipe calls whose effect Wine cannot show. CreateFileW's security flags are
// accepted but not enforced, so a test checks the arguments; a non-blocking WriteFile is all or
// nothing under Wine, so a test supplies partial counts. Production code never changes these.
//
// Threads: read by any transport call; written only by a test while no transport call runs.
#pragma once

#include <windows.h>

namespace tslog {

struct PipeApi {
    HANDLE(WINAPI* createFile)(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
    BOOL(WINAPI* writeFile)(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped);
};

// The system's CreateFileW and WriteFile unless a test has replaced them.
extern PipeApi g_pipeApi;

} // namespace tslog
