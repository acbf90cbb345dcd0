// How a fault that the compile-time format check finds (TessaraLogFormatCheck.hpp) becomes a
// compile error that reads as a message.
//
// The error is a call, during the constant evaluation, to a function that is only declared:
// `format_error::argument`, whose template arguments the compiler prints. They carry the message:
// the argument's number and, with C++20 on GCC and MSVC, texts naming what the conversion takes
// and what to write instead. GCC 12 for `log(L"app", L"n=%u", n)` with a size_t n, x64:
//   ex.cpp:3:30:   in 'constexpr' expansion of 'tslog::basic_format_string<long long unsigned int&>("n\000=\000%\000u\000\000")'
//   TessaraLog.hpp:128:33:   in 'constexpr' expansion of 'tslog::detail::enforce<long long unsigned int&, 0, 1>(...)'
//   TessaraLogFormatReport.hpp:483:89:   in 'constexpr' expansion of 'tslog::detail::report<1>(v)'
//   TessaraLogFormatReport.hpp:277:89: error: call to non-'constexpr' function 'void tslog::format_error::argument()
//       [with int number = 1; problem = message<text{"%d %i %o %u %x %X (also with h, l or I32, and I on x86)
//       take a 32-bit integer"}, text{"the argument is 64-bit: write %Iu if it is a size_t, else %I64u"}>]'
// followed by the line of report<N> that made the call and a note where `argument` is declared.
// The first line shows the wide format as GCC prints wide strings, byte by byte; no header can
// change that. The calls in report<N> are spelled out, not made by a macro, for a macro would add
// its expansion to every message.
// Where a text cannot be a template argument (C++17, the TSLOG_LOG macros) or reads as numbers
// (clang prints a text argument as its character codes), the problem is named by enumerators
// instead: `argument<1, named<fault::mismatch, takes::int32, fix::Iu, fix::I64u>>`, the
// pointer-sized conversion first where the argument is as wide as a pointer.
//
// Cost: a translation unit instantiates report<N> only for the argument positions its calls
// reach, each with one declaration per problem it can name (about 150).
//
// Pure C++17. Included through TessaraLogFormat.hpp.
#ifndef TESSARALOG_FORMAT_REPORT_HPP
#define TESSARALOG_FORMAT_REPORT_HPP

#include <cstddef>
#include <utility>

#include "TessaraLogFormatArgs.hpp"
#include "TessaraLogFormatCheck.hpp"
#include "TessaraLogFormatParse.hpp"

#if !defined(__clang__) && defined(__cpp_nontype_template_args) && __cpp_nontype_template_args >= 201911L
#  define TSLOG_DETAIL_TEXT_ARGUMENT 1
#else
#  define TSLOG_DETAIL_TEXT_ARGUMENT 0
#endif

