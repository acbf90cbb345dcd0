// The verdict of the compile-time format check (TessaraLogFormat.hpp): the format read
// conversion by conversion (TessaraLogFormatParse.hpp) against the argument kinds
// (TessaraLogFormatArgs.hpp), stopping at the first fault, with the argument it concerns and
// the conversion to write instead.
//
// Pure C++17. Included through TessaraLogFormat.hpp.
#ifndef TESSARALOG_FORMAT_CHECK_HPP
#define TESSARALOG_FORMAT_CHECK_HPP

#include <cstddef>

#include "TessaraLogFormatArgs.hpp"
#include "TessaraLogFormatParse.hpp"

namespace tslog {
namespace detail {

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

} // namespace detail
} // namespace tslog

#endif // TESSARALOG_FORMAT_CHECK_HPP
