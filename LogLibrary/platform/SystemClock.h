// The system clock of the records' time stamps: GetSystemTimePreciseAsFileTime where the system
// has it (Windows 8 on), found at run time so the library still loads where it is missing;
// GetSystemTimeAsFileTime otherwise, and until it is resolved.
//
// Any thread. ResolveSystemClock outside logging calls only (the load entry, an initialization):
// a lookup inside a call would take the loader lock, which an unload holds while it waits for
// that very call to leave.
#pragma once

#include <windows.h>

#include <cstdint>

namespace tslog {

using SystemClockRead = VOID(WINAPI*)(LPFILETIME);

// Looks the precise clock up; again is harmless.
void ResolveSystemClock() noexcept;
// The clock as resolved so far; `precise`, when given, says whether it is the precise one.
SystemClockRead SystemClock(bool* precise = nullptr) noexcept;
// Its reading, a FILETIME.
uint64_t SystemTimeNow() noexcept;

} // namespace tslog
