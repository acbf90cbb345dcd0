// The cut at the limit, and the work bound once the buffer is full.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "FormatTestSupport.h"

using namespace tslog::format;
using namespace tslog::format::test;

namespace {

constexpr size_t kMaxText = kLogLimit - 1;

std::u16string Repeated(char16_t c, size_t n) { return std::u16string(n, c); }

// What a result of `length` characters looks like, for each way of producing it.
struct CutSource {
    const char* name;
    std::u16string (*expected)(size_t length);
    Formatted (*run)(size_t length);
};

// Kept alive for the run: the arguments point into them.
std::u16string g_wide;
std::string g_narrow;
std::u16string g_format;

const CutSource kCutSources[] = {
    {"literal", [](size_t n) { return Repeated(u'x', n); },
     [](size_t n) { g_format = Repeated(u'x', n); return FormatRun(g_format.c_str(), {}); }},
    {"wide string", [](size_t n) { return u"<" + Repeated(u'w', n - 1); },
     [](size_t n) { g_wide = Repeated(u'w', n - 1); return FormatRun(u"<%s", {W(g_wide.c_str())}); }},
    {"narrow string", [](size_t n) { return Repeated(u'n', n - 1) + u">"; },
     [](size_t n) { g_narrow = std::string(n - 1, 'n'); return FormatRun(u"%S>", {N(g_narrow.c_str())}); }},
    {"width", [](size_t n) { return Repeated(u' ', n - 1) + u"7"; },
     [](size_t n) { return FormatRun(u"%*d", {I(static_cast<int>(n)), I(7)}); }},
    {"left width", [](size_t n) { return u"7" + Repeated(u' ', n - 1); },
     [](size_t n) { return FormatRun(u"%-*d", {I(static_cast<int>(n)), I(7)}); }},
    {"float precision", [](size_t n) { return u"1." + Repeated(u'0', n - 2); },
     [](size_t n) { return FormatRun(u"%.*f", {I(static_cast<int>(n - 2)), D(1.0)}); }},
};

TEST(WideFormatLimit, ResultsOf2047CharactersStayWholeLongerOnesAreCut)
{
    for (const CutSource& source : kCutSources) {
        for (size_t length : {size_t(2046), size_t(2047), size_t(2048), size_t(3000)}) {
            SCOPED_TRACE(std::string(source.name) + " " + std::to_string(length));
            const Formatted out = source.run(length);
            const std::u16string whole = source.expected(length);
            EXPECT_TRUE(out.text == whole.substr(0, kMaxText));
            EXPECT_EQ(out.text.size(), length < kMaxText ? length : kMaxText);
            EXPECT_TRUE(out.terminated);
            EXPECT_TRUE(out.guardIntact);
            EXPECT_FALSE(out.mismatched);
        }
    }
}

TEST(WideFormatLimit, SmallLimitsCutInsideAField)
{
    struct Case {
        const char16_t* format;
        std::vector<FormatArg> args;
        size_t limit;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"abc", {}, 1, u""},
        {u"abc", {}, 2, u"a"},
        {u"abc", {}, 4, u"abc"},
        {u"%5d", {I(42)}, 4, u"   "},
        {u"%05d", {I(-42)}, 3, u"-0"},
        {u"%#x", {I(255)}, 3, u"0x"},
        {u"%-5s|", {W(u"abc")}, 3, u"ab"},
        {u"%-5s|", {W(u"abc")}, 6, u"abc  "},
        {u"%.3f", {D(3.14159)}, 4, u"3.1"},
        {u"%e", {D(1.0)}, 11, u"1.000000e+"},
        {u"%Z", {Z(nullptr)}, 4, u"(nu"},
        {u"%c%c", {I('a'), I('b')}, 2, u"a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.format) + " limit " + std::to_string(c.limit));
        const Formatted out = FormatRun(c.format, c.args, c.limit);
        EXPECT_EQ(Show(out.text), Show(c.expected));
        EXPECT_TRUE(out.terminated);
        EXPECT_TRUE(out.guardIntact);
    }
}

TEST(WideFormatLimit, LimitZeroWritesNothing)
{
    const Formatted out = FormatRun(u"abc%d", {I(1)}, 0);
    EXPECT_FALSE(out.terminated);
    EXPECT_TRUE(out.guardIntact);
    EXPECT_EQ(out.consumed, 0u);
}

TEST(WideFormatLimit, NullFormatGivesTheEmptyString)
{
    const Formatted out = FormatRun(nullptr, {});
    EXPECT_TRUE(out.terminated);
    EXPECT_TRUE(out.text.empty());
    EXPECT_TRUE(out.guardIntact);
}

// Widths and precisions up to INT_MAX cost no more than the buffer: each of these would take
// seconds and write gigabytes if the formatter worked past the limit.
TEST(WideFormatLimit, HugeWidthsAndPrecisionsStopAtTheBuffer)
{
    struct Case {
        const char16_t* format;
        std::vector<FormatArg> args;
        std::u16string expected;
    };
    const CountedString counted{3, 3, "abc"};
    const Case cases[] = {
        {u"%*d", {I(INT_MAX), I(1)}, Repeated(u' ', kMaxText)},
        {u"%-*d", {I(INT_MIN), I(1)}, u"1" + Repeated(u' ', kMaxText - 1)},
        {u"%0*d", {I(INT_MAX), I(-1)}, u"-" + Repeated(u'0', kMaxText - 1)},
        {u"%2147483647d", {I(1)}, Repeated(u' ', kMaxText)},
        {u"%99999999999999999999d", {I(1)}, Repeated(u' ', kMaxText)},  // saturates
        {u"%.*d", {I(INT_MAX), I(1)}, Repeated(u'0', 511) + u"1"},
        {u"%*s", {I(INT_MAX), W(u"x")}, Repeated(u' ', kMaxText)},
        {u"%-*S", {I(INT_MAX), N("x")}, u"x" + Repeated(u' ', kMaxText - 1)},
        {u"%*c", {I(INT_MAX), I('c')}, Repeated(u' ', kMaxText)},
        {u"%*Z", {I(INT_MAX), Z(&counted)}, Repeated(u' ', kMaxText)},
        {u"%.*f", {I(INT_MAX), D(1.0)}, u"1." + Repeated(u'0', kMaxText - 2)},
        {u"%.*e", {I(INT_MAX), D(1.0)}, u"1." + Repeated(u'0', kMaxText - 2)},
        {u"%#.*g", {I(INT_MAX), D(1.0)}, u"1." + Repeated(u'0', kMaxText - 2)},
        {u"%.*a", {I(INT_MAX), D(1.0)}, u"0x1." + Repeated(u'0', kMaxText - 4)},
        {u"%*f", {I(INT_MAX), D(1.0)}, Repeated(u' ', kMaxText)},
        {u"%.2147483647f", {D(1.0)}, u"1." + Repeated(u'0', kMaxText - 2)},
    };
    for (int round = 0; round < 20; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(Show(c.format));
            const Formatted out = FormatRun(c.format, c.args);
            EXPECT_TRUE(out.text == c.expected);
            EXPECT_TRUE(out.guardIntact);
            EXPECT_FALSE(out.mismatched);
        }
    }
}

