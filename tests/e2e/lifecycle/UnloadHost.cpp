// A host that unloads the library while it is still initialized, as a careless application does.
// Its worker holds the module, so the code stays mapped under it and the host runs on; once the
// host takes the library back and terminates it, the worker's reference is gone and the library
// unloads. Last it leaves one initialized library behind for the process exit. Exit code 0 when
// all holds; a worker running in unmapped code ends the process with an access violation.
#include <windows.h>

#include <cstdint>

#include "HostChecks.h"
#include "TessaraLog.h"

namespace {

using lifecycle::Check;

const wchar_t kLibrary[] = L"TessaraLogLibrary.dll";

using LifecycleFn = uint32_t(TSLOG_CALL*)();
using LogFn = void(TSLOG_CDECL*)(const wchar_t*, const wchar_t*, ...);

template <class Fn>
Fn Export(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Loads the library and initializes it; the service is absent, so a record logged keeps the
// worker retrying every 500 ms: it runs code of the library again and again.
HMODULE LoadAndInitialize()
{
    HMODULE module = LoadLibraryW(kLibrary);
    Check(module != nullptr, "LoadLibrary");
    if (module == nullptr)
        return nullptr;
    Check(Export<LifecycleFn>(module, "TSLog_Initialize")() == RESULT_OK, "TSLog_Initialize");
    Export<LogFn>(module, "TSLog_Log")(L"host", L"logged before the unload %d", 1);
    return module;
}

} // namespace

int main()
{
    HMODULE module = LoadAndInitialize();
    if (module == nullptr)
        return 1;
    FreeLibrary(module);
    Check(GetModuleHandleW(kLibrary) == module, "still loaded after FreeLibrary, held by its worker");
    Sleep(1500);  // the worker keeps running in the library's code meanwhile
    Check(true, "the host ran on for 1.5 s");

    HMODULE again = LoadLibraryW(kLibrary);
    Check(again == module, "loaded again: the same module");
    Check(Export<LifecycleFn>(again, "TSLog_Terminate")() == RESULT_OK, "TSLog_Terminate");
    FreeLibrary(again);
    Check(GetModuleHandleW(kLibrary) == nullptr, "unloaded once terminated: the worker gave its reference back");

    module = LoadAndInitialize();
    FreeLibrary(module);
    Sleep(300);
    std::printf("%d failed; exiting with the library still initialized\n", lifecycle::g_failures);
    return lifecycle::g_failures == 0 ? 0 : 1;
}
