// What the statically linked C++ runtime would leave behind at every unload of the library.
//
// Threads: the unloading thread, in the load entry's process detach, once the library is stopped.
#pragma once

#include <windows.h>

namespace tslog {

// For an unload, not for the process exit (another thread may have died holding the heap's lock):
// - GCC's runtime reserves a heap block at load for exceptions thrown when memory runs out
//   (about 73 KiB on x64) and never frees it;
// - its thread support (winpthreads) keeps state for each thread that used it, a duplicate of
//   the thread's handle and an event, freed only when the thread ends. On x86 the registration
//   of the exception tables at load makes that state for the loading thread; a host that loads
//   and unloads the library from one thread would lose two handles each time. The module's own
//   thread-detach callbacks free it for the unloading thread, as they would at its end;
// - winpthreads' pthread_once made that state, and a TLS slot of its own that it never frees, for
//   libgcc's registry of unwind tables at every load on x86. With MinGW the link routes the
//   runtime's pthread_once to one that makes neither, and its pthread_mutex_init to one that notes
//   the mutexes in the module's static storage (libgcc's); called here, this arms their
//   destruction at the very end of the unload, after the registry's last use, so that the state
//   winpthreads allocated for them at their first lock goes too.
void ReleaseRuntimeAtUnload(HMODULE module) noexcept;

} // namespace tslog