TEST(WideFormatLimit, ArgumentsAfterAFullBufferAreNotTaken)
{
    const std::u16string fill = Repeated(u'f', 3000);
    const Formatted byWidth = FormatRun(u"%*d%d%s", {I(INT_MAX), I(1), I(2), W(u"x")});
    EXPECT_EQ(byWidth.consumed, 2u);
    const Formatted byString = FormatRun(u"%s%d", {W(fill.c_str()), I(2)});
    EXPECT_EQ(byString.consumed, 1u);
    const Formatted exactlyFull = FormatRun(u"%s%d", {W(fill.substr(0, kMaxText).c_str()), I(2)});
    EXPECT_EQ(exactlyFull.consumed, 1u);
    EXPECT_EQ(exactlyFull.text.size(), kMaxText);
}

// U+1F600 as its surrogate pair, and halves of it on their own.
constexpr char16_t kHigh = 0xD83D;
constexpr char16_t kLow = 0xDE00;
const std::u16string kPair = {kHigh, kLow};

TEST(WideFormatLimit, TheCutNeverSplitsASurrogatePair)
{
    struct Case {
        const char* name;
        std::u16string format;
        std::vector<FormatArg> args;  // wide strings point into `wide`
        size_t limit;
        std::u16string expected;
    };
    // Kept alive for the run: %s arguments point into them.
    const std::u16string pairAtTheCut = Repeated(u'A', kMaxText - 1) + kPair;
    const std::u16string pairBeforeTheCut = Repeated(u'A', kMaxText - 2) + kPair;
    const std::u16string loneHighAtTheCut = Repeated(u'A', kMaxText - 1) + kHigh;
    const Case cases[] = {
        {"literal, pair across the cut", pairAtTheCut, {}, kLogLimit, Repeated(u'A', kMaxText - 1)},
        {"literal, pair ends at the cut", pairBeforeTheCut, {}, kLogLimit, pairBeforeTheCut},
        {"literal, more after the pair", pairBeforeTheCut + u"B", {}, kLogLimit, pairBeforeTheCut},
        {"%s, pair across the cut", u"%s", {W(pairAtTheCut.c_str())}, kLogLimit, Repeated(u'A', kMaxText - 1)},
        {"%s after text", u"<%s", {W(pairAtTheCut.c_str() + 1)}, kLogLimit, u"<" + Repeated(u'A', kMaxText - 2)},
        {"%c halves", Repeated(u'A', kMaxText - 1) + u"%c%c", {I(kHigh), I(kLow)}, kLogLimit,
         Repeated(u'A', kMaxText - 1)},
        {"padding after a pair", u"%s%-9s", {W(kPair.c_str()), W(u"x")}, 4, kPair + u"x"},
        {"small limit", u"a" + kPair, {}, 3, u"a"},
        {"small limit, room for the pair", u"a" + kPair, {}, 4, u"a" + kPair},
        {"only a pair, room for one unit", kPair, {}, 2, u""},
        // Ill-formed input keeps its lone halves, except a high one that would end a full buffer.
        {"lone halves inside", u"x" + std::u16string(1, kLow) + u"y" + std::u16string(1, kHigh) + u"z", {},
         kLogLimit, u"x" + std::u16string(1, kLow) + u"y" + std::u16string(1, kHigh) + u"z"},
        {"lone high at the end, not cut", u"ab" + std::u16string(1, kHigh), {}, kLogLimit,
         u"ab" + std::u16string(1, kHigh)},
        {"lone high filling the buffer", loneHighAtTheCut, {}, kLogLimit, Repeated(u'A', kMaxText - 1)},
        {"lone low at the cut", Repeated(u'A', kMaxText - 1) + std::u16string(2, kLow), {}, kLogLimit,
         Repeated(u'A', kMaxText - 1) + std::u16string(1, kLow)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(c.limit));
        const Formatted out = FormatRun(c.format.c_str(), c.args, c.limit);
        EXPECT_EQ(Show(out.text), Show(c.expected));
        EXPECT_TRUE(out.terminated);
        EXPECT_TRUE(out.guardIntact);
        EXPECT_FALSE(out.mismatched);
    }
}

} // namespace
