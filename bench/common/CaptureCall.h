// A logging call's record as the call now makes it (pipeline/CapturedRecord.h), from the bench's
// own variadic call: CaptureLogCall takes the caller's va_list, so the arguments go through a
// real `...` as TSLog_Log's do. `call` carries everything but the format (command, source, data,
// thread id, cache). Header-only; any thread, with the rules of the cache it names.
//
// Each caller passes its own literal format and arguments from a function of its own: a table of
// variadic calls in look-alike lambdas can be folded into one by identical-code folding.
#pragma once

#include <cstdarg>

#include "pipeline/CapturedRecord.h"
#include "pipeline/LogEntry.h"

namespace tslog::bench {

// True with the captured entry in `out`; false, `out` untouched, when no memory could be had.
inline bool CaptureCall(CapturedCall call, LogEntry& out, const wchar_t* format, ...)
{
    call.format = format;
    va_list args;
    va_start(args, format);
    const bool captured = CaptureLogCall(call, args, out);
    va_end(args);
    return captured;
}

} // namespace tslog::bench
