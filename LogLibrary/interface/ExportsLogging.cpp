// TSLog_Log and TSLog_LogData: format in the caller's thread, build the entry and queue it; never
// touch the pipe and never report anything. A call that cannot get memory for its entry drops
// that record.
//
// Host threads, any number at once, each under the shared gate for the whole call. The gate's
// enter finds the thread's context (its seat, block cache and lane) with one TLS load; no lock, no
// heap call once the context's lane has room and its cache is warm, and no system call unless the
// worker waits. A thread ended inside a call leaves nothing in view of
// the worker: its entry is published in one step at the end.
#include "TessaraLog.h"

#include <cstdarg>

#include "core/format/WideFormat.h"
#include "core/wire/WireMessages.h"
#include "interface/ProcessState.h"
#include "pipeline/LogRecordBuilder.h"

using namespace tslog;

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the exports take UTF-16 text as wchar_t");

constexpr size_t kFormatUnits = wire::kMaxTextChars + 1;

void LogWithArgs(uint32_t command, const wchar_t* source, const void* data, uint32_t dataBytes,
                 const wchar_t* format, va_list args) noexcept
{
    try {
        SharedGuard guard(Gate());
        LibraryState& state = State();
        if (state.initCount.load(std::memory_order_relaxed) == 0 || !state.output)
            return;
        if (format == nullptr || format[0] == L'\0')
            return;

        // Not cleared: the formatter always ends what it wrote with a NUL, cutting at the limit.
        wchar_t text[kFormatUnits];
        {
            format::VaListArgs argSource(args);
            format::FormatWide(reinterpret_cast<char16_t*>(text), kFormatUnits,
                               reinterpret_cast<const char16_t*>(format), argSource);
        }

        LogCall call;
        call.cache = guard.Context() != nullptr ? &guard.Context()->Cache() : nullptr;
        call.command = command;
        call.source = source;
        call.text = text;
        call.data = data;
        call.dataBytes = dataBytes;
        LogEntry entry;
        LogEntryLayout layout;
        if (!AllocateLogEntry(call, entry, layout))
            return;
        FillLogEntry(call, layout, entry);
        // Into this thread's own lane, its order key taken as it goes in.
        state.output->Queue().Push(entry, guard.Context());
    } catch (...) {
        // Nothing here throws today; should anything, the record is lost and unwinding has
        // released the gate.
    }
}

} // namespace

extern "C" void TSLOG_CDECL TSLog_Log(const wchar_t* source, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    LogWithArgs(wire::CMD_LOG_TEXT, source, nullptr, 0, format, args);
    va_end(args);
}

extern "C" void TSLOG_CDECL TSLog_LogData(const wchar_t* source, uint32_t dataBytes, const void* data,
                                          const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    LogWithArgs(wire::CMD_LOG_DATA, source, data, dataBytes, format, args);
    va_end(args);
}