namespace tslog {

// Declared only: a call in a constant evaluation is the error message.
namespace format_error {
#if TSLOG_DETAIL_TEXT_ARGUMENT
struct text {
    char chars[128];
};
template <text... words>
struct message {};
#else
// `write` is the pointer-sized conversion where the argument is as wide as a pointer (see
// integer_fix_text), else `or_write` alone.
template <detail::fault problem, detail::takes conversion, detail::fix write, detail::fix or_write>
struct named {};
#endif
template <int number, class problem>
void argument();
} // namespace format_error

namespace detail {

// ---- the words ----

constexpr const char* conversion_words(takes t)
{
    switch (t) {
    case takes::int32: return "%d %i %o %u %x %X (also with h, l or I32, and I on x86) take a 32-bit integer";
    case takes::int64: return "%lld %I64d and the like (and %Id %Iu %Ix on x64) take a 64-bit integer";
    case takes::star: return "a * width or precision takes an int";
    case takes::narrow_char: return "%C and %hc take a char";
    case takes::wide_char: return "%c, %lc and %wc take a wchar_t";
    case takes::pointer: return "%p takes a pointer";
    case takes::floating: return "%f %e %g %a take a double";
    case takes::narrow_string: return "%S and %hs take a narrow string (const char*)";
    case takes::wide_string: return "%s, %ls and %ws take a wide string (const wchar_t*)";
    case takes::narrow_counted: return "%Z takes a pointer to a counted string of char (ANSI_STRING)";
    case takes::wide_counted: return "%wZ takes a pointer to a counted string of wchar_t (UNICODE_STRING)";
    }
    return "";
}

constexpr const char* fault_words(fault f)
{
    switch (f) {
    case fault::percent_n: return "%n writes nothing in this library: remove it";
    case fault::star_not_int: return "a * width or precision takes an int: pass static_cast<int>(...)";
    case fault::too_few: return "the format takes more arguments than were given: this one is missing";
    case fault::too_many: return "more arguments were given than the format takes: this one is left over";
    case fault::long_double:
        return "long double is wider than double here and the formatter reads a double: pass static_cast<double>(...)";
    case fault::unformattable:
        return "a class, scoped enum or member pointer cannot be formatted: pass .c_str() of a string, "
               "static_cast<int>(...) of an enum";
    default: return "";
    }
}

constexpr const char* iso_words(char prefix)
{
    switch (prefix) {
    case 'z': return "%z prints the letter z here and takes no argument; a size_t is pointer-sized";
    case 'j': return "%j prints the letter j here and takes no argument; an intmax_t is 64-bit";
    default: return "%t prints the letter t here and takes no argument; a ptrdiff_t is pointer-sized";
    }
}

// An integer fix as its prefix (0 none, 32 I, 64 I64) and its letter; prefix -1 for any other.
constexpr int prefix_of(fix f)
{
    return f >= fix::d && f <= fix::X ? 0 : f >= fix::Id && f <= fix::IX ? 32 : f >= fix::I64d && f <= fix::I64X ? 64 : -1;
}
constexpr char letter_of(fix f)
{
    const int offset = static_cast<int>(f) - (prefix_of(f) == 0 ? static_cast<int>(fix::d)
                                              : prefix_of(f) == 32 ? static_cast<int>(fix::Id)
                                                                  : static_cast<int>(fix::I64d));
    return "diouxX"[offset];
}

// The pointer-sized types an integer conversion's letter is written for.
constexpr const char* pointer_sized_types(char letter)
{
    return letter == 'd' || letter == 'i' ? "a ptrdiff_t or intptr_t" : letter == 'u' ? "a size_t" : "a size_t or uintptr_t";
}

constexpr const char* kind_words(fix f)
{
    switch (f) {
    case fix::C: return "the argument is a char: write %C";
    case fix::c: return "the argument is a wchar_t: write %c";
    case fix::f: return "the argument is floating-point: write %f";
    case fix::S: return "the argument is a narrow string: write %S";
    case fix::s: return "the argument is a wide string: write %s";
    case fix::Z: return "the argument points to a counted string of char: write %Z";
    case fix::wZ: return "the argument points to a counted string of wchar_t: write %wZ";
    case fix::p: return "the argument is a pointer: write %p";
    default: return "the argument does not fit this conversion";
    }
}

#if TSLOG_DETAIL_TEXT_ARGUMENT

constexpr format_error::text to_text(const char* words)
{
    format_error::text t{};
    for (size_t i = 0; words[i] && i + 1 < sizeof t.chars; ++i)
        t.chars[i] = words[i];
    return t;
}

// Appends to `t` at `at`; returns where it ends.
constexpr size_t append(format_error::text& t, size_t at, const char* words)
{
    while (*words && at + 1 < sizeof t.chars)
        t.chars[at++] = *words++;
    return at;
}

// An integer fix in words. The argument's size alone cannot tell a size_t from an unsigned long
// long on x64 (nor from an unsigned int on x86), so an argument as wide as a pointer is offered
// the pointer-sized conversion first: the one that compiles for the other architecture too.
constexpr format_error::text integer_fix_text(fix f, bool iso)
{
    const int prefix = prefix_of(f);
    const char letter[2] = {letter_of(f), 0};
    format_error::text t{};
    if (iso) {
        append(t, append(t, 0, prefix == 64 ? "write %I64" : "write %I"), letter);
        return t;
    }
    size_t at = append(t, 0, prefix == 64 ? "the argument is 64-bit: write %" : "the argument is 32-bit: write %");
    if ((prefix == 64) == pointer_is_64) {
        at = append(t, append(t, append(t, at, "I"), letter), " if it is ");
        at = append(t, append(t, at, pointer_sized_types(letter[0])), ", else %");
    }
    append(t, append(t, at, prefix == 64 ? "I64" : ""), letter);
    return t;
}

template <takes t>
inline constexpr format_error::text conversion_text = to_text(conversion_words(t));
template <fix f>
inline constexpr format_error::text fix_text = prefix_of(f) >= 0 ? integer_fix_text(f, false) : to_text(kind_words(f));
template <char prefix>
inline constexpr format_error::text iso_text = to_text(iso_words(prefix));
template <fix f>
inline constexpr format_error::text iso_fix_text = prefix_of(f) >= 0 ? integer_fix_text(f, true) : to_text("remove it");
template <fault f>
inline constexpr format_error::text fault_text = to_text(fault_words(f));

// The template argument of format_error::argument that names the problem, in words: what the
// conversion takes and what to write instead, or what else is wrong.
template <takes t, fix f>
using mismatch = format_error::message<conversion_text<t>, fix_text<f>>;
template <char prefix, fix f>
using iso_prefix = format_error::message<iso_text<prefix>, iso_fix_text<f>>;
template <fault f>
using other = format_error::message<fault_text<f>>;

#else

constexpr fix pointer_sized_fix(fix f)
{
    const int prefix = prefix_of(f);
    if (prefix < 0 || (prefix == 64) != pointer_is_64)
        return fix::none;
    return static_cast<fix>(static_cast<int>(fix::Id) + static_cast<int>(f) -
                            static_cast<int>(prefix == 64 ? fix::I64d : fix::d));
}

template <takes t, fix f>
using mismatch = format_error::named<fault::mismatch, t, pointer_sized_fix(f), f>;
template <char prefix, fix f>
using iso_prefix = format_error::named<fault::iso_prefix, prefix == 'j' ? takes::int64 : takes::int32, f, fix::none>;
template <fault f>
using other = format_error::named<f, takes::int32, fix::none, fix::none>;

#endif

// ---- the report ----

// Turns the verdict into the error for argument N. Every path but fault::none ends in a call to
// format_error::argument: a path that did not would let a faulty format compile.
template <int N>
constexpr void report(const verdict& v)
{
    switch (v.problem) {
    case fault::none: return;
    case fault::iso_prefix:
        switch (v.iso_prefix) {
        case 'j':
            switch (v.instead) {
            case fix::I64d: format_error::argument<N, iso_prefix<'j', fix::I64d>>(); return;
            case fix::I64i: format_error::argument<N, iso_prefix<'j', fix::I64i>>(); return;
            case fix::I64o: format_error::argument<N, iso_prefix<'j', fix::I64o>>(); return;
            case fix::I64u: format_error::argument<N, iso_prefix<'j', fix::I64u>>(); return;
            case fix::I64x: format_error::argument<N, iso_prefix<'j', fix::I64x>>(); return;
            case fix::I64X: format_error::argument<N, iso_prefix<'j', fix::I64X>>(); return;
            default: break;
            }
            format_error::argument<N, iso_prefix<'j', fix::none>>();
            return;
        case 't':
            switch (v.instead) {
            case fix::Id: format_error::argument<N, iso_prefix<'t', fix::Id>>(); return;
            case fix::Ii: format_error::argument<N, iso_prefix<'t', fix::Ii>>(); return;
            case fix::Io: format_error::argument<N, iso_prefix<'t', fix::Io>>(); return;
            case fix::Iu: format_error::argument<N, iso_prefix<'t', fix::Iu>>(); return;
            case fix::Ix: format_error::argument<N, iso_prefix<'t', fix::Ix>>(); return;
            case fix::IX: format_error::argument<N, iso_prefix<'t', fix::IX>>(); return;
            default: break;
            }
            format_error::argument<N, iso_prefix<'t', fix::none>>();
            return;
        default:
            switch (v.instead) {
            case fix::Id: format_error::argument<N, iso_prefix<'z', fix::Id>>(); return;
            case fix::Ii: format_error::argument<N, iso_prefix<'z', fix::Ii>>(); return;
            case fix::Io: format_error::argument<N, iso_prefix<'z', fix::Io>>(); return;
            case fix::Iu: format_error::argument<N, iso_prefix<'z', fix::Iu>>(); return;
            case fix::Ix: format_error::argument<N, iso_prefix<'z', fix::Ix>>(); return;
            case fix::IX: format_error::argument<N, iso_prefix<'z', fix::IX>>(); return;
            default: break;
            }
            format_error::argument<N, iso_prefix<'z', fix::none>>();
            return;
        }
    case fault::mismatch:
        switch (v.wanted) {
        case takes::int32:
            switch (v.instead) {
            case fix::I64d: format_error::argument<N, mismatch<takes::int32, fix::I64d>>(); return;
            case fix::I64i: format_error::argument<N, mismatch<takes::int32, fix::I64i>>(); return;
            case fix::I64o: format_error::argument<N, mismatch<takes::int32, fix::I64o>>(); return;
            case fix::I64u: format_error::argument<N, mismatch<takes::int32, fix::I64u>>(); return;
            case fix::I64x: format_error::argument<N, mismatch<takes::int32, fix::I64x>>(); return;
            case fix::I64X: format_error::argument<N, mismatch<takes::int32, fix::I64X>>(); return;
            case fix::C: format_error::argument<N, mismatch<takes::int32, fix::C>>(); return;
            case fix::c: format_error::argument<N, mismatch<takes::int32, fix::c>>(); return;
            case fix::f: format_error::argument<N, mismatch<takes::int32, fix::f>>(); return;
            case fix::S: format_error::argument<N, mismatch<takes::int32, fix::S>>(); return;
            case fix::s: format_error::argument<N, mismatch<takes::int32, fix::s>>(); return;
            case fix::Z: format_error::argument<N, mismatch<takes::int32, fix::Z>>(); return;
            case fix::wZ: format_error::argument<N, mismatch<takes::int32, fix::wZ>>(); return;
            case fix::p: format_error::argument<N, mismatch<takes::int32, fix::p>>(); return;
            default: break;
            }
            format_error::argument<N, mismatch<takes::int32, fix::none>>();
            return;
        case takes::int64:
            switch (v.instead) {
            case fix::d: format_error::argument<N, mismatch<takes::int64, fix::d>>(); return;
            case fix::i: format_error::argument<N, mismatch<takes::int64, fix::i>>(); return;
            case fix::o: format_error::argument<N, mismatch<takes::int64, fix::o>>(); return;
            case fix::u: format_error::argument<N, mismatch<takes::int64, fix::u>>(); return;
            case fix::x: format_error::argument<N, mismatch<takes::int64, fix::x>>(); return;
            case fix::X: format_error::argument<N, mismatch<takes::int64, fix::X>>(); return;
            case fix::C: format_error::argument<N, mismatch<takes::int64, fix::C>>(); return;
            case fix::c: format_error::argument<N, mismatch<takes::int64, fix::c>>(); return;
            case fix::f: format_error::argument<N, mismatch<takes::int64, fix::f>>(); return;
            case fix::S: format_error::argument<N, mismatch<takes::int64, fix::S>>(); return;
            case fix::s: format_error::argument<N, mismatch<takes::int64, fix::s>>(); return;
            case fix::Z: format_error::argument<N, mismatch<takes::int64, fix::Z>>(); return;
            case fix::wZ: format_error::argument<N, mismatch<takes::int64, fix::wZ>>(); return;
            case fix::p: format_error::argument<N, mismatch<takes::int64, fix::p>>(); return;
            default: break;
            }
            format_error::argument<N, mismatch<takes::int64, fix::none>>();
            return;
        case takes::narrow_char:
            switch (v.instead) {
            case fix::u: format_error::argument<N, mismatch<takes::narrow_char, fix::u>>(); return;
            case fix::d: format_error::argument<N, mismatch<takes::narrow_char, fix::d>>(); return;
            case fix::I64u: format_error::argument<N, mismatch<takes::narrow_char, fix::I64u>>(); return;
            case fix::I64d: format_error::argument<N, mismatch<takes::narrow_char, fix::I64d>>(); return;
            case fix::C: format_error::argument<N, mismatch<takes::narrow_char, fix::C>>(); return;
            case fix::c: format_error::argument<N, mismatch<takes::narrow_char, fix::c>>(); return;
            case fix::f: format_error::argument<N, mismatch<takes::narrow_char, fix::f>>(); return;
            case fix::S: format_error::argument<N, mismatch<takes::narrow_char, fix::S>>(); return;
            case fix::s: format_error::argument<N, mismatch<takes::narrow_char, fix::s>>(); return;
            case fix::Z: format_error::argument<N, mismatch<takes::narrow_char, fix::Z>>(); return;
            case fix::wZ: format_error::argument<N, mismatch<takes::narrow_char, fix::wZ>>(); return;
            case fix::p: format_error::argument<N, mismatch<takes::narrow_char, fix::p>>(); return;
            default: break;
            }
            format_error::argument<N, mismatch<takes::narrow_char, fix::none>>();
            return;
        case takes::wide_char:
            switch (v.instead) {
            case fix::u: format_error::argument<N, mismatch<takes::wide_char, fix::u>>(); return;
            case fix::d: format_error::argument<N, mismatch<takes::wide_char, fix::d>>(); return;
            case fix::I64u: format_error::argument<N, mismatch<takes::wide_char, fix::I64u>>(); return;
            case fix::I64d: format_error::argument<N, mismatch<takes::wide_char, fix::I64d>>(); return;
            case fix::C: format_error::argument<N, mismatch<takes::wide_char, fix::C>>(); return;
            case fix::c: format_error::argument<N, mismatch<takes::wide_char, fix::c>>(); return;
            case fix::f: format_error::argument<N, mismatch<takes::wide_char, fix::f>>(); return;
            case fix::S: format_error::argument<N, mismatch<takes::wide_char, fix::S>>(); return;
            case fix::s: format_error::argument<N, mismatch<takes::wide_char, fix::s>>(); return;
            case fix::Z: format_error::argument<N, mismatch<takes::wide_char, fix::Z>>(); return;
            case fix::wZ: format_error::argument<N, mismatch<takes::wide_char, fix::wZ>>(); return;
            case fix::p: format_error::argument<N, mismatch<takes::wide_char, fix::p>>(); return;
            default: break;
            }
            format_error::argument<N, mismatch<takes::wide_char, fix::none>>();
            return;
        case takes::pointer:
            switch (v.instead) {
            case fix::u: format_error::argument<N, mismatch<takes::pointer, fix::u>>(); return;
            case fix::d: format_error::argument<N, mismatch<takes::pointer, fix::d>>(); return;
            case fix::I64u: format_error::argument<N, mismatch<takes::pointer, fix::I64u>>(); return;
            case fix::I64d: format_error::argument<N, mismatch<takes::pointer, fix::I64d>>(); return;
            case fix::C: format_error::argument<N, mismatch<takes::pointer, fix::C>>(); return;
            case fix::c: format_error::argument<N, mismatch<takes::pointer, fix::c>>(); return;
            case fix::f: format_error::argument<N, mismatch<takes::pointer, fix::f>>(); return;
            case fix::S: format_error::argument<N, mismatch<takes::pointer, fix::S>>(); return;
            case fix::s: format_error::argument<N, mismatch<takes::pointer, fix::s>>(); return;
            case fix::Z: format_error::argument<N, mismatch<takes::pointer, fix::Z>>(); return;
            case fix::wZ: format_error::argument<N, mismatch<takes::pointer, fix::wZ>>(); return;
            case fix::p: format_error::argument<N, mismatch<takes::pointer, fix::p>>(); return;
            default: break;
            }
            format_error::argument<N, mismatch<takes::pointer, fix::none>>();
            return;
        case takes::floating:
            switch (v.instead) {
            case fix::u: format_error::argument<N, mismatch<takes::floating, fix::u>>(); return;
            case fix::d: format_error::argument<N, mismatch<takes::floating, fix::d>>(); return;
            case fix::I64u: format_error::argument<N, mismatch<takes::floating, fix::I64u>>(); return;
            case fix::I64d: format_error::argument<N, mismatch<takes::floating, fix::I64d>>(); return;
            case fix::C: format_error::argument<N, mismatch<takes::floating, fix::C>>(); return;
            case fix::c: format_error::argument<N, mismatch<takes::floating, fix::c>>(); return;
            case fix::f: format_error::argument<N, mismatch<takes::floating, fix::f>>(); return;
            case fix::S: format_error::argument<N, mismatch<takes::floating, fix::S>>(); return;
            case fix::s: format_error::argument<N, mismatch<takes::floating, fix::s>>(); return;
            case fix::Z: format_error::argument<N, mismatch<takes::floating, fix::Z>>(); return;
            case fix::wZ: format_error::argument<N, mismatch<takes::floating, fix::wZ>>(); return;
            case fix::p: format_error::argument<N, mismatch<takes::floating, fix::p>>(); return;
            default: break;
            }
            format_error::argument<N, mismatch<takes::floating, fix::none>>();
            return;
        case takes::narrow_string:
            switch (v.instead) {
            case fix::u: format_error::argument<N, mismatch<takes::narrow_string, fix::u>>(); return;
            case fix::d: format_error::argument<N, mismatch<takes::narrow_string, fix::d>>(); return;
            case fix::I64u: format_error::argument<N, mismatch<takes::narrow_string, fix::I64u>>(); return;
            case fix::I64d: format_error::argument<N, mismatch<takes::narrow_string, fix::I64d>>(); return;
            case fix::C: format_error::argument<N, mismatch<takes::narrow_string, fix::C>>(); return;
            case fix::c: format_error::argument<N, mismatch<takes::narrow_string, fix::c>>(); return;
            case fix::f: format_error::argument<N, mismatch<takes::narrow_string, fix::f>>(); return;
            case fix::S: format_error::argument<N, mismatch<takes::narrow_string, fix::S>>(); return;
            case fix::s: format_error::argument<N, mismatch<takes::narrow_string, fix::s>>(); return;
            case fix::Z: format_error::argument<N, mismatch<takes::narrow_string, fix::Z>>(); return;
            case fix::wZ: format_error::argument<N, mismatch<takes::narrow_string, fix::wZ>>(); return;
            case fix::p: format_error::argument<N, mismatch<takes::narrow_string, fix::p>>(); return;
            default: break;
            }
            format_error::argument<N, mismatch<takes::narrow_string, fix::none>>();
            return;
        case takes::wide_string:
            switch (v.instead) {
            case fix::u: format_error::argument<N, mismatch<takes::wide_string, fix::u>>(); return;
            case fix::d: format_error::argument<N, mismatch<takes::wide_string, fix::d>>(); return;
            case fix::I64u: format_error::argument<N, mismatch<takes::wide_string, fix::I64u>>(); return;
            case fix::I64d: format_error::argument<N, mismatch<takes::wide_string, fix::I64d>>(); return;
            case fix::C: format_error::argument<N, mismatch<takes::wide_string, fix::C>>(); return;
            case fix::c: format_error::argument<N, mismatch<takes::wide_string, fix::c>>(); return;
            case fix::f: format_error::argument<N, mismatch<takes::wide_string, fix::f>>(); return;
            case fix::S: format_error::argument<N, mismatch<takes::wide_string, fix::S>>(); return;
            case fix::s: format_error::argument<N, mismatch<takes::wide_string, fix::s>>(); return;
            case fix::Z: format_error::argument<N, mismatch<takes::wide_string, fix::Z>>(); return;
            case fix::wZ: format_error::argument<N, mismatch<takes::wide_string, fix::wZ>>(); return;
            case fix::p: format_error::argument<N, mismatch<takes::wide_string, fix::p>>(); return;
            default: break;
            }
            format_error::argument<N, mismatch<takes::wide_string, fix::none>>();
            return;
        case takes::narrow_counted:
            switch (v.instead) {
            case fix::u: format_error::argument<N, mismatch<takes::narrow_counted, fix::u>>(); return;
            case fix::d: format_error::argument<N, mismatch<takes::narrow_counted, fix::d>>(); return;
            case fix::I64u: format_error::argument<N, mismatch<takes::narrow_counted, fix::I64u>>(); return;
            case fix::I64d: format_error::argument<N, mismatch<takes::narrow_counted, fix::I64d>>(); return;
            case fix::C: format_error::argument<N, mismatch<takes::narrow_counted, fix::C>>(); return;
            case fix::c: format_error::argument<N, mismatch<takes::narrow_counted, fix::c>>(); return;
            case fix::f: format_error::argument<N, mismatch<takes::narrow_counted, fix::f>>(); return;
            case fix::S: format_error::argument<N, mismatch<takes::narrow_counted, fix::S>>(); return;
            case fix::s: format_error::argument<N, mismatch<takes::narrow_counted, fix::s>>(); return;
            case fix::Z: format_error::argument<N, mismatch<takes::narrow_counted, fix::Z>>(); return;
            case fix::wZ: format_error::argument<N, mismatch<takes::narrow_counted, fix::wZ>>(); return;
            case fix::p: format_error::argument<N, mismatch<takes::narrow_counted, fix::p>>(); return;
            default: break;
            }
            format_error::argument<N, mismatch<takes::narrow_counted, fix::none>>();
            return;
        case takes::wide_counted:
            switch (v.instead) {
            case fix::u: format_error::argument<N, mismatch<takes::wide_counted, fix::u>>(); return;
            case fix::d: format_error::argument<N, mismatch<takes::wide_counted, fix::d>>(); return;
            case fix::I64u: format_error::argument<N, mismatch<takes::wide_counted, fix::I64u>>(); return;
            case fix::I64d: format_error::argument<N, mismatch<takes::wide_counted, fix::I64d>>(); return;
            case fix::C: format_error::argument<N, mismatch<takes::wide_counted, fix::C>>(); return;
            case fix::c: format_error::argument<N, mismatch<takes::wide_counted, fix::c>>(); return;
            case fix::f: format_error::argument<N, mismatch<takes::wide_counted, fix::f>>(); return;
            case fix::S: format_error::argument<N, mismatch<takes::wide_counted, fix::S>>(); return;
            case fix::s: format_error::argument<N, mismatch<takes::wide_counted, fix::s>>(); return;
            case fix::Z: format_error::argument<N, mismatch<takes::wide_counted, fix::Z>>(); return;
            case fix::wZ: format_error::argument<N, mismatch<takes::wide_counted, fix::wZ>>(); return;
            case fix::p: format_error::argument<N, mismatch<takes::wide_counted, fix::p>>(); return;
            default: break;
            }
            format_error::argument<N, mismatch<takes::wide_counted, fix::none>>();
            return;
        case takes::star: break;
        }
        break;
    case fault::percent_n: format_error::argument<N, other<fault::percent_n>>(); return;
    case fault::star_not_int: format_error::argument<N, other<fault::star_not_int>>(); return;
    case fault::too_few: format_error::argument<N, other<fault::too_few>>(); return;
    case fault::too_many: format_error::argument<N, other<fault::too_many>>(); return;
    case fault::long_double: format_error::argument<N, other<fault::long_double>>(); return;
    case fault::unformattable: format_error::argument<N, other<fault::unformattable>>(); return;
    }
    format_error::argument<N, other<fault::star_not_int>>();  // a * given no int: the one mismatch left
}

// The argument positions a check can report: each argument, and the one after the last (a
// conversion without its argument).
template <class... Args>
using positions = std::make_index_sequence<sizeof...(Args) + 1>;

// Checks `format` against the argument types; a fault is a compile error in a constant
// evaluation. `at` is positions<Args...>.
template <class... Args, size_t... I>
constexpr void enforce(const wchar_t* format, std::index_sequence<I...>)
{
    constexpr size_t count = sizeof...(Args);
    const arg_info args[count + 1] = {classify<Args>()..., arg_info{arg_kind::other, false}};
    const verdict v = check(format, args, count);
    if (v.problem != fault::none)
        ((v.argument_number == static_cast<int>(I) + 1 ? report<static_cast<int>(I) + 1>(v) : void()), ...);
}

} // namespace detail
} // namespace tslog

#endif // TESSARALOG_FORMAT_REPORT_HPP
