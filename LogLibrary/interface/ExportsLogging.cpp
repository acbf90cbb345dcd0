// TSLog_Log and TSLog_LogData: capture the format and its arguments in the caller's thread, into
// the entry's block, and queue it; the worker formats the text when it delivers the record. Never
// touch the pipe and never report anything. A call that cannot get memory for its entry drops that
// record.
//
// Host threads, any number at once, each under the shared gate for the whole call. The gate's
// enter finds the thread's context (its seat, block cache and lane) with one TLS load; no lock, no
// heap call once the context's lane has room and its cache is warm, and no system call unless the
// worker waits. One clock is read: the order key the push takes, which also stamps the record. A
// thread ended inside a call leaves nothing in view of the worker: its entry is published in one
// step at the end.
#include "TessaraLog.h"

#include <cstdarg>

#include "core/wire/WireMessages.h"
#include "interface/ProcessState.h"
#include "pipeline/CapturedRecord.h"

using namespace tslog;

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the exports take UTF-16 text as wchar_t");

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

        CThreadContext* context = guard.Context();
        CapturedCall call;
        call.cache = context != nullptr ? &context->Cache() : nullptr;
        call.command = command;
        call.source = source;
        call.format = format;
        call.data = data;
        call.dataBytes = dataBytes;
        call.threadId = context != nullptr ? context->ThreadId() : GetCurrentThreadId();
        LogEntry entry;
        if (!CaptureLogCall(call, args, entry))
            return;
        // Into this thread's own lane, its order key taken as it goes in.
        state.output->Queue().Push(entry, context);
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
