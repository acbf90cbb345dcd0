// The library's own printf-style formatter for wide (UTF-16) formats, with the conventions of
// the Microsoft C runtime that callers rely on (%s wide and %S narrow, %Z, I64, "(null)", ...).
// It never asks the C runtime, so the text does not depend on which runtime the host loads; it
// uses no heap and no locale and works in a single pass.
// Any thread; no lock: all state is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/format/ArgSource.h"
#include "core/format/VaListArgs.h"

namespace tslog::format {

// Writes at most limit - 1 units of the result followed by a NUL; nothing when limit is 0. Once
// the buffer is full it stops: the rest of the format is neither produced nor are its arguments
// taken. A null format gives the empty string. A %c of 0 writes a NUL unit like any other.
void FormatWide(char16_t* buffer, size_t limit, const char16_t* format, ArgSource& args);
// The same for a format held as bytes, each standing for the unit of its value: the copy of a
// format whose units all fit 8 bits (ArgCapture.h).
void FormatWide(char16_t* buffer, size_t limit, const uint8_t* format, ArgSource& args);

} // namespace tslog::format
