// The records of the load tests. A logging thread's n-th record carries its thread and sequence
// number in its text, a tag of its thread's and a text length that varies with n, so a record
// that arrives can be rebuilt byte for byte from those two numbers, the thread id and its time
// stamp, and a record torn, spliced or shifted by a byte does not match. Any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tslog::load {

// The call a logging thread makes for its n-th record.
void LogLoadRecord(int thread, int sequence);

std::wstring LoadTag(int thread);  // as passed to TSLog_Log; cut to 6 characters on the wire
std::wstring ExpectedText(int thread, int sequence);
// Header, tag and text exactly as the worker writes them for that record.
std::vector<uint8_t> ExpectedRaw(int thread, int sequence, uint32_t processId, uint32_t threadId, uint64_t timestamp);

// False unless `text` has the shape of a load record; then `thread` and `sequence` hold its numbers.
bool ParseLoadText(const std::wstring& text, int& thread, int& sequence);

uint64_t SystemTimeNow();

} // namespace tslog::load
