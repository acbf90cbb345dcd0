// Initializes the library, then unloads a DLL (DetachHelper.cpp) that terminates the library from
// its DllMain. The unload must return within the terminate's bound, the library must be left
// terminated, and it must start again afterwards. Exit code 0 when all holds.
#include <windows.h>

#include <chrono>
#include <cstdint>

#include "HostChecks.h"
#include "TessaraLog.h"

namespace {

using lifecycle::Check;

bool IsInitialized()
{
    int32_t value = 0;
    return TSLog_GetNumConfig(0, &value) != RESULT_NOT_INITIALIZED;
}

} // namespace

int main()
{
    Check(TSLog_Initialize() == RESULT_OK, "TSLog_Initialize");
    HMODULE helper = LoadLibraryW(L"lifecycle_detach_helper.dll");
    Check(helper != nullptr, "LoadLibrary of the helper");
    const auto start = std::chrono::steady_clock::now();
    FreeLibrary(helper);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("FreeLibrary of a DLL terminating from its DllMain: %.0f ms\n", ms);
    Check(ms < 6000, "the unload returned within the terminate's bound");
    Check(!IsInitialized(), "the library is terminated");

    Check(TSLog_Initialize() == RESULT_OK, "TSLog_Initialize again");
    Check(IsInitialized(), "the library runs again");
    Check(TSLog_Terminate() == RESULT_OK, "TSLog_Terminate");
    std::printf("%d failed\n", lifecycle::g_failures);
    return lifecycle::g_failures == 0 ? 0 : 1;
}
