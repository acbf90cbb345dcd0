#include "core/format/WideFormat.h"

#include <climits>
#include <cstdint>

#include "core/format/ConversionSpec.h"
#include "core/format/FloatConversion.h"
#include "core/format/FormatSink.h"
#include "core/format/IntegerConversion.h"
#include "core/format/TextConversion.h"

// A conversion is %, flags, width, precision, size prefixes and a type, in that order. A
// character that does not fit where it stands (an unknown type such as z, j or t, a second %, a
// flag after the width, ...) ends the conversion and is printed by itself; the text after it is
// ordinary text again. An incomplete conversion at the end of the format prints nothing.

namespace tslog::format {
namespace {

constexpr bool kPointerIs64 = sizeof(void*) == 8;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsIntegerType(char16_t c)
{
    return c == u'd' || c == u'i' || c == u'o' || c == u'u' || c == u'x' || c == u'X';
}

// Width and precision digits saturate at INT_MAX rather than wrap.
int AddDigit(int value, char16_t digit)
{
    const int64_t next = static_cast<int64_t>(value) * 10 + (digit - u'0');
    return next > INT_MAX ? INT_MAX : static_cast<int>(next);
}

const char16_t* ParseFlags(const char16_t* f, ConversionSpec& spec)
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

const char16_t* ParseWidth(const char16_t* f, ConversionSpec& spec, ArgSource& args)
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

const char16_t* ParsePrecision(const char16_t* f, ConversionSpec& spec, ArgSource& args)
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
bool ParseSize(const char16_t*& f, ConversionSpec& spec)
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

void Format(FormatSink& sink, const char16_t* f, ArgSource& args)
{
    while (!sink.Full()) {
        f = sink.CopyLiteral(f);
        if (*f != u'%')
            return;  // the end of the format, or a full buffer

        ConversionSpec spec;
        f = ParseFlags(f + 1, spec);
        f = ParseWidth(f, spec, args);
        f = ParsePrecision(f, spec, args);
        if (!ParseSize(f, spec)) {
            sink.Put(u'I');  // and what follows it is plain text
            ++f;
            continue;
        }
        const char16_t type = *f;
        if (type == 0)
            return;
        ++f;

        switch (type) {
        case u'd':
        case u'i':
        case u'u':
        case u'o':
        case u'x':
        case u'X':
        case u'p':
            WriteInteger(sink, spec, type, args);
            break;
        case u'c':
        case u'C':
            WriteCharacter(sink, spec, type, args);
            break;
        case u's':
        case u'S':
            WriteString(sink, spec, type, args);
            break;
        case u'Z':
            WriteCountedString(sink, spec, args);
            break;
        case u'n':
            // Takes its pointer and writes nothing: a format from outside must not write memory.
            (void)args.NextPointer();
            break;
        case u'e':
        case u'E':
        case u'f':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            WriteFloat(sink, spec, type, args.NextDoubleBits());
            break;
        default:
            sink.Put(type);
            break;
        }
    }
}

} // namespace

void FormatWide(char16_t* buffer, size_t limit, const char16_t* format, ArgSource& args)
{
    if (buffer == nullptr || limit == 0)
        return;
    FormatSink sink(buffer, limit);
    if (format != nullptr)
        Format(sink, format, args);
    sink.Terminate();
}

} // namespace tslog::format
