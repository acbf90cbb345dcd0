#include "core/format/IntegerConversion.h"

#include <cstdint>

#include "core/format/FormatParse.h"

namespace tslog::format {
namespace {

constexpr int kMaxIntegerPrecision = 512;
constexpr int kPointerDigits = 2 * static_cast<int>(sizeof(void*));

// Digits of `value` (none for 0), written backwards so that they end at `end`.
char16_t* Digits(uint64_t value, unsigned radix, bool upper, char16_t* end)
{
    static const char kLower[] = "0123456789abcdef";
    static const char kUpper[] = "0123456789ABCDEF";
    const char* table = upper ? kUpper : kLower;
    char16_t* p = end;
    if (radix == 10) {
        // 64-bit division is a library call on x86; most logged numbers fit 32 bits.
        while (value > UINT32_MAX) {
            *--p = static_cast<char16_t>(u'0' + value % 10);
            value /= 10;
        }
        for (uint32_t v = static_cast<uint32_t>(value); v != 0; v /= 10)
            *--p = static_cast<char16_t>(u'0' + v % 10);
    } else {
        const unsigned shift = radix == 16 ? 4 : 3;
        for (; value != 0; value >>= shift)
            *--p = static_cast<char16_t>(table[value & (radix - 1)]);
    }
    return p;
}

} // namespace

void WriteInteger(FormatSink& sink, const ConversionSpec& spec, char16_t type, ArgSource& args)
{
    const bool isSigned = type == u'd' || type == u'i';
    uint64_t magnitude = 0;
    bool negative = false;
    int precision = spec.precision;

    const parse::IntegerArg taken = parse::IntegerArgOf(spec, type);
    if (taken == parse::IntegerArg::kPointer) {
        // Always the full pointer width, in upper case, whatever the flags said.
        magnitude = args.NextPointer();
        precision = kPointerDigits;
    } else if (taken == parse::IntegerArg::kInt64) {
        const int64_t v = args.NextInt64();
        negative = isSigned && v < 0;
        magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    } else {
        int32_t v = args.NextInt();
        if (spec.size & kSizeShort)
            v = isSigned ? static_cast<int16_t>(v) : static_cast<uint16_t>(v);
        negative = isSigned && v < 0;
        const uint32_t bits = static_cast<uint32_t>(v);
        magnitude = negative ? 0u - bits : bits;
    }

    // A precision given turns the 0 flag off; none means at least one digit.
    bool zeroPad = spec.zero;
    if (precision < 0) {
        precision = 1;
    } else {
        zeroPad = false;
        if (precision > kMaxIntegerPrecision)
            precision = kMaxIntegerPrecision;
    }

    const bool hex = type == u'x' || type == u'X' || type == u'p';
    const unsigned radix = hex ? 16 : type == u'o' ? 8 : 10;
    char16_t buffer[24];
    char16_t* const end = buffer + 24;
    const char16_t* digits = Digits(magnitude, radix, type != u'x', end);
    const size_t digitCount = static_cast<size_t>(end - digits);
    const size_t minDigits = static_cast<size_t>(precision);
    size_t zeros = minDigits > digitCount ? minDigits - digitCount : 0;
    // #o: a non-zero number's first digit is never 0, and 0 shows as a 0 unless precision is 0.
    if (type == u'o' && spec.alternate && zeros == 0)
        zeros = 1;

    char16_t prefix[2];
    size_t prefixLength = 0;
    if (isSigned) {
        if (negative)
            prefix[prefixLength++] = u'-';
        else if (spec.plus)
            prefix[prefixLength++] = u'+';
        else if (spec.space)
            prefix[prefixLength++] = u' ';
    } else if (hex && spec.alternate && magnitude != 0) {
        prefix[prefixLength++] = u'0';
        prefix[prefixLength++] = type == u'x' ? u'x' : u'X';
    }

    const uint64_t padding = OpenField(sink, spec, prefix, prefixLength, zeros + digitCount, zeroPad);
    sink.Repeat(u'0', zeros);
    sink.Write(digits, digitCount);
    CloseField(sink, padding);
}

} // namespace tslog::format
