// The length a tag or text keeps at its limit: never half a surrogate pair.
#include <gtest/gtest.h>

#include <string>

#include "core/format/Utf16Cut.h"

using tslog::format::CutLength;

namespace {

constexpr char16_t kHigh = 0xD83D;  // U+1F600 is kHigh kLow
constexpr char16_t kLow = 0xDE00;

TEST(Utf16Cut, KeepsAtMostTheLimitAndNeverEndsInsideAPair)
{
    struct Case {
        const char* name;
        std::u16string text;
        size_t limit;
        size_t kept;
    };
    const std::u16string pair = {kHigh, kLow};
    const Case cases[] = {
        {"shorter", u"ab", 6, 2},
        {"exactly the limit", u"abcdef", 6, 6},
        {"longer", u"abcdefgh", 6, 6},
        {"empty", u"", 6, 0},
        {"pair across the limit", u"ABCDE" + pair, 6, 5},
        {"pair ends at the limit", u"ABCD" + pair, 6, 6},
        {"pair ends at the limit, more after", u"ABCD" + pair + u"x", 6, 6},
        {"pair first, limit 1", pair, 1, 0},
        {"low half across the limit", u"ABCDE" + std::u16string(2, kLow), 6, 6},
        // Not cut: an ill-formed text that ends at the limit is kept as it is.
        {"lone high at the limit, nothing after", u"ABCDE" + std::u16string(1, kHigh), 6, 6},
        {"limit 0", u"abc", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CutLength(c.text.c_str(), c.limit), c.kept);
    }
    EXPECT_EQ(CutLength(static_cast<const char16_t*>(nullptr), 6), 0u);
}

TEST(Utf16Cut, ReadsNothingAfterTheLimitsUnit)
{
    // Only text[limit] is looked at beyond the kept part: the unit after it is not readable.
    const char16_t units[7] = {u'A', u'B', u'C', u'D', u'E', kHigh, kLow};
    EXPECT_EQ(CutLength(units, 6), 5u);
    const char16_t shortText[3] = {u'A', kHigh, 0};
    EXPECT_EQ(CutLength(shortText, 2), 2u);
}

} // namespace
