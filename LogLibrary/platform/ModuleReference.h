// A counted reference to the module that holds the library's code, for a thread of the library's
// own: while the thread holds it, a host's FreeLibrary cannot unmap the code under the thread.
// The thread gives it back only as its very last act, through FreeLibraryAndExitThread, which
// never returns into the module.
//
// Threads: acquired by the thread that starts the worker; released by the worker as it ends, or by
// the starting thread when the worker could not be started.
#pragma once

#include <windows.h>

#include <cstdint>

namespace tslog {

// The module this function is linked into (the DLL, or a test program that links the library
// statically), with its reference count raised; null when that failed.
HMODULE AcquireOwnModule() noexcept;

// For a reference whose worker never ran: the caller itself still runs in the module, so it must
// hold a reference of its own (a host inside an export does).
void ReleaseOwnModule(HMODULE module) noexcept;

// Drops the reference and ends the calling thread with `exitCode`.
[[noreturn]] void ReleaseOwnModuleAndExitThread(HMODULE module, uint32_t exitCode) noexcept;

} // namespace tslog
