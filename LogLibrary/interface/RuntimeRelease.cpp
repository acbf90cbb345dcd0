#include "interface/RuntimeRelease.h"

#include <cstddef>  // defines __GLIBCXX__ when the runtime is libstdc++

#if defined(__GLIBCXX__)
namespace __gnu_cxx {
// libstdc++'s release of its emergency exception pool (eh_alloc.cc); not in a public header.
void __freeres() noexcept;
} // namespace __gnu_cxx
#endif

namespace tslog {
namespace {

#if defined(__MINGW32__)
// The callbacks of the module's TLS directory (the mingw runtime's and winpthreads'), called as
// if the unloading thread ended: nothing of the module runs on it afterwards but the static
// destructors, which use neither.
void DetachThisThreadFromRuntime(HMODULE module) noexcept
{
    const auto base = reinterpret_cast<const BYTE*>(module);
    const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
    if (directory.VirtualAddress == 0)
        return;
    const auto tls = reinterpret_cast<const IMAGE_TLS_DIRECTORY*>(base + directory.VirtualAddress);
    for (auto callback = reinterpret_cast<const PIMAGE_TLS_CALLBACK*>(tls->AddressOfCallBacks);
         callback != nullptr && *callback != nullptr; ++callback)
        (*callback)(module, DLL_THREAD_DETACH, nullptr);
}
#endif

} // namespace

void ReleaseRuntimeAtUnload(HMODULE module) noexcept
{
#if defined(__GLIBCXX__)
    __gnu_cxx::__freeres();
#endif
#if defined(__MINGW32__)
    if (module != nullptr)
        DetachThisThreadFromRuntime(module);
#else
    (void)module;
#endif
}

} // namespace tslog
