// Format mistakes that must not compile (C++20: tslog::log checks its format), each with what the
// compiler must say: the argument's number, what the conversion takes and what to write instead,
// in the one error line. compile_cases.py compiles the file once and matches each error to its line.
#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "TessaraLog.hpp"

enum class Scoped { a };

void Cases(size_t n, ptrdiff_t d, intptr_t ip, long long ll, unsigned long long ull, long l, int i,
           char c, wchar_t wc, double dbl, long double ld, const char* narrow, const wchar_t* wide,
           void* ptr, UNICODE_STRING* us, ANSI_STRING* as, const std::wstring& ws, tslog::Bytes bytes)
{
    // ISO size prefixes are letters here
    tslog::log(L"t", L"%zu", n);  // expect: error: call to non- && function && void tslog::format_error::argument() [with int number = 1; problem = message<text{"%z prints the letter z here and takes no argument; a size_t is pointer-sized"}, text{"write %Iu"}>]
    tslog::log(L"t", L"%jd", ll);  // expect: number = 1; && "%j prints the letter j here and takes no argument; an intmax_t is 64-bit"}, text{"write %I64d"}
    tslog::log(L"t", L"%td", d);  // expect: "%t prints the letter t here && text{"write %Id"}
    tslog::log(L"t", L"%s %5zx", wide, n);  // expect: number = 2; && text{"write %Ix"}
    tslog::log(L"t", L"%zu");  // expect: number = 1; && %z prints the letter z
    tslog::log(L"t", L"%n", &i);  // expect: text{"%n writes nothing in this library: remove it"}
    tslog::log(L"t", L"%-5hn", &i);  // expect: %n writes nothing

    // integer sizes: long is 32-bit, I is pointer-sized; an argument as wide as a pointer is
    // offered %I first, which compiles for the other architecture too
    tslog::log(L"t", L"%d", ll);  // expect: take a 32-bit integer"}, text{"the argument is 64-bit: write && expect x64: write %Id if it is a ptrdiff_t or intptr_t, else %I64d"} expect x86: write %I64d"}
    tslog::log(L"t", L"%x", ull);  // expect x64: write %Ix if it is a size_t or uintptr_t, else %I64x"} expect x86: write %I64x"}
    tslog::log(L"t", L"%ld", ll);  // expect: else %I64d"} expect x86: write %I64d"}
    tslog::log(L"t", L"%hd", ll);  // expect: %I64d"}
    tslog::log(L"t", L"%I32d", ll);  // expect: %I64d"}
    tslog::log(L"t", L"%lld", i);  // expect: take a 64-bit integer"}, text{"the argument is 32-bit: write && expect x64: write %d"} expect x86: write %Id if it is a ptrdiff_t or intptr_t, else %d"}
    tslog::log(L"t", L"%I64u", l);  // expect x64: write %u"} expect x86: write %Iu if it is a size_t, else %u"}
    tslog::log(L"t", L"%u", n);  // expect x64: the argument is 64-bit: write %Iu if it is a size_t, else %I64u"}
    tslog::log(L"t", L"%I64u", n);  // expect x86: the argument is 32-bit: write %Iu if it is a size_t, else %u"}
    tslog::log(L"t", L"%Id", ll);  // expect x86: write %I64d"}
    tslog::log(L"t", L"%Id", i);  // expect x64: write %d"}
    tslog::log(L"t", L"%p", ip);  // expect: %p takes a pointer"} && expect x64: write %Id if it is a ptrdiff_t or intptr_t, else %I64d"} expect x86: write %Id if it is a ptrdiff_t or intptr_t, else %d"}
    tslog::log(L"t", L"%-+ 08.3lld", i);  // expect: %d"}

    // wide %s and %c, narrow %S and %C
    tslog::log(L"t", L"%s", narrow);  // expect: text{"%s, %ls and %ws take a wide string (const wchar_t*)"}, text{"the argument is a narrow string: write %S"}
    tslog::log(L"t", L"%S", wide);  // expect: text{"%S and %hs take a narrow string (const char*)"}, text{"the argument is a wide string: write %s"}
    tslog::log(L"t", L"%hs", wide);  // expect: write %s"}
    tslog::log(L"t", L"%ls", narrow);  // expect: write %S"}
    tslog::log(L"t", L"%s", "literal");  // expect: write %S"}
    tslog::log(L"t", L"%c", c);  // expect: take a wchar_t"}, text{"the argument is a char: write %C"}
    tslog::log(L"t", L"%C", wc);  // expect: take a char"}, text{"the argument is a wchar_t: write %c"}
    tslog::log(L"t", L"%hc", wc);  // expect: write %c"}
    tslog::log(L"t", L"%lc", c);  // expect: write %C"}
    tslog::log(L"t", L"%Z", us);  // expect: write %wZ"}
    tslog::log(L"t", L"%wZ", as);  // expect: write %Z"}
    tslog::log(L"t", L"%Z", narrow);  // expect: write %S"}

    // numbers, pointers and strings in each other's place
    tslog::log(L"t", L"%s", i);  // expect: the argument is 32-bit: write && %d"}
    tslog::log(L"t", L"%d", wide);  // expect: write %s"}
    tslog::log(L"t", L"%d", ptr);  // expect: the argument is a pointer: write %p"}
    tslog::log(L"t", L"%p", i);  // expect: text{"%p takes a pointer"} && %d"}
    tslog::log(L"t", L"%f", i);  // expect: take a double"} && %d"}
    tslog::log(L"t", L"%d", dbl);  // expect: the argument is floating-point: write %f"}
    tslog::log(L"t", L"%s", nullptr, ptr);  // expect: number = 2; problem = message<text{"more arguments were given than the format takes: this one is left over"}>

    // * takes an int
    tslog::log(L"t", L"%*d", ll, i);  // expect: number = 1; problem = message<text{"a * width or precision takes an int: pass static_cast<int>(...)"}>
    tslog::log(L"t", L"%.*s", dbl, wide);  // expect: a * width or precision takes an int
    tslog::log(L"t", L"%*.*s", i, ll, wide);  // expect: number = 2; && a * width or precision takes an int
    tslog::log(L"t", L"%*d", n, i);  // expect x64: a * width or precision takes an int

    // argument counts; text printed as letters takes nothing
    tslog::log(L"t", L"%s %d", wide);  // expect: number = 2; problem = message<text{"the format takes more arguments than were given: this one is missing"}>
    tslog::log(L"t", L"%*d", i);  // expect: number = 2; && this one is missing
    tslog::log(L"t", L"%d", i, i);  // expect: number = 2; && this one is left over
    tslog::log(L"t", L"plain", i);  // expect: number = 1; && this one is left over
    tslog::log(L"t", L"%%d", i);  // expect: this one is left over
    tslog::log(L"t", L"%Is", wide);  // expect: this one is left over
    tslog::log(L"t", L"%d %d %d %s", i, i, i, i);  // expect: number = 4; && %d"}
    tslog::log(L"t", L"%d%d%d%d%d%d%d%d%d%d%s", i, i, i, i, i, i, i, i, i, i, i);  // expect: number = 11;

    // types that cannot go through a variable argument list
    tslog::log(L"t", L"%f", ld);  // expect: long double is wider than double here and the formatter reads a double: pass static_cast<double>(...)
    tslog::log(L"t", L"%Lf", ld);  // expect: long double is wider than double
    tslog::log(L"t", L"%s", ws);  // expect: a class, scoped enum or member pointer cannot be formatted: pass .c_str() of a string
    tslog::log(L"t", L"%d", Scoped::a);  // expect: cannot be formatted

    // a format known only at run time must say so: tslog::unchecked, or make it constexpr
    const wchar_t* runtime = wide;
    wchar_t buffer[8] = L"%d";
    tslog::log(L"t", runtime, i);  // expect: static assertion failed: this format is a variable that is not constexpr, so it cannot be checked: make it constexpr, or pass tslog::unchecked(format)
    tslog::log(L"t", buffer, i);  // expect: this format is a variable that is not constexpr
    tslog::log(L"t", wide, dbl);  // expect: this format is a variable that is not constexpr
    tslog::log(L"t", ws.c_str(), i);  // expect: is not a constant expression

    // log_data checks the same way
    tslog::log_data(L"t", bytes, L"%S", wide);  // expect: write %s"}
    tslog::log_data(L"t", bytes, L"%zd", d);  // expect: text{"write %Id"}
}
