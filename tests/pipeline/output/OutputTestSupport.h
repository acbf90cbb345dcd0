// Helpers for the output worker's tests: entries built the way the logging calls build them, from
// a heap that counts its live blocks (OutputTestSupport.cpp replaces the library's EntryHeap.cpp
// in the test program), and a stopwatch.
#pragma once

#include "support/TestTiming.h"
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/LogEntry.h"

namespace tslog::test {

// Blocks of entries made here and not yet freed through the library's release.
std::size_t LiveEntryBlocks();

// An entry as TSLog_Log (no data) or TSLog_LogData (command 2, `data` possibly empty) builds it.
LogEntry MakeTextEntry(const std::wstring& source, const std::wstring& text);
LogEntry MakeDataEntry(const std::wstring& source, const std::wstring& text, const std::vector<uint8_t>& data);

using tslog::test::Stopwatch;

} // namespace tslog::test
