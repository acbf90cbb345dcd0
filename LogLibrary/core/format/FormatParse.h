// The grammar of a conversion, shared by the formatter and by the logging call's capture of its
// arguments (ArgCapture.h), so that both read a format alike and take the same arguments.
// A conversion is %, flags, width, precision, size prefixes and a type, in that order. A
// character that does not fit where it stands (an unknown type such as z, j or t, a second %, a
// flag after the width, ...) ends the conversion and is printed by itself; the text after it is
// ordinary text again. An incomplete conversion at the end of the format prints nothing.
//
// The `*` width and precision take an int from `args` (an ArgSource, or a type with its NextInt).
// A format is read as 16-bit units, or as the 8-bit units of a copy whose units all fit 8 bits.
// Any thread; no state.
#pragma once

#include <climits>
#include <cstdint>

#include "core/format/ConversionSpec.h"

namespace tslog::format::parse {

inline constexpr bool kPointerIs64 = sizeof(void*) == 8;

inline bool IsDigit(unsigned c) { return c >= u'0' && c <= u'9'; }

inline bool IsIntegerType(unsigned c)
{
    return c == u'd' || c == u'i' || c == u'o' || c == u'u' || c == u'x' || c == u'X';
}

// Width and precision digits saturate at INT_MAX rather than wrap.
inline int AddDigit(int value, unsigned digit)
{
    const int64_t next = static_cast<int64_t>(value) * 10 + (digit - u'0');
    return next > INT_MAX ? INT_MAX : static_cast<int>(next);
}

template <class Unit>
const Unit* ParseFlags(const Unit* f, ConversionSpec& spec)
{
    for (;; ++f) {
        switch (*f) {
        case u'-': spec.left = true; break;
        case u'+': spec.plus = true; break;
        case u' ': spec.space = true; break;
        case u'0': spec.zero = true; break;
        case u'#': spec.alternate = true; break;
        default: return f;
        }
    }
}

template <class Unit, class Args>
const Unit* ParseWidth(const Unit* f, ConversionSpec& spec, Args& args)
{
    if (*f == u'*') {
        // A negative width left-justifies with its absolute value.
        const int width = args.NextInt();
        if (width < 0) {
            spec.left = true;
            spec.width = width == INT_MIN ? INT_MAX : -width;
        } else {
            spec.width = width;
        }
        return f + 1;
    }
    while (IsDigit(*f))
        spec.width = AddDigit(spec.width, *f++);
    return f;
}

template <class Unit, class Args>
const Unit* ParsePrecision(const Unit* f, ConversionSpec& spec, Args& args)
{
    if (*f != u'.')
        return f;
    ++f;
    if (*f == u'*') {
        const int precision = args.NextInt();
        spec.precision = precision < 0 ? -1 : precision;  // negative counts as none
        return f + 1;
    }
    spec.precision = 0;
    while (IsDigit(*f))
        spec.precision = AddDigit(spec.precision, *f++);
    return f;
}

// Leaves f at the type character. False when f stops at an I that starts no size prefix: that I
// is printed as a letter.
template <class Unit>
bool ParseSize(const Unit*& f, ConversionSpec& spec)
{
    for (;; ++f) {
        switch (*f) {
        case u'h': spec.size |= kSizeShort; break;
        case u'l':
            if (f[1] == u'l') {
                spec.size |= kSizeLongLong;
                ++f;
            } else {
                spec.size |= kSizeLong;
            }
            break;
        case u'w': spec.size |= kSizeWide; break;
        case u'F':
        case u'L':
        case u'N': break;  // accepted, without effect
        case u'I':
            if (f[1] == u'6' && f[2] == u'4') {
                spec.size |= kSizeInt64;
                f += 2;
            } else if (f[1] == u'3' && f[2] == u'2') {
                spec.size &= ~kSizeInt64;
                f += 2;
            } else if (IsIntegerType(f[1])) {
                if (kPointerIs64)
                    spec.size |= kSizeInt64;
            } else {
                return false;
            }
            break;
        default: return true;
        }
    }
}

// What a conversion's type makes of it; anything else is a letter printed by itself.
enum class Conversion { kInteger, kCharacter, kString, kCounted, kCount, kFloat, kLetter };
inline Conversion ConversionOf(char16_t type)
{
    switch (type) {
    case u'd':
    case u'i':
    case u'u':
    case u'o':
    case u'x':
    case u'X':
    case u'p': return Conversion::kInteger;
    case u'c':
    case u'C': return Conversion::kCharacter;
    case u's':
    case u'S': return Conversion::kString;
    case u'Z': return Conversion::kCounted;
    case u'n': return Conversion::kCount;
    case u'e':
    case u'E':
    case u'f':
    case u'g':
    case u'G':
    case u'a':
    case u'A': return Conversion::kFloat;
    default: return Conversion::kLetter;
    }
}

// The argument an integer conversion (d i o u x X p) takes.
enum class IntegerArg { kInt, kInt64, kPointer };
inline IntegerArg IntegerArgOf(const ConversionSpec& spec, char16_t type)
{
    if (type == u'p')
        return IntegerArg::kPointer;
    return spec.size & (kSizeInt64 | kSizeLongLong) ? IntegerArg::kInt64 : IntegerArg::kInt;
}

} // namespace tslog::format::parse
