#include "platform/ModuleReference.h"

namespace tslog {

HMODULE AcquireOwnModule() noexcept
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&AcquireOwnModule), &module))
        return nullptr;
    return module;
}

void ReleaseOwnModule(HMODULE module) noexcept
{
    if (module != nullptr)
        FreeLibrary(module);
}

void ReleaseOwnModuleAndExitThread(HMODULE module, uint32_t exitCode) noexcept
{
    FreeLibraryAndExitThread(module, exitCode);
}

} // namespace tslog
