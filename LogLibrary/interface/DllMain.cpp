#include <windows.h>

#include "interface/ProcessState.h"
#include "interface/RuntimeRelease.h"

// Runs under the loader lock: nothing here waits for a thread to end; the detach waits, bounded,
// only for calls still inside to leave. Unloading does not terminate the library; a running worker
// keeps the module loaded until a TSLog_Terminate stops it. A thread that ends gives its context
// (its seat at the call gate, its block cache, its lane) back for the next thread to adopt.
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        tslog::OnProcessAttach(module);
    else if (reason == DLL_PROCESS_DETACH) {
        // A call still inside (or the process exiting) may yet need the runtime's state.
        if (tslog::OnProcessDetach(reserved != nullptr))
            tslog::ReleaseRuntimeAtUnload(module);
    }
    else if (reason == DLL_THREAD_DETACH) {
        tslog::Gate().ReleaseThreadContext();
    }
    return TRUE;
}
