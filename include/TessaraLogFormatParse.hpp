// Reads a TessaraLog format as the library's formatter does, for the compile-time check
// (TessaraLogFormat.hpp): flags, width and precision (`*` takes an int), size prefixes h l ll w I
// I32 I64 F L N, then the type, under the Microsoft conventions for wide formats
// (docs/formatting.md). For each conversion it names what the formatter takes from the argument
// list. The tables in tests/core/format hold this reading against the formatter's own.
//
// Pure C++17 and free of <windows.h>; sizes are the target's (pointer-sized `I`, 32-bit long).
// Included through TessaraLogFormat.hpp.
#ifndef TESSARALOG_FORMAT_PARSE_HPP
#define TESSARALOG_FORMAT_PARSE_HPP

#include <cstddef>

namespace tslog {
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

} // namespace detail
} // namespace tslog

#endif // TESSARALOG_FORMAT_PARSE_HPP
