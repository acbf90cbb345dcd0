#include "core/format/FloatConversion.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace tslog::format {
namespace {

// Beyond these the exact expansion of a double has only zeros, which are written without being
// computed: a precision of INT_MAX costs no more than the buffer it fills.
constexpr int kExactFractionDigitsBelowOne = 1074;  // 2^-1074
constexpr int kExactFractionDigitsFromOne = 52;     // a 53-bit significand of at least 1
constexpr int kExactSignificantDigits = 780;        // no double needs more than 767
constexpr int kHexFractionDigits = 13;              // 52 bits; also the default for %a
constexpr size_t kTextBytes = 1100;                 // "0." and 1074 digits, with room to spare

constexpr uint64_t kSignBit = 1ull << 63;
constexpr uint64_t kExponentMask = 0x7FFull << 52;
constexpr uint64_t kFractionMask = (1ull << 52) - 1;
constexpr uint64_t kQuietBit = 1ull << 51;

// A finite value as text: head, then `zeros` zeros that are never computed, then tail.
struct FiniteText {
    char text[kTextBytes];
    size_t headLength = 0;
    uint64_t zeros = 0;
    size_t tailStart = 0;
    size_t tailLength = 0;
};

int Capped(int64_t wanted, int cap) { return wanted < cap ? static_cast<int>(wanted) : cap; }

// Renders `magnitude` (not negative) into out.text; false only if it does not fit, which the
// caps above rule out.
bool Render(FiniteText& out, double magnitude, std::chars_format style, int precision, size_t& length)
{
    const std::to_chars_result r = std::to_chars(out.text, out.text + kTextBytes - 1, magnitude, style, precision);
    if (r.ec != std::errc())
        return false;
    length = static_cast<size_t>(r.ptr - out.text);
    return true;
}

// Splits at the exponent mark: head before it, tail from it; `wanted` - `rendered` zeros between.
// With `point`, a decimal point is put at the end of the head.
void SplitAtExponent(FiniteText& out, size_t length, char mark, int64_t wanted, int rendered, bool point)
{
    size_t at = length;
    while (at > 0 && out.text[at - 1] != mark)
        --at;
    const size_t exponent = at - 1;
    if (point) {
        std::memmove(out.text + exponent + 1, out.text + exponent, length - exponent);
        out.text[exponent] = '.';
        ++length;
    }
    out.headLength = point ? exponent + 1 : exponent;
    out.zeros = static_cast<uint64_t>(wanted - rendered);
    out.tailStart = out.headLength;
    out.tailLength = length - out.headLength;
}

bool RenderFixed(FiniteText& out, double magnitude, int64_t precision, bool alternate)
{
    const int cap = magnitude >= 1.0 ? kExactFractionDigitsFromOne : kExactFractionDigitsBelowOne;
    const int rendered = Capped(precision, cap);
    size_t length = 0;
    if (!Render(out, magnitude, std::chars_format::fixed, rendered, length))
        return false;
    if (alternate && precision == 0)
        out.text[length++] = '.';
    out.headLength = length;
    out.zeros = static_cast<uint64_t>(precision - rendered);
    return true;
}

bool RenderExponent(FiniteText& out, double magnitude, std::chars_format style, int64_t precision,
                    int cap, char mark, bool alternate)
{
    const int rendered = Capped(precision, cap);
    size_t length = 0;
    if (!Render(out, magnitude, style, rendered, length))
        return false;
    SplitAtExponent(out, length, mark, precision, rendered, alternate && precision == 0);
    return true;
}

// Without #, std::to_chars' general style is %g itself. With #, which keeps the trailing zeros,
// the style is chosen from the exponent that %e with precision P - 1 shows.
bool RenderGeneral(FiniteText& out, double magnitude, int64_t significant, bool alternate)
{
    if (!alternate) {
        size_t length = 0;
        if (!Render(out, magnitude, std::chars_format::general, Capped(significant, kExactSignificantDigits), length))
            return false;
        out.headLength = length;
        return true;
    }
    if (!RenderExponent(out, magnitude, std::chars_format::scientific, significant - 1,
                        kExactSignificantDigits, 'e', true))
        return false;
    const char* exponentText = out.text + out.tailStart + 1;
    const bool negativeExponent = *exponentText++ == '-';
    int64_t exponent = 0;
    for (size_t i = 2; i < out.tailLength; ++i)
        exponent = exponent * 10 + (*exponentText++ - '0');
    if (negativeExponent)
        exponent = -exponent;
    if (exponent < -4 || exponent >= significant)
        return true;
    out.tailStart = out.tailLength = 0;
    return RenderFixed(out, magnitude, significant - 1 - exponent, true);
}

const char* NonFiniteText(uint64_t bits)
{
    const uint64_t fraction = bits & kFractionMask;
    if (fraction == 0)
        return "inf";
    if (!(fraction & kQuietBit))
        return "nan(snan)";
    // The indefinite NaN that invalid operations produce: negative, quiet, no payload.
    if ((bits & kSignBit) && fraction == kQuietBit)
        return "nan(ind)";
    return "nan";
}

void Upper(char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (text[i] >= 'a' && text[i] <= 'z')
            text[i] = static_cast<char>(text[i] - ('a' - 'A'));
}

} // namespace

