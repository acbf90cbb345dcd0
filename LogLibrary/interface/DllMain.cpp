#include <windows.h>

#include "interface/LibraryState.h"

// Load and unload never touch the queue or the worker: a host terminates before it unloads.
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        tslog::OnProcessAttach(module);
    else if (reason == DLL_PROCESS_DETACH)
        tslog::OnProcessDetach(reserved != nullptr);
    return TRUE;
}
