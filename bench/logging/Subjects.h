// The calls the logging bench times, one call each.
// Threads: any; they share no state of their own.
#pragma once

namespace bench {

// TSLog_Log(L"app", L"user %s id %d", L"alice", 42) through the DLL.
void OurLogOnce();
// The same message through the library's formatter alone, into a 2048-unit stack buffer.
void FormatOnce();

} // namespace bench
