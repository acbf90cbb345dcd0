// The compile-time check of a TessaraLog format against its arguments, for TessaraLog.hpp.
//
// It reads a format the way the library's formatter does (Microsoft conventions for wide formats,
// docs/formatting.md): flags, width and precision (`*` takes an int), size prefixes h l ll w I I32
// I64 F L N, then the type. For each argument the formatter will take it names what it takes; the
// C++ argument must be of that kind and size. A mistake is reported by calling a function that is
// not constexpr during the constant evaluation; the compiler lists the chain of calls, each
// written with its text, which reads as the message. GCC 12 for `log(L"app", L"n=%zu", n)`:
//   app.cpp:9:15:   in 'constexpr' expansion of 'tslog::basic_format_string<...>(...)'
//   ...             in 'constexpr' expansion of 'tslog::detail::argument_1(...)'
//   ...             in 'constexpr' expansion of 'tslog::detail::iso_size_prefix_is_a_letter_here(
//                       "%z: prints the letter z and takes no argument; size_t is %Iu", ...)'
//   error: call to non-'constexpr' function 'void tslog::format_error::write_instead(const char*)'
//          case fix::Iu: format_error::write_instead("%Iu"); return;
// The tables in tests/core/format hold this reading against the formatter's own.
//
// Pure C++17 and free of <windows.h>; the sizes are the target's (pointer-sized `I`, 32-bit long).
#ifndef TESSARALOG_FORMAT_HPP
#define TESSARALOG_FORMAT_HPP

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tslog {

// Declared only: a call in a constant evaluation is the error message.
namespace format_error {
void percent_n_is_not_supported(const char* why);
void write_instead(const char* conversion);
void star_width_or_precision_takes_an_int(const char* why);
void too_few_arguments(const char* why);
void too_many_arguments(const char* why);
void long_double_is_not_supported(const char* why);
void argument_type_cannot_be_formatted(const char* why);
} // namespace format_error

namespace detail {

// What the formatter takes from the argument list for one conversion, or for a `*`.
enum class takes : unsigned char {
    int32,           // integer conversions without a 64-bit prefix
    int64,           // ll, I64, and I on 64-bit targets
    star,            // a * width or precision: an int
    narrow_char,     // %C, %hc: an int, low 8 bits printed
    wide_char,       // %c, %lc, %wc: an int, low 16 bits printed
    pointer,         // %p, %n
    floating,        // %e %E %f %g %G %a %A: a double
    narrow_string,   // %S, %hs
    wide_string,     // %s, %ls, %ws
    narrow_counted,  // %Z: a counted-string record of narrow characters
    wide_counted,    // %wZ: the same with UTF-16 characters
};

enum class fault : unsigned char {
    none,
    iso_prefix,
    percent_n,
    mismatch,
    star_not_int,
    too_few,
    too_many,
    long_double,
    unformattable,
};

// Size prefix bits, as the formatter keeps them.
constexpr unsigned size_short = 1u << 0;      // h
constexpr unsigned size_long = 1u << 1;       // l
constexpr unsigned size_long_long = 1u << 2;  // ll
constexpr unsigned size_int64 = 1u << 3;      // I64, and I on 64-bit targets; I32 clears it
constexpr unsigned size_wide = 1u << 4;       // w

constexpr bool pointer_is_64 = sizeof(void*) == 8;

template <class Char>
constexpr bool is_digit(Char c) { return c >= Char('0') && c <= Char('9'); }

template <class Char>
constexpr bool is_integer_type(Char c)
{
    return c == Char('d') || c == Char('i') || c == Char('o') || c == Char('u') || c == Char('x') ||
           c == Char('X');
}

// One conversion as the formatter parses it. `type` is 0 for an incomplete conversion at the end
// of the format, and for an I that starts no size prefix (printed as the letter I).
template <class Char>
struct parsed {
    const Char* start = nullptr;       // the %
    const Char* size_start = nullptr;  // the first size prefix character
    const Char* end = nullptr;         // where ordinary text starts again
    bool star_width = false;
    bool star_precision = false;
    unsigned size = 0;
    Char type = 0;
};

// Parses the conversion whose % is at `f`.
template <class Char>
constexpr parsed<Char> parse_conversion(const Char* f)
{
    parsed<Char> p;
    p.start = f++;
    while (*f == Char('-') || *f == Char('+') || *f == Char(' ') || *f == Char('0') || *f == Char('#'))
        ++f;
    if (*f == Char('*')) {
        p.star_width = true;
        ++f;
    } else {
        while (is_digit(*f))
            ++f;
    }
    if (*f == Char('.')) {
        ++f;
        if (*f == Char('*')) {
            p.star_precision = true;
            ++f;
        } else {
            while (is_digit(*f))
                ++f;
        }
    }
    p.size_start = f;
    for (;; ++f) {
        const Char c = *f;
        if (c == Char('h')) {
            p.size |= size_short;
        } else if (c == Char('l')) {
            if (f[1] == Char('l')) {
                p.size |= size_long_long;
                ++f;
            } else {
                p.size |= size_long;
            }
        } else if (c == Char('w')) {
            p.size |= size_wide;
        } else if (c == Char('F') || c == Char('L') || c == Char('N')) {
            // accepted, without effect
        } else if (c == Char('I')) {
            if (f[1] == Char('6') && f[2] == Char('4')) {
                p.size |= size_int64;
                f += 2;
            } else if (f[1] == Char('3') && f[2] == Char('2')) {
                p.size &= ~size_int64;
                f += 2;
            } else if (is_integer_type(f[1])) {
                if (pointer_is_64)
                    p.size |= size_int64;
            } else {
                p.end = f + 1;  // the letter I; what follows is text
                return p;
            }
        } else {
            break;
        }
    }
    p.type = *f;
    p.end = *f == 0 ? f : f + 1;
    return p;
}

// Whether a character or string conversion takes narrow text: h forces narrow; %C and %S are
// narrow unless l or w makes them wide.
template <class Char>
constexpr bool narrow_text(unsigned size, Char type)
{
    if (size & size_short)
        return true;
    return (type == Char('C') || type == Char('S')) && !(size & (size_long | size_wide));
}

// What the conversion's type takes; false for a type that prints itself and takes nothing.
template <class Char>
constexpr bool value_taken(const parsed<Char>& p, takes& out)
{
    const Char t = p.type;
    if (is_integer_type(t))
        out = (p.size & (size_int64 | size_long_long)) ? takes::int64 : takes::int32;
    else if (t == Char('p') || t == Char('n'))
        out = takes::pointer;
    else if (t == Char('c') || t == Char('C'))
        out = narrow_text(p.size, t) ? takes::narrow_char : takes::wide_char;
    else if (t == Char('s') || t == Char('S'))
        out = narrow_text(p.size, t) ? takes::narrow_string : takes::wide_string;
    else if (t == Char('Z'))
        out = (p.size & size_wide) ? takes::wide_counted : takes::narrow_counted;
    else if (t == Char('e') || t == Char('E') || t == Char('f') || t == Char('g') || t == Char('G') ||
             t == Char('a') || t == Char('A'))
        out = takes::floating;
    else
        return false;
    return true;
}

// What the format takes, in order, into `out` (up to `capacity`); returns the count. For tests
// that hold this reading against the formatter's.
template <class Char>
constexpr size_t takes_of(const Char* f, takes* out, size_t capacity)
{
    size_t n = 0;
    const auto put = [&](takes t) {
        if (n < capacity)
            out[n] = t;
        ++n;
    };
    while (*f != 0) {
        if (*f != Char('%')) {
            ++f;
            continue;
        }
        const parsed<Char> p = parse_conversion(f);
        if (p.star_width)
            put(takes::star);
        if (p.star_precision)
            put(takes::star);
        takes t = takes::int32;
        if (value_taken(p, t))
            put(t);
        f = p.end;
    }
    return n;
}

// ---- C++ argument types ----

enum class arg_kind : unsigned char {
    int32,
    int64,
    narrow_char,  // char, signed char, unsigned char, char8_t
    wide_char,    // wchar_t, char16_t
    floating,     // float, double
    long_double,  // wider than double (mingw): the formatter would read it wrongly
    narrow_string,
    wide_string,
    narrow_counted,  // pointer to a record with Length, MaximumLength and a narrow Buffer
    wide_counted,    // the same with a wchar_t Buffer (UNICODE_STRING)
    null_pointer,
    pointer,
    class_type,
    scoped_enum,
    other,
};

struct arg_info {
    arg_kind kind;
    bool is_unsigned;
};

template <class T>
struct is_narrow_unit
    : std::integral_constant<bool, std::is_same<T, char>::value || std::is_same<T, signed char>::value ||
                                       std::is_same<T, unsigned char>::value
#if defined(__cpp_char8_t)
                                       || std::is_same<T, char8_t>::value
#endif
                             > {};

template <class T>
struct is_wide_unit
    : std::integral_constant<bool, std::is_same<T, wchar_t>::value || std::is_same<T, char16_t>::value> {};

// A counted-string record: Length and MaximumLength of 16 bits, then Buffer.
template <class T, class = void>
struct counted_record : std::integral_constant<int, 0> {};
template <class T>
struct counted_record<T, std::void_t<decltype(T::Length), decltype(T::MaximumLength), decltype(T::Buffer)>>
    : std::integral_constant<int,
                             sizeof(T::Length) != 2 || sizeof(T::MaximumLength) != 2 ||
                                     !std::is_pointer<decltype(T::Buffer)>::value
                                 ? 0
                             : is_wide_unit<std::remove_cv_t<std::remove_pointer_t<decltype(T::Buffer)>>>::value ? 2
                             : is_narrow_unit<std::remove_cv_t<std::remove_pointer_t<decltype(T::Buffer)>>>::value ? 1
                                                                                                                    : 0> {};

template <class T>
constexpr arg_kind pointer_kind()
{
    using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
    if (is_narrow_unit<Pointee>::value)
        return arg_kind::narrow_string;
    if (is_wide_unit<Pointee>::value)
        return arg_kind::wide_string;
    if (counted_record<Pointee>::value == 1)
        return arg_kind::narrow_counted;
    if (counted_record<Pointee>::value == 2)
        return arg_kind::wide_counted;
    return arg_kind::pointer;
}

// The kind of an argument as it reaches the variable argument list (arrays decayed).
template <class Arg>
constexpr arg_info classify()
{
    using T = std::decay_t<Arg>;
    if constexpr (std::is_same<T, std::nullptr_t>::value) {
        return {arg_kind::null_pointer, false};
    } else if constexpr (std::is_pointer<T>::value) {
        return {pointer_kind<T>(), false};
    } else if constexpr (is_narrow_unit<T>::value) {
        return {arg_kind::narrow_char, false};
    } else if constexpr (is_wide_unit<T>::value) {
        return {arg_kind::wide_char, false};
    } else if constexpr (std::is_enum<T>::value) {
        if constexpr (std::is_convertible<T, std::underlying_type_t<T>>::value)
            return classify<decltype(+T{})>();  // an unscoped enum is passed as its promoted type
        else
            return {arg_kind::scoped_enum, false};
    } else if constexpr (std::is_integral<T>::value) {
        using Promoted = decltype(+T{});
        if constexpr (sizeof(Promoted) == 4)
            return {arg_kind::int32, std::is_unsigned<Promoted>::value};
        else if constexpr (sizeof(Promoted) == 8)
            return {arg_kind::int64, std::is_unsigned<Promoted>::value};
        else
            return {arg_kind::other, false};
    } else if constexpr (std::is_floating_point<T>::value) {
        return {sizeof(T) <= sizeof(double) ? arg_kind::floating : arg_kind::long_double, false};
    } else if constexpr (std::is_class<T>::value || std::is_union<T>::value) {
        return {arg_kind::class_type, false};
    } else {
        return {arg_kind::other, false};
    }
}

template <class Arg>
constexpr bool passable()
{
    switch (classify<Arg>().kind) {
    case arg_kind::long_double:
    case arg_kind::class_type:
    case arg_kind::scoped_enum:
    case arg_kind::other: return false;
    default: return true;
    }
}

constexpr bool fits(takes t, arg_kind a)
{
    switch (t) {
    case takes::int32:
    case takes::star: return a == arg_kind::int32 || a == arg_kind::narrow_char || a == arg_kind::wide_char;
    case takes::int64: return a == arg_kind::int64;
    case takes::narrow_char: return a == arg_kind::narrow_char || a == arg_kind::int32;
    case takes::wide_char: return a == arg_kind::wide_char || a == arg_kind::int32;
    case takes::pointer:
        return a == arg_kind::pointer || a == arg_kind::null_pointer || a == arg_kind::narrow_string ||
               a == arg_kind::wide_string || a == arg_kind::narrow_counted || a == arg_kind::wide_counted;
    case takes::floating: return a == arg_kind::floating;
    case takes::narrow_string: return a == arg_kind::narrow_string || a == arg_kind::null_pointer;
    case takes::wide_string: return a == arg_kind::wide_string || a == arg_kind::null_pointer;
    case takes::narrow_counted: return a == arg_kind::narrow_counted || a == arg_kind::null_pointer;
    case takes::wide_counted: return a == arg_kind::wide_counted || a == arg_kind::null_pointer;
    }
    return false;
}

// ---- the verdict ----

// What to write instead: a conversion (the size prefix fixed for an integer conversion, else
// the conversion that fits the argument).
enum class fix : unsigned char {
    none,
    d, i, o, u, x, X,
    Id, Ii, Io, Iu, Ix, IX,
    I64d, I64i, I64o, I64u, I64x, I64X,
    C, c, f, S, s, Z, wZ, p,
};

constexpr fix integer_fix(int prefix_bits, char type)  // prefix 0 none, 32 I, 64 I64
{
    const int base = prefix_bits == 0 ? static_cast<int>(fix::d) : prefix_bits == 32 ? static_cast<int>(fix::Id)
                                                                                       : static_cast<int>(fix::I64d);
    const char letters[] = "diouxX";
    int at = 0;
    while (at < 6 && letters[at] != type)
        ++at;
    return static_cast<fix>(base + at);
}

struct verdict {
    fault problem = fault::none;
    int argument_number = 0;  // 1 for the first argument after the format
    takes wanted = takes::int32;
    char iso_prefix = 0;  // z, j or t
    fix instead = fix::none;
};

template <class Char>
constexpr fix fix_for(const parsed<Char>& p, arg_info a)
{
    const bool integer_conversion = is_integer_type(p.type);
    switch (a.kind) {
    case arg_kind::int32:
        return integer_conversion ? integer_fix(0, static_cast<char>(p.type)) : a.is_unsigned ? fix::u : fix::d;
    case arg_kind::int64:
        return integer_conversion ? integer_fix(64, static_cast<char>(p.type)) : a.is_unsigned ? fix::I64u : fix::I64d;
    case arg_kind::narrow_char: return fix::C;
    case arg_kind::wide_char: return fix::c;
    case arg_kind::floating: return fix::f;
    case arg_kind::narrow_string: return fix::S;
    case arg_kind::wide_string: return fix::s;
    case arg_kind::narrow_counted: return fix::Z;
    case arg_kind::wide_counted: return fix::wZ;
    case arg_kind::pointer:
    case arg_kind::null_pointer: return fix::p;
    default: return fix::none;
    }
}

template <class Char>
constexpr verdict check(const Char* f, const arg_info* args, size_t count)
{
    verdict v;
    size_t next = 0;
    // Judges the next argument against what the conversion takes; false once a fault is found.
    const auto take = [&](const parsed<Char>& p, takes t) {
        v.wanted = t;
        v.argument_number = static_cast<int>(next + 1);
        if (next == count) {
            v.problem = fault::too_few;
            return false;
        }
        const arg_info a = args[next++];
        if (fits(t, a.kind))
            return true;
        switch (a.kind) {
        case arg_kind::long_double: v.problem = fault::long_double; break;
        case arg_kind::class_type:
        case arg_kind::scoped_enum:
        case arg_kind::other: v.problem = fault::unformattable; break;
        default:
            v.problem = t == takes::star ? fault::star_not_int : fault::mismatch;
            v.instead = t == takes::star ? fix::none : fix_for(p, a);
            break;
        }
        return false;
    };
    while (*f != 0) {
        if (*f != Char('%')) {
            ++f;
            continue;
        }
        const parsed<Char> p = parse_conversion(f);
        if ((p.type == Char('z') || p.type == Char('j') || p.type == Char('t')) && is_integer_type(*p.end)) {
            v.problem = fault::iso_prefix;
            v.argument_number = static_cast<int>(next + 1);
            v.iso_prefix = static_cast<char>(p.type);
            v.instead = integer_fix(p.type == Char('j') ? 64 : 32, static_cast<char>(*p.end));
            return v;
        }
        if (p.type == Char('n')) {
            v.problem = fault::percent_n;
            v.argument_number = static_cast<int>(next + 1);
            return v;
        }
        if (p.star_width && !take(p, takes::star))
            return v;
        if (p.star_precision && !take(p, takes::star))
            return v;
        takes t = takes::int32;
        if (value_taken(p, t) && !take(p, t))
            return v;
        f = p.end;
    }
    if (next < count) {
        v.problem = fault::too_many;
        v.argument_number = static_cast<int>(next + 1);
    }
    return v;
}

// ---- the report ----
// Each level below is a call the compiler lists ("in 'constexpr' expansion of ..."), each written
// with its text, so that the diagnostic reads: which argument, what the conversion takes, what
// to write instead.

constexpr void write(fix instead)
{
    switch (instead) {
    case fix::none: format_error::write_instead("(see the conversion above)"); return;
    case fix::d: format_error::write_instead("%d"); return;
    case fix::i: format_error::write_instead("%i"); return;
    case fix::o: format_error::write_instead("%o"); return;
    case fix::u: format_error::write_instead("%u"); return;
    case fix::x: format_error::write_instead("%x"); return;
    case fix::X: format_error::write_instead("%X"); return;
    case fix::Id: format_error::write_instead("%Id"); return;
    case fix::Ii: format_error::write_instead("%Ii"); return;
    case fix::Io: format_error::write_instead("%Io"); return;
    case fix::Iu: format_error::write_instead("%Iu"); return;
    case fix::Ix: format_error::write_instead("%Ix"); return;
    case fix::IX: format_error::write_instead("%IX"); return;
    case fix::I64d: format_error::write_instead("%I64d"); return;
    case fix::I64i: format_error::write_instead("%I64i"); return;
    case fix::I64o: format_error::write_instead("%I64o"); return;
    case fix::I64u: format_error::write_instead("%I64u"); return;
    case fix::I64x: format_error::write_instead("%I64x"); return;
    case fix::I64X: format_error::write_instead("%I64X"); return;
    case fix::C: format_error::write_instead("%C"); return;
    case fix::c: format_error::write_instead("%c"); return;
    case fix::f: format_error::write_instead("%f"); return;
    case fix::S: format_error::write_instead("%S"); return;
    case fix::s: format_error::write_instead("%s"); return;
    case fix::Z: format_error::write_instead("%Z"); return;
    case fix::wZ: format_error::write_instead("%wZ"); return;
    case fix::p: format_error::write_instead("%p"); return;
    }
}

constexpr void conversion_takes(const char*, fix instead) { write(instead); }
constexpr void iso_size_prefix_is_a_letter_here(const char*, fix instead) { write(instead); }

constexpr void explain(const verdict& v)
{
    switch (v.problem) {
    case fault::none: return;
    case fault::iso_prefix:
        switch (v.iso_prefix) {
        case 'z': iso_size_prefix_is_a_letter_here("%z: prints the letter z and takes no argument; size_t is %Iu", v.instead); return;
        case 'j': iso_size_prefix_is_a_letter_here("%j: prints the letter j and takes no argument; intmax_t is %I64d", v.instead); return;
        default: iso_size_prefix_is_a_letter_here("%t: prints the letter t and takes no argument; ptrdiff_t is %Id", v.instead); return;
        }
    case fault::mismatch:
        switch (v.wanted) {
        case takes::int32: conversion_takes("%d %i %o %u %x %X, and with h, l (long is 32-bit), I32, or I on x86: a 32-bit integer", v.instead); return;
        case takes::int64: conversion_takes("%lld %I64d and the like, and %Id %Iu %Ix on x64: a 64-bit integer", v.instead); return;
        case takes::narrow_char: conversion_takes("%C %hc: a narrow character (char)", v.instead); return;
        case takes::wide_char: conversion_takes("%c %lc %wc: a wide character (wchar_t)", v.instead); return;
        case takes::pointer: conversion_takes("%p: a pointer", v.instead); return;
        case takes::floating: conversion_takes("%f %e %g %a: a double", v.instead); return;
        case takes::narrow_string: conversion_takes("%S %hs: a narrow string (const char*)", v.instead); return;
        case takes::wide_string: conversion_takes("%s %ls %ws: a wide string (const wchar_t*)", v.instead); return;
        case takes::narrow_counted: conversion_takes("%Z: a pointer to a counted string of char (ANSI_STRING)", v.instead); return;
        case takes::wide_counted: conversion_takes("%wZ: a pointer to a counted string of wchar_t (UNICODE_STRING)", v.instead); return;
        case takes::star: return;
        }
        return;
    case fault::percent_n: format_error::percent_n_is_not_supported("%n writes nothing in this library: remove it"); return;
    case fault::star_not_int: format_error::star_width_or_precision_takes_an_int("a * width or precision takes an int: pass static_cast<int>(...)"); return;
    case fault::too_few: format_error::too_few_arguments("the format takes more arguments than were given"); return;
    case fault::too_many: format_error::too_many_arguments("more arguments were given than the format takes"); return;
    case fault::long_double: format_error::long_double_is_not_supported("long double is wider than double here and the formatter reads a double: pass static_cast<double>(...)"); return;
    case fault::unformattable: format_error::argument_type_cannot_be_formatted("a class type, scoped enum or member pointer cannot be formatted: pass .c_str() of a string, static_cast<int>(...) of an enum"); return;
    }
}

constexpr void argument_1(const verdict& v) { explain(v); }
constexpr void argument_2(const verdict& v) { explain(v); }
constexpr void argument_3(const verdict& v) { explain(v); }
constexpr void argument_4(const verdict& v) { explain(v); }
constexpr void argument_5(const verdict& v) { explain(v); }
constexpr void argument_6(const verdict& v) { explain(v); }
constexpr void argument_7(const verdict& v) { explain(v); }
constexpr void argument_8(const verdict& v) { explain(v); }
constexpr void argument_9(const verdict& v) { explain(v); }
constexpr void argument_10_or_later(const verdict& v) { explain(v); }

// Reports a fault as a compile error, through the level that names the argument.
constexpr void reject(const verdict& v)
{
    switch (v.argument_number) {
    case 1: argument_1(v); return;
    case 2: argument_2(v); return;
    case 3: argument_3(v); return;
    case 4: argument_4(v); return;
    case 5: argument_5(v); return;
    case 6: argument_6(v); return;
    case 7: argument_7(v); return;
    case 8: argument_8(v); return;
    case 9: argument_9(v); return;
    default: argument_10_or_later(v); return;
    }
}

// Checks `format` against the argument types; a fault is a compile error in a constant evaluation.
template <class... Args>
constexpr void enforce(const wchar_t* format)
{
    constexpr size_t count = sizeof...(Args);
    const arg_info args[count + 1] = {classify<Args>()..., arg_info{arg_kind::other, false}};
    const verdict v = check(format, args, count);
    if (v.problem != fault::none)
        reject(v);
}

} // namespace detail
} // namespace tslog

#endif // TESSARALOG_FORMAT_HPP