void WriteFloat(FormatSink& sink, const ConversionSpec& spec, char16_t type, uint64_t bits)
{
    const bool upper = type == u'E' || type == u'G' || type == u'A';

    char16_t prefix[3];
    size_t prefixLength = 0;
    if (bits & kSignBit)
        prefix[prefixLength++] = u'-';
    else if (spec.plus)
        prefix[prefixLength++] = u'+';
    else if (spec.space)
        prefix[prefixLength++] = u' ';

    if ((bits & kExponentMask) == kExponentMask) {
        // Padded with spaces even under the 0 flag, as ISO C asks.
        char text[16];
        const char* word = NonFiniteText(bits);
        const size_t length = std::strlen(word);
        std::memcpy(text, word, length);
        if (upper)
            Upper(text, length);
        const uint64_t padding = OpenField(sink, spec, prefix, prefixLength, length, false);
        sink.WriteBytes(text, length);
        CloseField(sink, padding);
        return;
    }

    const uint64_t magnitudeBits = bits & ~kSignBit;
    double magnitude = 0;
    std::memcpy(&magnitude, &magnitudeBits, sizeof magnitude);
    const int64_t precision = spec.precision;

    FiniteText out;
    bool rendered = false;
    switch (type) {
    case u'f':
        rendered = RenderFixed(out, magnitude, precision < 0 ? 6 : precision, spec.alternate);
        break;
    case u'e':
    case u'E':
        rendered = RenderExponent(out, magnitude, std::chars_format::scientific, precision < 0 ? 6 : precision,
                                  kExactSignificantDigits, 'e', spec.alternate);
        break;
    case u'g':
    case u'G':
        rendered = RenderGeneral(out, magnitude, precision < 0 ? 6 : precision == 0 ? 1 : precision, spec.alternate);
        break;
    default:  // a, A
        prefix[prefixLength++] = u'0';
        prefix[prefixLength++] = upper ? u'X' : u'x';
        rendered = RenderExponent(out, magnitude, std::chars_format::hex, precision < 0 ? kHexFractionDigits : precision,
                                  kHexFractionDigits, 'p', spec.alternate);
        break;
    }
    if (!rendered)
        return;
    if (upper)
        Upper(out.text, out.tailLength != 0 ? out.tailStart + out.tailLength : out.headLength);

    const uint64_t length = out.headLength + out.zeros + out.tailLength;
    const uint64_t padding = OpenField(sink, spec, prefix, prefixLength, length, spec.zero);
    sink.WriteBytes(out.text, out.headLength);
    sink.Repeat(u'0', out.zeros);
    sink.WriteBytes(out.text + out.tailStart, out.tailLength);
    CloseField(sink, padding);
}

} // namespace tslog::format
