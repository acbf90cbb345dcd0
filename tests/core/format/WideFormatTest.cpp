// The formatting rules, one table per kind of conversion, as literal expected strings.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FormatTestSupport.h"

using namespace tslog::format;
using namespace tslog::format::test;

namespace {

std::u16string Repeated(char16_t c, size_t n) { return std::u16string(n, c); }

TEST(WideFormatText, PercentAndCharactersOutOfPlacePrintThemselvesAndTakeNothing)
{
    ExpectRows({
        {u"plain text", {}, u"plain text"},
        {u"100%%", {}, u"100%"},
        {u"%z", {}, u"z"},
        {u"%zu %jd %td", {}, u"zu jd td"},  // ISO size prefixes are letters here
        {u"%5z|", {}, u"z|"},
        {u"%-+ #0y", {}, u"y"},
        {u"%5-d", {}, u"-d"},     // a flag after the width
        {u"%.-3d", {}, u"-3d"},
        {u"%5%", {}, u"%"},
        {u"%q%%%r", {}, u"q%r"},
        {u"%*z", {I(7)}, u"z"},  // the width was taken before the z ended the conversion
        {u"abc%", {}, u"abc"},   // incomplete at the end: nothing
        {u"abc%-08.3l", {}, u"abc"},
        {u"%", {}, u""},
    });
}

TEST(WideFormatText, IThatStartsNoSizePrefixIsALetter)
{
    ExpectRows({
        {u"%Is", {}, u"Is"},
        {u"%Iz", {}, u"Iz"},
        {u"%Ip", {}, u"Ip"},
        {u"%I", {}, u"I"},
        {u"%I6d", {}, u"I6d"},
        {u"%I3", {}, u"I3"},
        {u"%-5I%d", {I(7)}, u"I7"},   // the text after the I is ordinary text again
        {u"%I64Iq", {}, u"Iq"},
    });
}

TEST(WideFormatIntegers, TypesFlagsWidthAndPrecision)
{
    ExpectRows({
        {u"%d", {I(0)}, u"0"},
        {u"%d", {I(-42)}, u"-42"},
        {u"%i", {I(42)}, u"42"},
        {u"%d", {I(INT_MIN)}, u"-2147483648"},
        {u"%u", {I(-1)}, u"4294967295"},
        {u"%o", {I(8)}, u"10"},
        {u"%x %X", {I(0xBEEF), I(0xBEEF)}, u"beef BEEF"},
        {u"%x", {I(-1)}, u"ffffffff"},
        {u"%5d|", {I(42)}, u"   42|"},
        {u"%-5d|", {I(42)}, u"42   |"},
        {u"%05d", {I(42)}, u"00042"},
        {u"%-05d|", {I(42)}, u"42   |"},
        {u"%05d", {I(-42)}, u"-0042"},
        {u"%+05d", {I(5)}, u"+0005"},
        {u"%+d %+d", {I(5), I(-5)}, u"+5 -5"},
        {u"% d % d", {I(5), I(-5)}, u" 5 -5"},
        {u"% +d", {I(5)}, u"+5"},
        {u"%+u % x", {I(5), I(255)}, u"5 ff"},  // no sign for unsigned conversions
        {u"%.3d %.3d", {I(5), I(-5)}, u"005 -005"},
        {u"%08.3d", {I(5)}, u"     005"},     // a precision turns the 0 flag off
        {u"%.0d|%.0x|%5.0d|", {I(0), I(0), I(0)}, u"||     |"},
        {u"%+.0d", {I(0)}, u"+"},
        {u"%.600d", {I(1)}, Repeated(u'0', 511) + u"1"},  // precision capped at 512
        {u"%.513x", {I(0)}, Repeated(u'0', 512)},
        {u"%*d", {I(5), I(42)}, u"   42"},
        {u"%*d|", {I(-5), I(42)}, u"42   |"},      // negative width: left-justified
        {u"%-*d|", {I(-5), I(42)}, u"42   |"},
        {u"%.*d", {I(3), I(5)}, u"005"},
        {u"%.*d", {I(-1), I(5)}, u"5"},            // negative precision: none
        {u"%0*.*d", {I(6), I(-3), I(5)}, u"000005"},  // ... so the 0 flag stays on
        {u"%0*.*d|", {I(-6), I(-3), I(5)}, u"5     |"},
        {u"%#x %#X", {I(255), I(255)}, u"0xff 0XFF"},
        {u"%#x|%#.0x|", {I(0), I(0)}, u"0||"},
        {u"%#08x", {I(255)}, u"0x0000ff"},
        {u"%#-8x|", {I(255)}, u"0xff    |"},
        {u"%#8X", {I(255)}, u"    0XFF"},
        {u"%#o %#o %#.0o", {I(8), I(0), I(0)}, u"010 0 0"},
        {u"%#.3o %#5.3o", {I(8), I(8)}, u"010   010"},
        {u"%#d", {I(5)}, u"5"},
    });
}

TEST(WideFormatIntegers, SizePrefixes)
{
    ExpectRows({
        {u"%hd %hu %hx", {I(0x18000), I(0x18000), I(-1)}, u"-32768 32768 ffff"},
        {u"%hhd", {I(0x1FF)}, u"511"},  // a second h is still h
        {u"%ld %lx %lu", {I(INT_MAX), I(-1), I(-2)}, u"2147483647 ffffffff 4294967294"},
        {u"%lld", {L(INT64_MIN)}, u"-9223372036854775808"},
        {u"%llu", {L(-1)}, u"18446744073709551615"},
        {u"%llx", {L(0x123456789ABCDEF0)}, u"123456789abcdef0"},
        {u"%I64d %I64X", {L(-1234567890123), L(0xFEDCBA9876)}, u"-1234567890123 FEDCBA9876"},
        {u"%I32d %I32x", {I(-7), I(-1)}, u"-7 ffffffff"},
        {u"%I64I32d", {I(5)}, u"5"},
        {u"%lld %d %I64u %ld", {L(1ll << 40), I(7), L(3), I(-1)}, u"1099511627776 7 3 -1"},
        {u"%Id", {IPtr(-5)}, u"-5"},
        {u"%Ix", {IPtr(-1)}, kIs64 ? u"ffffffffffffffff" : u"ffffffff"},
        {u"%Iu", {IPtr(kIs64 ? 5000000000 : 3000000000)}, kIs64 ? u"5000000000" : u"3000000000"},
        {u"%Fd %Nd %Ld %wd", {I(1), I(2), I(3), I(4)}, u"1 2 3 4"},  // no effect
    });
}

TEST(WideFormatIntegers, PointerFollowsTheTarget)
{
    ExpectRows({
        {u"%p", {P(0x1234)}, kIs64 ? u"0000000000001234" : u"00001234"},
        {u"%p", {P(0)}, kIs64 ? u"0000000000000000" : u"00000000"},
        {u"%p", {P(UINTPTR_MAX)}, kIs64 ? u"FFFFFFFFFFFFFFFF" : u"FFFFFFFF"},
        {u"%20p|", {P(0xAB)}, kIs64 ? u"    00000000000000AB|" : u"            000000AB|"},
        {u"%-20p|", {P(0xAB)}, kIs64 ? u"00000000000000AB    |" : u"000000AB            |"},
        {u"%020p", {P(0xAB)}, kIs64 ? u"    00000000000000AB" : u"            000000AB"},
        {u"%.2p", {P(0xAB)}, kIs64 ? u"00000000000000AB" : u"000000AB"},
        {u"%#p", {P(0xAB)}, kIs64 ? u"0X00000000000000AB" : u"0X000000AB"},
    });
}

TEST(WideFormatText, Characters)
{
    ExpectRows({
        {u"%c", {I('A')}, u"A"},
        {u"%c", {I(0x10041)}, u"A"},         // low 16 bits
        {u"%c %lc %wc", {I(0x20AC), I(0x20AC), I(0x20AC)}, u"\u20AC \u20AC \u20AC"},
        {u"%C %hc %hC", {I(0x1E9), I(0x20AC), I(0x41)}, u"\u00E9 \u00AC A"},  // narrow: low 8 bits
        {u"%lC %wC", {I(0x20AC), I(0x20AC)}, u"\u20AC \u20AC"},
        {u"%3c|%-3c|%03c", {I('A'), I('B'), I('C')}, u"  A|B  |00C"},
        {u"%.0c", {I('A')}, u"A"},
        {u"a%cb", {I(0)}, std::u16string(u"a\0b", 3)},
        {u"%C", {I(0x100)}, std::u16string(1, u'\0')},
    });
}

TEST(WideFormatText, Strings)
{
    ExpectRows({
        {u"%s %ls %ws %lS %wS", {W(u"a"), W(u"b"), W(u"c"), W(u"d"), W(u"e")}, u"a b c d e"},
        {u"%S %hs %hS", {N("a"), N("b"), N("c")}, u"a b c"},
        {u"%.2s %.2S", {W(u"abc"), N("abc")}, u"ab ab"},
        {u"%5s|%-5s|%05s|%-05s|", {W(u"abc"), W(u"abc"), W(u"abc"), W(u"abc")}, u"  abc|abc  |00abc|abc  |"},
        {u"%2s %.0s|", {W(u"abc"), W(u"abc")}, u"abc |"},
        {u"%.*s", {I(2), W(u"abc")}, u"ab"},
        {u"%*.*s|", {I(-6), I(2), W(u"abc")}, u"ab    |"},
        {u"%4.1S|", {N("abc")}, u"   a|"},
        {u"[%s]", {W(u"")}, u"[]"},
        {u"%s %S", {W(nullptr), N(nullptr)}, u"(null) (null)"},
        {u"%.3s %8S|%-8hs|", {W(nullptr), N(nullptr), N(nullptr)}, u"(nu   (null)|(null)  |"},
        {u"%S", {N("\xE9\x80\xFF")}, u"\u00E9\u0080\u00FF"},  // widened byte by byte
        {u"%s", {W(u"\u00E9\U0001F600")}, u"\u00E9\U0001F600"},
    });
}

TEST(WideFormatText, PrecisionBoundsTheRead)
{
    // Exact-size heap copies without a NUL: any read past the precision shows under ASan.
    const std::vector<char> narrow = {'a', 'b', 'c'};
    const std::vector<char16_t> wide = {u'x', u'y'};
    ExpectRows({
        {u"%.3S|%5.3S|%-5.3hs|", {N(narrow.data()), N(narrow.data()), N(narrow.data())}, u"abc|  abc|abc  |"},
        {u"%.2s|%9.2s", {W(wide.data()), W(wide.data())}, u"xy|       xy"},
    });
}

TEST(WideFormatText, CountedStrings)
{
    static const char kBytes[] = "abcdef";
    static const char16_t kUnits[] = u"abcdef";
    static const char kWithNul[] = {'a', '\0', 'b'};
    static const char kHigh[] = {'\xE9'};
    const CountedString narrow{3, 6, kBytes};
    const CountedString wide{6, 12, kUnits};
    const CountedString oddBytes{5, 12, kUnits};
    const CountedString nullBuffer{4, 4, nullptr};
    const CountedString withNul{3, 3, kWithNul};
    const CountedString high{1, 1, kHigh};
    const CountedString empty{0, 6, kBytes};
    ExpectRows({
        {u"%Z", {Z(&narrow)}, u"abc"},
        {u"%wZ", {Z(&wide)}, u"abc"},
        {u"%wZ", {Z(&oddBytes)}, u"ab"},              // length / 2 characters
        {u"%lZ", {Z(&narrow)}, u"abc"},               // only w makes it wide
        {u"%Z %wZ", {Z(nullptr), Z(nullptr)}, u"(null) (null)"},
        {u"%Z %wZ", {Z(&nullBuffer), Z(&nullBuffer)}, u"(null) (null)"},
        {u"%6Z|%-6wZ|%06Z", {Z(&narrow), Z(&wide), Z(&narrow)}, u"   abc|abc   |000abc"},
        {u"%.1Z %.1wZ", {Z(&narrow), Z(&wide)}, u"abc abc"},  // precision does not apply
        {u"%Z", {Z(&withNul)}, std::u16string(u"a\0b", 3)},
        {u"%Z", {Z(&high)}, u"\u00E9"},
        {u"[%Z]", {Z(&empty)}, u"[]"},
    });
}

TEST(WideFormatText, CountedStringLayoutIsLengthsThenAlignedPointer)
{
    // Built byte by byte as a host lays it out, independent of our struct.
    static const char kBytes[] = "xyz";
    alignas(void*) unsigned char record[2 * sizeof(void*)] = {};
    record[0] = 2;  // Length
    record[2] = 3;  // MaximumLength
    const char* pointer = kBytes;
    std::memcpy(record + sizeof(void*), &pointer, sizeof pointer);
    ExpectRows({{u"%Z", {Z(reinterpret_cast<const CountedString*>(record))}, u"xy"}});
}

TEST(WideFormatText, NTakesItsPointerAndWritesNothing)
{
    int sentinel = 12345;
    ExpectRows({{u"a%nb%hn%lnc", {P(reinterpret_cast<uintptr_t>(&sentinel)), P(0), P(0)}, u"abc"}});
    EXPECT_EQ(sentinel, 12345);
}

TEST(WideFormatFloats, FixedAndExponent)
{
    ExpectRows({
        {u"%f %lf %Lf", {D(1.5), D(1.5), D(1.5)}, u"1.500000 1.500000 1.500000"},
        {u"%f", {D(-0.0)}, u"-0.000000"},
        {u"%.2f", {D(2.675)}, u"2.67"},               // 2.67499999...
        {u"%.0f %.0f %.0f", {D(0.5), D(1.5), D(2.5)}, u"0 2 2"},  // exact ties to even
        {u"%.1f %.1f", {D(0.25), D(0.35)}, u"0.2 0.3"},
        {u"%f", {D(1e20)}, u"100000000000000000000.000000"},
        {u"%.20f", {D(0.1)}, u"0.10000000000000000555"},
        {u"%5.1f|%-8.2f|%08.2f", {D(3.14159), D(3.14159), D(-3.14159)}, u"  3.1|3.14    |-0003.14"},
        {u"%+f % f", {D(1), D(1)}, u"+1.000000  1.000000"},
        {u"%#.0f %.0f", {D(1), D(1)}, u"1. 1"},
        {u"%e %E", {D(12345.678), D(12345.678)}, u"1.234568e+04 1.234568E+04"},
        {u"%e", {D(0)}, u"0.000000e+00"},
        {u"%e %.2e", {D(1e100), D(1e-300)}, u"1.000000e+100 1.00e-300"},
        {u"%.0e %#.0e", {D(15), D(1)}, u"2e+01 1.e+00"},
        {u"%.3e", {D(9.9996)}, u"1.000e+01"},
        {u"%012.3e", {D(-1234.5)}, u"-001.234e+03"},
        {u"%.15f", {D(1.0)}, u"1.000000000000000"},
    });
}

TEST(WideFormatFloats, General)
{
    ExpectRows({
        {u"%g %g %g", {D(0.0001), D(0.00001), D(123456)}, u"0.0001 1e-05 123456"},
        {u"%g %G", {D(1234567), D(1e-10)}, u"1.23457e+06 1E-10"},
        {u"%g %g %g", {D(100), D(0), D(1e300)}, u"100 0 1e+300"},
        {u"%.3g %.0g", {D(1234), D(12)}, u"1.23e+03 1e+01"},
        {u"%#g %#.3g %#.1g", {D(1), D(1), D(1)}, u"1.00000 1.00 1."},
        {u"%#g %#g %#g", {D(1e-5), D(123456), D(0)}, u"1.00000e-05 123456. 0.00000"},
        {u"%#.2g %#.2G", {D(0.0001), D(1e-5)}, u"0.00010 1.0E-05"},
        {u"%010g|%-6g|", {D(1.5), D(1.5)}, u"00000001.5|1.5   |"},
    });
}

TEST(WideFormatFloats, HexadecimalPrintsAllThirteenDigitsByDefault)
{
    ExpectRows({
        {u"%a", {D(1.0)}, u"0x1.0000000000000p+0"},
        {u"%A", {D(-1.5)}, u"-0X1.8000000000000P+0"},
        {u"%a %a", {D(1024), D(0.5)}, u"0x1.0000000000000p+10 0x1.0000000000000p-1"},
        {u"%a", {D(0.0)}, u"0x0.0000000000000p+0"},
        {u"%a", {D(4.9e-324)}, u"0x0.0000000000001p-1022"},
        {u"%.1a %.0a %#.0a", {D(1), D(1), D(1)}, u"0x1.0p+0 0x1p+0 0x1.p+0"},
        {u"%.15a", {D(1)}, u"0x1.000000000000000p+0"},
        {u"%012.1a|%-12.1a|%+.1a", {D(1), D(1), D(1)}, u"0x00001.0p+0|0x1.0p+0    |+0x1.0p+0"},
    });
}

TEST(WideFormatFloats, InfinityAndNaNAsTheCurrentRuntimeSpellsThem)
{
    const uint64_t inf = 0x7FF0000000000000;
    const uint64_t negativeInf = 0xFFF0000000000000;
    const uint64_t quiet = 0x7FF8000000000000;
    const uint64_t indefinite = 0xFFF8000000000000;  // what 0.0 / 0.0 gives
    const uint64_t signaling = 0x7FF0000000000001;
    ExpectRows({
        {u"%f %e %g %a", {DBits(inf), DBits(negativeInf), DBits(inf), DBits(inf)}, u"inf -inf inf inf"},
        {u"%E %G %A", {DBits(inf), DBits(negativeInf), DBits(inf)}, u"INF -INF INF"},
        {u"%+f|% f|%8f|%-8f|%08f", {DBits(inf), DBits(inf), DBits(inf), DBits(inf), DBits(inf)},
         u"+inf| inf|     inf|inf     |     inf"},
        {u"%.1f %#f", {DBits(inf), DBits(inf)}, u"inf inf"},
        {u"%f %f %f", {DBits(quiet), DBits(indefinite), DBits(signaling)}, u"nan -nan(ind) nan(snan)"},
        {u"%E %G", {DBits(indefinite), DBits(signaling)}, u"-NAN(IND) NAN(SNAN)"},
        {u"%f %f %f", {DBits(0xFFF8000000000001), DBits(0xFFF0000000000001), DBits(0x7FF8000000000001)},
         u"-nan -nan(snan) nan"},
        {u"%+f %.1e", {DBits(quiet), DBits(quiet)}, u"+nan nan"},
    });
}

TEST(WideFormatFloats, ExactBeyondTheComputedDigits)
{
    const std::u16string maxFixed =
        u"17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955863276687817154045895"
        u"35143824642343213268894641827684675467035375169860499105765512820762454900903893289440758685084551339423045832"
        u"36903222948165808559332123348274797826204144723168738177180919299881250404026184124858368";
    const std::u16string minSubnormalTail = u"538682506419718265533447265625";
    ExpectRows({
        {u"%.0f", {D(DBL_MAX)}, maxFixed},
        {u"%.60f", {D(DBL_MAX)}, maxFixed + u"." + Repeated(u'0', 60)},
        {u"%.1100f", {D(1.0)}, u"1." + Repeated(u'0', 1100)},
        {u"%.800e", {D(1.0)}, u"1." + Repeated(u'0', 800) + u"e+00"},
        {u"%#.900g", {D(1.0)}, u"1." + Repeated(u'0', 899)},
        {u"%.900g", {D(0.5)}, u"0.5"},
    });
    const Formatted subnormal = FormatRun(u"%.1080f", {D(4.9e-324)});
    ASSERT_EQ(subnormal.text.size(), 2u + 1080u);
    EXPECT_EQ(subnormal.text.substr(0, 2 + 323), u"0." + Repeated(u'0', 323));
    EXPECT_EQ(subnormal.text.substr(1076 - minSubnormalTail.size(), minSubnormalTail.size()), minSubnormalTail);
    EXPECT_EQ(subnormal.text.substr(1076), Repeated(u'0', 6));
}

} // namespace
