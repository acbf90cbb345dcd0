// Format mistakes that must not compile (C++20: tslog::log checks its format), each with what the
// compiler must say. compile_cases.py compiles the file once and matches each error to its line.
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
    tslog::log(L"t", L"%zu", n);  // expect: iso_size_prefix_is_a_letter_here && write_instead("%Iu") && argument_1
    tslog::log(L"t", L"%jd", ll);  // expect: iso_size_prefix_is_a_letter_here && write_instead("%I64d")
    tslog::log(L"t", L"%td", d);  // expect: iso_size_prefix_is_a_letter_here && write_instead("%Id")
    tslog::log(L"t", L"%s %5zx", wide, n);  // expect: write_instead("%Ix") && argument_2
    tslog::log(L"t", L"%zu");  // expect: iso_size_prefix_is_a_letter_here
    tslog::log(L"t", L"%n", &i);  // expect: percent_n_is_not_supported
    tslog::log(L"t", L"%-5hn", &i);  // expect: percent_n_is_not_supported

    // integer sizes: long is 32-bit, I is pointer-sized
    tslog::log(L"t", L"%d", ll);  // expect: conversion_takes && a 32-bit integer && write_instead("%I64d")
    tslog::log(L"t", L"%x", ull);  // expect: write_instead("%I64x")
    tslog::log(L"t", L"%ld", ll);  // expect: write_instead("%I64d")
    tslog::log(L"t", L"%hd", ll);  // expect: write_instead("%I64d")
    tslog::log(L"t", L"%I32d", ll);  // expect: write_instead("%I64d")
    tslog::log(L"t", L"%lld", i);  // expect: a 64-bit integer && write_instead("%d")
    tslog::log(L"t", L"%I64u", l);  // expect: write_instead("%u")
    tslog::log(L"t", L"%u", n);  // expect x64: write_instead("%I64u")
    tslog::log(L"t", L"%Id", ll);  // expect x86: write_instead("%I64d")
    tslog::log(L"t", L"%Id", i);  // expect x64: write_instead("%d")
    tslog::log(L"t", L"%p", ip);  // expect x64: write_instead("%I64d") expect x86: write_instead("%d")
    tslog::log(L"t", L"%-+ 08.3lld", i);  // expect: write_instead("%d")

    // wide %s and %c, narrow %S and %C
    tslog::log(L"t", L"%s", narrow);  // expect: a wide string && write_instead("%S")
    tslog::log(L"t", L"%S", wide);  // expect: a narrow string && write_instead("%s")
    tslog::log(L"t", L"%hs", wide);  // expect: write_instead("%s")
    tslog::log(L"t", L"%ls", narrow);  // expect: write_instead("%S")
    tslog::log(L"t", L"%s", "literal");  // expect: write_instead("%S")
    tslog::log(L"t", L"%c", c);  // expect: a wide character && write_instead("%C")
    tslog::log(L"t", L"%C", wc);  // expect: a narrow character && write_instead("%c")
    tslog::log(L"t", L"%hc", wc);  // expect: write_instead("%c")
    tslog::log(L"t", L"%lc", c);  // expect: write_instead("%C")
    tslog::log(L"t", L"%Z", us);  // expect: write_instead("%wZ")
    tslog::log(L"t", L"%wZ", as);  // expect: write_instead("%Z")
    tslog::log(L"t", L"%Z", narrow);  // expect: write_instead("%S")

    // numbers, pointers and strings in each other's place
    tslog::log(L"t", L"%s", i);  // expect: write_instead("%d")
    tslog::log(L"t", L"%d", wide);  // expect: write_instead("%s")
    tslog::log(L"t", L"%d", ptr);  // expect: write_instead("%p")
    tslog::log(L"t", L"%p", i);  // expect: a pointer && write_instead("%d")
    tslog::log(L"t", L"%f", i);  // expect: a double && write_instead("%d")
    tslog::log(L"t", L"%d", dbl);  // expect: write_instead("%f")
    tslog::log(L"t", L"%s", nullptr, ptr);  // expect: too_many_arguments && argument_2

    // * takes an int
    tslog::log(L"t", L"%*d", ll, i);  // expect: star_width_or_precision_takes_an_int && argument_1
    tslog::log(L"t", L"%.*s", dbl, wide);  // expect: star_width_or_precision_takes_an_int
    tslog::log(L"t", L"%*.*s", i, ll, wide);  // expect: star_width_or_precision_takes_an_int && argument_2
    tslog::log(L"t", L"%*d", n, i);  // expect x64: star_width_or_precision_takes_an_int

    // argument counts; text printed as letters takes nothing
    tslog::log(L"t", L"%s %d", wide);  // expect: too_few_arguments && argument_2
    tslog::log(L"t", L"%*d", i);  // expect: too_few_arguments && argument_2
    tslog::log(L"t", L"%d", i, i);  // expect: too_many_arguments && argument_2
    tslog::log(L"t", L"plain", i);  // expect: too_many_arguments && argument_1
    tslog::log(L"t", L"%%d", i);  // expect: too_many_arguments
    tslog::log(L"t", L"%Is", wide);  // expect: too_many_arguments
    tslog::log(L"t", L"%d %d %d %s", i, i, i, i);  // expect: argument_4 && write_instead("%d")
    tslog::log(L"t", L"%d%d%d%d%d%d%d%d%d%d%s", i, i, i, i, i, i, i, i, i, i, i);  // expect: argument_10_or_later

    // types that cannot go through a variable argument list
    tslog::log(L"t", L"%f", ld);  // expect: long_double_is_not_supported
    tslog::log(L"t", L"%Lf", ld);  // expect: long_double_is_not_supported
    tslog::log(L"t", L"%s", ws);  // expect: argument_type_cannot_be_formatted
    tslog::log(L"t", L"%d", Scoped::a);  // expect: argument_type_cannot_be_formatted

    // a format known only at run time must say so (tslog::unchecked)
    tslog::log(L"t", wide, i);  // expect: is not a constant expression

    // log_data checks the same way
    tslog::log_data(L"t", bytes, L"%S", wide);  // expect: write_instead("%s")
    tslog::log_data(L"t", bytes, L"%zd", d);  // expect: write_instead("%Id")
}
