#include <windows.h>

#include "interface/LibraryState.h"
#include "interface/ThreadBlockCache.h"

// Runs under the loader lock: nothing here waits for a thread. Unloading does not terminate the
// library; a running worker keeps the module loaded until a TSLog_Terminate stops it. A thread
// that ends gives its block cache back for the next thread to adopt.
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        tslog::OnProcessAttach(module);
    else if (reason == DLL_PROCESS_DETACH)
        tslog::OnProcessDetach(reserved != nullptr);
    else if (reason == DLL_THREAD_DETACH)
        tslog::ReleaseThreadBlockCache();
    return TRUE;
}
