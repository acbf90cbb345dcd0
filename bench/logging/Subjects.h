// The calls the logging bench times, one call each.
// Threads: any; they share no state of their own.
#pragma once

namespace bench {

// TSLog_Log(L"app", L"user %s id %d", L"alice", 42) through the DLL.
void OurLogOnce();
// TSLog_Log(L"app", L"Logging int: %d, int: %d, double: %f", 1234, -56, 3.14159) through the DLL:
// a message of numbers, the double's conversion the dearest part of its formatting.
void OurNumbersOnce();
// Each message through the library's formatter alone, into a 2048-unit stack buffer.
void FormatOnce();
void FormatNumbersOnce();
// The other fixed parts of a call, alone: the clock the library stamps with
// (GetSystemTimePreciseAsFileTime where the system has it), and the process and thread ids.
// Their results go to a volatile on the calling thread's stack, never to a shared line.
void ClockOnce();
void IdsOnce();
// The floor of a call: the formatting, the clock and the ids, one after the other (what the call
// did before it captured instead of formatting), for each message.
void FloorOnce();
void FloorNumbersOnce();

} // namespace bench
