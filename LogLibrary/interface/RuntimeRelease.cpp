#include "interface/RuntimeRelease.h"

#include <cstddef>  // defines __GLIBCXX__ when the runtime is libstdc++

#if defined(TSLOG_WRAPPED_RUNTIME_THREADS)
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#endif

#if defined(__GLIBCXX__)
namespace __gnu_cxx {
// libstdc++'s release of its emergency exception pool (eh_alloc.cc); not in a public header.
void __freeres() noexcept;
} // namespace __gnu_cxx
#endif

#if defined(TSLOG_WRAPPED_RUNTIME_THREADS)
// The link sends every call of these two from the runtime (libgcc, libstdc++, winpthreads'
// other files) here, and the __real_ names to winpthreads' own.
extern "C" {
int __real_pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes);
int __wrap_pthread_once(pthread_once_t* once, void (*function)(void));
int __wrap_pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes);
}
extern "C" IMAGE_DOS_HEADER __ImageBase;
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

#if defined(TSLOG_WRAPPED_RUNTIME_THREADS)
// The runtime's mutexes in the module's own static storage that pthread_mutex_init set up
// (libgcc's registry of unwind tables, its emulated TLS): winpthreads allocates a mutex's state
// at its first lock, and their owners never destroy them. A handful at most; more are left.
constexpr int kStaticMutexes = 16;
pthread_mutex_t* g_staticMutexes[kStaticMutexes] = {};
volatile LONG g_staticMutexCount = 0;
// Set by an unload (not a process exit) whose detach found the library idle.
volatile LONG g_releaseAtExit = 0;

bool InThisImage(const void* address) noexcept
{
    const auto base = reinterpret_cast<const BYTE*>(&__ImageBase);
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + __ImageBase.e_lfanew);
    const auto p = static_cast<const BYTE*>(address);
    return p >= base && p < base + nt->OptionalHeader.SizeOfImage;
}

// Last on the module's exit list (registered before any C++ constructor ran, so it runs after
// every static destructor and after libgcc's unregistering of the unwind tables, the last user
// of its mutex). A mutex its owner destroyed already reads 0 and is skipped.
void __cdecl DestroyStaticMutexesAtExit()
{
    if (InterlockedCompareExchange(&g_releaseAtExit, 0, 0) == 0)
        return;
    const LONG count = InterlockedCompareExchange(&g_staticMutexCount, 0, 0);
    for (LONG i = 0; i < count && i < kStaticMutexes; ++i) {
        pthread_mutex_t* const mutex = g_staticMutexes[i];
        if (mutex != nullptr && *mutex != 0)
            pthread_mutex_destroy(mutex);
        g_staticMutexes[i] = nullptr;
    }
    g_staticMutexCount = 0;
}

// A C initializer: the C runtime runs these after setting up the exit list and before the C++
// constructors (the first of which registers libgcc's unwind tables, and its undoing).
void __cdecl RegisterDestroyStaticMutexes()
{
    atexit(DestroyStaticMutexesAtExit);
}
__attribute__((section(".CRT$XIU"), used)) void (__cdecl* g_registerDestroyStaticMutexes)() =
    RegisterDestroyStaticMutexes;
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
#if defined(TSLOG_WRAPPED_RUNTIME_THREADS)
    InterlockedExchange(&g_releaseAtExit, 1);
#endif
}

} // namespace tslog

#if defined(TSLOG_WRAPPED_RUNTIME_THREADS)
// winpthreads' pthread_once pushes a cancellation handler around the call, and with it makes a
// thread record for the calling thread and, the first time in the module, its own TLS slot, which
// it never frees. libgcc's registry of unwind tables, which on x86 runs at every load, starts with
// a pthread_once: each load and unload lost a TLS slot and left the record (184 bytes on x86)
// and the mutex that guards the records (20). Nothing calls pthread_cancel in the library: the
// once needs no handler. States as winpthreads' own: 0 not run, 1 done; 2 running.
int __wrap_pthread_once(pthread_once_t* once, void (*function)(void))
{
    if (once == nullptr || function == nullptr)
        return EINVAL;
    const auto state = reinterpret_cast<volatile LONG*>(once);
    if (InterlockedCompareExchange(state, 1, 1) == 1)
        return 0;
    if (InterlockedCompareExchange(state, 2, 0) == 0) {
        function();
        InterlockedExchange(state, 1);
        return 0;
    }
    while (InterlockedCompareExchange(state, 1, 1) != 1)
        SwitchToThread();
    return 0;
}

int __wrap_pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes)
{
    const int result = __real_pthread_mutex_init(mutex, attributes);
    if (result != 0 || !tslog::InThisImage(mutex))
        return result;
    for (LONG i = 0; i < tslog::g_staticMutexCount && i < tslog::kStaticMutexes; ++i)
        if (tslog::g_staticMutexes[i] == mutex)
            return result;
    const LONG slot = InterlockedIncrement(&tslog::g_staticMutexCount) - 1;
    if (slot < tslog::kStaticMutexes)
        tslog::g_staticMutexes[slot] = mutex;
    return result;
}
#endif
