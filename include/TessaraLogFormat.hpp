// The compile-time check of a TessaraLog format against its arguments, for TessaraLog.hpp. It
// reads a format the way the library's formatter does and, for each argument the formatter will
// take, requires a C++ argument of that kind and size; a mistake is a compile error that names
// the argument, what the conversion takes and what to write instead. In four parts, by job:
//
//   TessaraLogFormatParse.hpp   the format's grammar: what each conversion takes
//   TessaraLogFormatArgs.hpp    the C++ arguments: their kinds, and which fit a conversion
//   TessaraLogFormatCheck.hpp   the verdict: the first fault, its argument and the fix
//   TessaraLogFormatReport.hpp  the verdict as a compile error that reads as a message
//
// This header includes them all; include it (or TessaraLog.hpp), not the parts. Pure C++17 and
// free of <windows.h>; the sizes are the target's (pointer-sized `I`, 32-bit long).
#ifndef TESSARALOG_FORMAT_HPP
#define TESSARALOG_FORMAT_HPP

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#  error "TessaraLogFormat.hpp needs C++17 or later (-std=c++17 or /std:c++17; C++20 also checks formats)"
#else

#include "TessaraLogFormatParse.hpp"
#include "TessaraLogFormatArgs.hpp"
#include "TessaraLogFormatCheck.hpp"
#include "TessaraLogFormatReport.hpp"

#endif // C++17
#endif // TESSARALOG_FORMAT_HPP
