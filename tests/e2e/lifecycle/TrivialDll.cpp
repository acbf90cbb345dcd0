// A DLL that does nothing, built with the same runtime as the library: the baseline of what
// loading and unloading a DLL costs the process.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
