// A DLL that terminates the library from its own DllMain as it is unloaded, under the loader lock:
// a mistake of its author, which must not hang the host. The library's worker cannot end while
// the loader lock is held, so the terminate waits only a bounded time for it.
#include <windows.h>

#include "TessaraLog.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        TSLog_Terminate();
    return TRUE;
}
