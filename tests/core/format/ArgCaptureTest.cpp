// The logging call's capture (ArgCapture.h) and the text formatted later from it
// (CapturedFormat.h) at their edges: where the text fills up, how much of each string is read
// and copied, how big a capture gets, the two passes of a call whose first block is too small,
// and a worker handed a capture cut short or corrupted.
// Strings the capture must not read past sit in blocks that end where readable memory ends: at a
// page's end under Wine, exact-size heap blocks natively (under AddressSanitizer).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FormatTestSupport.h"

#ifdef _WIN32
#include "hostile/PageEndBlock.h"
#endif

using namespace tslog::format;
using namespace tslog::format::test;

namespace {

constexpr size_t kTextUnits = kLogLimit - 1;

// Bytes nothing may be read past.
class EndBlock {
public:
    EndBlock(const void* bytes, size_t count)
#ifdef _WIN32
        : block_(bytes, count)
    {
        EXPECT_TRUE(block_.Valid());
    }
    const uint8_t* Data() const { return block_.As<uint8_t>(); }
#else
        : block_(new uint8_t[count])
    {
        if (count != 0)
            std::memcpy(block_.get(), bytes, count);
    }
    const uint8_t* Data() const { return block_.get(); }
#endif
    template <class T>
    const T* As() const { return reinterpret_cast<const T*>(Data()); }

private:
#ifdef _WIN32
    tslog::test::CPageEndBlock block_;
#else
    std::unique_ptr<uint8_t[]> block_;
#endif
};

template <class Unit>
EndBlock Units(const std::basic_string<Unit>& units)  // without a NUL
{
    return EndBlock(units.data(), units.size() * sizeof(Unit));
}

struct Taken {
    std::vector<uint8_t> capture;  // exact size: the block the capture filled, of its `used` bytes
    size_t consumed = 0;           // the arguments the capture took
    size_t firstPass = 0;          // what the first pass returned: 0 when it was enough
};

// Captures as a logging call does, in two passes at most: into a block of `first` bytes, then,
// when that was too small, into one of the size the first pass gave, with the state it left.
// Checks the contract between the passes: a second pass fits the size the first gave and takes
// the same arguments.
Taken CaptureInTwo(const char16_t* format, const std::vector<FormatArg>& args, size_t textUnits, size_t first)
{
    Taken out;
    std::vector<uint8_t> block(first, 0xA5);
    CaptureState state;
    ArrayArgs firstArgs(args.data(), args.size());
    out.firstPass = CaptureFormat(format, firstArgs, block.data(), block.size(), textUnits, state);
    out.consumed = firstArgs.Consumed();
    if (out.firstPass != 0) {
        block.assign(out.firstPass, 0xA5);
        ArrayArgs secondArgs(args.data(), args.size());
        const size_t again = CaptureFormat(format, secondArgs, block.data(), block.size(), textUnits, state);
        EXPECT_EQ(again, 0u) << "the second pass did not fit the size the first gave";
        EXPECT_EQ(secondArgs.Consumed(), out.consumed) << "the two passes took different arguments";
    }
    // Once more into a block of the size the capture said it uses, which the tests then look at.
    block.assign(state.used, 0xA5);
    ArrayArgs exactArgs(args.data(), args.size());
    EXPECT_EQ(CaptureFormat(format, exactArgs, block.data(), block.size(), textUnits, state), 0u)
        << "the capture did not fit the size it said it uses";
    out.capture = block;
    return out;
}

// The text formatted from a capture (empty when it was refused), and the worker's verdicts.
struct Replayed {
    std::u16string text;
    bool accepted = false;
    bool overrun = false;
    bool guardIntact = false;
};

Replayed Replay(const uint8_t* capture, size_t bytes, size_t limit)
{
    std::vector<char16_t> buffer(limit + kGuardUnits, kGuard);
    Replayed out;
    out.accepted = FormatCaptured(buffer.data(), limit, capture, bytes, &out.overrun);
    size_t end = limit;
    while (end > 0 && buffer[end - 1] != 0)
        --end;
    EXPECT_GT(end, 0u) << "no terminator within the limit";
    out.text.assign(buffer.data(), end > 0 ? end - 1 : 0);
    out.guardIntact = true;
    for (size_t i = end; i < buffer.size(); ++i)
        out.guardIntact = out.guardIntact && buffer[i] == kGuard;
    return out;
}

// Formats directly and from a capture made in two passes, the first into a block of each size
// from nothing to beyond the whole capture, and expects the same text every time. Returns the
// capture made into a block that held it at once.
Taken ExpectSameText(const char16_t* format, const std::vector<FormatArg>& args, size_t limit = kLogLimit)
{
    const Formatted direct = FormatRun(format, args, limit);
    Taken whole = CaptureInTwo(format, args, limit - 1, 1 << 16);
    EXPECT_GE(whole.consumed, direct.consumed) << "the capture took fewer arguments than the formatter";
    // Every size up to 64, then growing, and each size around the whole capture's.
    std::vector<size_t> firsts;
    for (size_t first = 0; first < whole.capture.size(); first += first < 64 ? 1 : first / 4)
        firsts.push_back(first);
    for (size_t around = whole.capture.size() < 4 ? 0 : whole.capture.size() - 4; around < whole.capture.size() + 4; ++around)
        firsts.push_back(around);
    for (size_t first : firsts) {
        SCOPED_TRACE("first block " + std::to_string(first));
        const Taken taken = CaptureInTwo(format, args, limit - 1, first);
        const Replayed replayed = Replay(taken.capture.data(), taken.capture.size(), limit);
        EXPECT_TRUE(replayed.accepted);
        EXPECT_FALSE(replayed.overrun);
        EXPECT_TRUE(replayed.guardIntact);
        EXPECT_EQ(Show(replayed.text), Show(direct.text));
        if (::testing::Test::HasFailure())
            break;  // one block size tells it
    }
    return whole;
}

std::u16string Fill(size_t n, char16_t c = u'a') { return std::u16string(n, c); }

// Each row gives its text and takes its arguments, directly and from a capture.
void ExpectRowsCaptured(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(Show(row.format));
        ExpectSameText(row.format, row.args);
        const Formatted direct = FormatRun(row.format, row.args);
        EXPECT_EQ(Show(direct.text), Show(row.expected));
        EXPECT_TRUE(direct.text == row.expected);
        EXPECT_EQ(direct.consumed, row.args.size());
    }
}

// Where the text fills up: the capture takes every argument the formatter takes, and at most a
// few more (the formatter's length is known to it only as a lower bound).
struct StopCase {
    const char* name;
    std::u16string format;
    std::vector<FormatArg> args;
    size_t limit;
    size_t formatterTakes;
    size_t captureTakes;
};

TEST(ArgCapture, StopsWhereTheTextIsFullNeverBefore)
{
    const StopCase cases[] = {
        // The formatter goes on into the conversion after a literal that fills the text exactly.
        {"literal fills, then a conversion", Fill(kTextUnits) + u"%d%d", {I(1), I(2)}, kLogLimit, 1, 1},
        {"literal fills, then * width and precision", Fill(kTextUnits) + u"%*.*d%d", {I(5), I(3), I(7), I(8)},
         kLogLimit, 3, 3},
        {"literal overfills", Fill(kLogLimit) + u"%d", {I(1)}, kLogLimit, 0, 0},
        {"small text, literal fills", u"abc%d%d", {I(1), I(2)}, 4, 1, 1},
        {"small text, literal overfills", u"abcd%d", {I(1)}, 4, 0, 0},
        {"a width fills it", u"%2047d%d", {I(1), I(2)}, kLogLimit, 1, 1},
        {"a * width beyond it", u"%*d%d", {I(INT_MAX), I(1), I(2)}, kLogLimit, 2, 2},
        {"a negative * width beyond it", u"%*d%d", {I(-3000), I(1), I(2)}, kLogLimit, 2, 2},
        {"INT_MIN as * width", u"%*d%d", {I(INT_MIN), I(1), I(2)}, kLogLimit, 2, 2},
        {"a %c fills it", u"%c%d", {I(0), I(2)}, 2, 1, 1},
        {"a %% fills it", u"%%%d", {I(2)}, 2, 0, 0},
        {"an I that starts no size prefix fills it", u"%I%d", {I(2)}, 2, 0, 0},
        {"%n writes nothing", u"%n%n%d", {P(1), P(2), I(3)}, 2, 3, 3},
        {"a string fills it", u"%hs%d", {N("x"), I(2)}, 2, 1, 1},
        {"strings fill it", u"%s%s%s%d", {W(u"ab"), W(u"cd"), W(u"ef"), I(2)}, 4, 2, 2},
        // Digits are not counted before they are formatted: the capture takes one more.
        {"a number fills it", u"%d%d", {I(1), I(2)}, 2, 1, 2},
        {"a float fills it", u"%.0f%d", {D(1.0), I(2)}, 2, 1, 2},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Formatted direct = FormatRun(c.format.c_str(), c.args, c.limit);
        EXPECT_EQ(direct.consumed, c.formatterTakes);
        const Taken taken = ExpectSameText(c.format.c_str(), c.args, c.limit);
        EXPECT_EQ(taken.consumed, c.captureTakes);
    }
}

// How much of a string the capture reads and copies: the units the text can show, the length
// beyond them kept to size the padding.
TEST(ArgCapture, RightJustifiedStringWiderThanTheTextCopiesOnlyWhatItShows)
{
    const std::u16string text = Fill(2500, u'w') + u'\0';
    const EndBlock string(text.data(), text.size() * sizeof(char16_t));
    const std::vector<FormatArg> args = {W(string.As<char16_t>())};
    const Taken taken = ExpectSameText(u"%3000s", args);
    const Formatted direct = FormatRun(u"%3000s", args);
    EXPECT_TRUE(direct.text == Fill(500, u' ') + Fill(kTextUnits - 500, u'w'));
    // Head, "%3000s" and its NUL as bytes, then from the end down the length, the units copied and
    // 2047 units (the text's, not the string's) with a byte that may align them.
    ASSERT_LE(taken.capture.size(), kCaptureHeadBytes + 7 + 4 + 4 + 1 + kTextUnits * 2);
    ASSERT_GE(taken.capture.size(), kCaptureHeadBytes + 7 + 4 + 4 + kTextUnits * 2);
    uint32_t length = 0;
    std::memcpy(&length, taken.capture.data() + taken.capture.size() - 4, sizeof length);
    EXPECT_EQ(length, 2500u) << "the whole length, for the padding";
}

// Strings that end exactly where the formatter stops reading them, with no NUL after: the
// capture reads no further than the formatter.
struct ReadCase {
    const char* name;
    const char16_t* format;  // one string conversion, after a %c when `leadingChar`
    bool wide;
    std::string units;       // the string's units (widened when wide), no NUL
    size_t limit;
    bool leadingChar;
};

TEST(ArgCapture, ReadsAStringNoFurtherThanTheFormatter)
{
    const ReadCase cases[] = {
        {"precision", u"%.3hs", false, "abc", kLogLimit, false},
        {"precision, wide", u"%.5s", true, "abcde", kLogLimit, false},
        {"precision 0", u"%.0hs|", false, "", kLogLimit, false},
        {"precision under a wider field", u"%8.2S|", false, "ab", kLogLimit, false},
        {"precision, left-justified", u"%-10.4ls|", true, "wxyz", kLogLimit, false},
        {"precision beyond the text", u"%3000.2500s", true, std::string(2500, 'p'), kLogLimit, false},
        {"the width beyond the room", u"%10hs", false, "0123456789", 8, false},
        {"the room after a literal", u"abc%hs", false, "0123456789ab", 16, false},
        {"the room after a literal, wide", u"abcd%s", true, std::string(kTextUnits - 4, 'r'), kLogLimit, false},
        {"the room after a field of known width", u"%5c%hs", false, "0123456789", 16, true},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const EndBlock block = c.wide ? Units(std::u16string(c.units.begin(), c.units.end())) : Units(c.units);
        std::vector<FormatArg> args;
        if (c.leadingChar)
            args.push_back(I(u'c'));
        args.push_back(c.wide ? W(block.As<char16_t>()) : N(block.As<char>()));
        ExpectSameText(c.format, args, c.limit);
    }
}

TEST(ArgCapture, NullStringsPrintNullFromTheCapture)
{
    const std::vector<Row> rows = {
        {u"%s|%hs|%S|%ls", {W(nullptr), N(nullptr), N(nullptr), W(nullptr)}, u"(null)|(null)|(null)|(null)"},
        {u"%.3s|%8hs|%-8S|", {W(nullptr), N(nullptr), N(nullptr)}, u"(nu|  (null)|(null)  |"},
        {u"%.0s|%*.*s|", {W(nullptr), I(-7), I(2), W(nullptr)}, u"|(n     |"},
    };
    ExpectRowsCaptured(rows);
}

// %Z and %wZ: the record is read once, its buffer as far as its length says; the maximum never.
TEST(ArgCapture, CountedStringsWithNullPartsAndOddLengths)
{
    const EndBlock wide(u"hello", 10);
    const EndBlock narrow("abcd", 4);
    const EndBlock empty("", 0);
    struct Case {
        const char16_t* format;
        CountedString record;
        bool nullRecord;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"[%wZ]", {10, 0xFFFF, wide.Data()}, false, u"[hello]"},
        {u"[%wZ]", {7, 10, wide.Data()}, false, u"[hel]"},      // an odd length: its whole units
        {u"[%wZ]", {1, 10, wide.Data()}, false, u"[]"},
        {u"[%Z]", {3, 4, narrow.Data()}, false, u"[abc]"},
        {u"[%6Z]", {4, 0, narrow.Data()}, false, u"[  abcd]"},
        {u"[%-7wZ]", {4, 0, wide.Data()}, false, u"[he     ]"},
        {u"[%Z]", {0, 0, empty.Data()}, false, u"[]"},
        {u"[%Z]", {4, 4, nullptr}, false, u"[(null)]"},
        {u"[%wZ]", {10, 10, nullptr}, false, u"[(null)]"},
        {u"[%8Z]", {}, true, u"[  (null)]"},
        {u"[%.2wZ]", {10, 10, wide.Data()}, false, u"[hello]"},  // no precision for counted strings
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.format) + " " + Show(c.expected));
        const EndBlock record(&c.record, sizeof c.record);
        const std::vector<FormatArg> args = {Z(c.nullRecord ? nullptr : record.As<CountedString>())};
        ExpectSameText(c.format, args);
        EXPECT_TRUE(FormatRun(c.format, args).text == c.expected);
    }
}

TEST(ArgCapture, StarWidthsAndPrecisionsIncludingNegativeAndIntMin)
{
    const std::vector<Row> rows = {
        {u"[%*d]", {I(-5), I(42)}, u"[42   ]"},
        {u"[%-*d]", {I(-5), I(42)}, u"[42   ]"},
        {u"[%.*d]", {I(-3), I(7)}, u"[7]"},
        {u"[%.*s]", {I(-1), W(u"abc")}, u"[abc]"},
        {u"[%.*s]", {I(INT_MIN), W(u"abc")}, u"[abc]"},
        {u"[%.*hs]", {I(0), N("abc")}, u"[]"},
        {u"[%*.*f]", {I(8), I(2), D(3.14159)}, u"[    3.14]"},
        {u"[%*c]", {I(3), I(u'x')}, u"[  x]"},
        {u"[%*%]", {I(4)}, u"[%]"},
        {u"[%*n]", {I(4), P(0)}, u"[]"},
    };
    ExpectRowsCaptured(rows);
    // INT_MIN as a width: left-justified to INT_MAX, cut at the text.
    const std::vector<FormatArg> widest = {I(INT_MIN), I(1)};
    ExpectSameText(u"%*d", widest);
    EXPECT_TRUE(FormatRun(u"%*d", widest).text == u"1" + Fill(kTextUnits - 1, u' '));
}

TEST(ArgCapture, AnIThatStartsNoSizePrefix)
{
    const std::vector<Row> rows = {
        {u"%I", {}, u"I"},
        {u"%Iq%d", {I(3)}, u"Iq3"},
        {u"%I6x%d", {I(3)}, u"I6x3"},
        {u"%I3d%d", {I(3)}, u"I3d3"},
        {u"%-5I%d", {I(3)}, u"I3"},
        {u"%I64d|%I32d|%Id", {L(-1), I(-2), IPtr(-3)}, u"-1|-2|-3"},
    };
    ExpectRowsCaptured(rows);
    // Cut right after the I: the copy of the format ends there, and still reads as a letter.
    for (size_t limit : {size_t(2), size_t(3), size_t(4)})
        ExpectSameText(u"%I6x%d", {I(3)}, limit);
}

uint32_t HeadUnits(const std::vector<uint8_t>& capture)
{
    uint32_t head = 0;
    std::memcpy(&head, capture.data(), sizeof head);
    return head;
}

// The format is copied as bytes when every unit fits one, else as 16-bit units.
TEST(ArgCapture, FormatCopiedAsBytesOnlyWhenAllUnitsAreLatin1)
{
    struct Case {
        const char16_t* format;
        bool narrow;
    };
    const Case cases[] = {
        {u"plain %d", true},
        {u"caf\u00E9 \u00FF %d", true},
        {u"\u0100 %d", false},
        {u"euro \u20AC %d", false},
        {u"%d \U0001F600", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.format));
        const Taken taken = ExpectSameText(c.format, {I(5)});
        const size_t units = std::u16string(c.format).size();
        EXPECT_EQ((HeadUnits(taken.capture) & kCaptureNarrowFormat) != 0, c.narrow);
        EXPECT_EQ(HeadUnits(taken.capture) & ~kCaptureNarrowFormat, units);
        const size_t formatBytes = (units + 1) * (c.narrow ? 1 : 2);
        EXPECT_EQ(taken.capture.size(), kCaptureHeadBytes + formatBytes + 4);
    }
}

// A call's capture is sized by its text, not by its format: a format far longer than the text
// is copied only as far as the text can reach.
TEST(ArgCapture, LongFormatsStayBoundedByTheText)
{
    for (char16_t unit : {u'x', u'\u20AC'}) {
        SCOPED_TRACE(unit == u'x' ? "bytes" : "16-bit units");
        const std::u16string format = Fill(100000, unit) + u"%d";
        const Taken taken = ExpectSameText(format.c_str(), {I(1)});
        EXPECT_EQ(taken.consumed, 0u);
        const size_t unitBytes = unit == u'x' ? 1 : 2;
        EXPECT_EQ(taken.capture.size(), kCaptureHeadBytes + (kTextUnits + 1) * unitBytes);
        // From a small first block on: a caller never needs a block of the format's size.
        EXPECT_LE(CaptureInTwo(format.c_str(), {I(1)}, kTextUnits, 112).firstPass,
                  kCaptureHeadBytes + (kTextUnits + 1) * 2);
    }
    // The text fills up in the literal after a field: the copy stops there too.
    const std::u16string afterField = u"%10d" + Fill(100000) + u"%d";
    const Taken taken = ExpectSameText(afterField.c_str(), {I(1), I(2)});
    EXPECT_EQ(taken.consumed, 1u);
    EXPECT_LE(taken.capture.size(), kCaptureHeadBytes + 4 + kTextUnits + 1 + 4);
}

// However many strings a format has, their copies together stay within the text's units: each is
// copied no further than the room the text can have left after the fields before it.
TEST(ArgCapture, ManyLongStringsStayBoundedByTheText)
{
    const std::u16string string = Fill(kTextUnits, u'w');
    std::u16string format;
    std::vector<FormatArg> args;
    for (int i = 0; i < 20; ++i) {
        format += u"%s";
        args.push_back(W(string.c_str()));
    }
    const Taken taken = ExpectSameText(format.c_str(), args);
    EXPECT_EQ(taken.consumed, 1u) << "the first string fills the text";
    EXPECT_LE(taken.capture.size(), kCaptureHeadBytes + format.size() + 1 + 4 + 4 + 1 + kTextUnits * 2);
    // A field wider than its string leaves room that the next one fills.
    const Taken halves = ExpectSameText(u"%1500s%s%s", {W(u"x"), W(string.c_str()), W(string.c_str())});
    EXPECT_EQ(halves.consumed, 2u);
    EXPECT_LE(halves.capture.size(), kCaptureHeadBytes + 11 + 2 * (4 + 4 + 1) + 2 + (kTextUnits - 1500) * 2);
}

// %n takes an argument and writes nothing, so the text never fills up: the formatter takes as
// many arguments as the format has %n, and so does the capture. It is bounded by the format.
TEST(ArgCapture, ManyPercentNTakeAsManyArgumentsAsTheFormatter)
{
    constexpr size_t kCount = 5000;
    std::u16string format;
    std::vector<FormatArg> args;
    for (size_t i = 0; i < kCount; ++i) {
        format += u"%n";
        args.push_back(P(i));
    }
    format += u"end";
    const Taken taken = ExpectSameText(format.c_str(), args);
    EXPECT_EQ(taken.consumed, kCount);
    EXPECT_EQ(taken.capture.size(), kCaptureHeadBytes + format.size() + 1 + kCount * sizeof(void*));
}

// The benchmark's call: its capture fits a queue's 112-byte entry with the entry's own head
// (about 26 bytes) and a source of six characters.
TEST(ArgCapture, TheBenchmarkCallFitsASmallEntry)
{
    const char16_t* format = u"Logging int: %d, int: %d, double: %f";
    const std::vector<FormatArg> args = {I(1), I(2), D(3.5)};
    const Taken taken = ExpectSameText(format, args);
    const size_t expected = kCaptureHeadBytes + 37 + 4 + 4 + 8;
    EXPECT_EQ(taken.capture.size(), expected);
    EXPECT_LE(taken.capture.size() + 26 + 7 * sizeof(char16_t), 112u);
    RecordProperty("capture_bytes", static_cast<int>(taken.capture.size()));
}

// Wide strings and wide counted strings are aligned in the capture; a first pass that finds its
// block too small still tells a size the second fits, whatever the format's copy ends up as.
TEST(ArgCapture, SecondPassFitsWhateverTheAlignment)
{
    const EndBlock counted(u"hello", 10);
    const CountedString record{10, 10, counted.Data()};
    const std::u16string cutFormats[] = {
        u"%ls%ls%ls%02047dx",
        u"%ls%ls%ls%2047dxy",
        u"%wZ%ls%wZ%02047dxyz",
        u"%ls%ls%ls%02047d\u20AC",
        u"%ls%ls%ls%2047d" + Fill(300),
    };
    for (const std::u16string& format : cutFormats) {
        SCOPED_TRACE(Show(format));
        std::vector<FormatArg> args;
        for (size_t at = format.find(u'%'); at != std::u16string::npos; at = format.find(u'%', at + 1))
            args.push_back(format[at + 1] == u'w' ? Z(&record) : format[at + 1] == u'l' ? W(u"ab") : I(1));
        ExpectSameText(format.c_str(), args);
    }
}

// The worker's defence: a capture cut short anywhere, or with bytes flipped, is formatted or
// refused, never read outside of.
std::vector<uint8_t> WholeCapture(const char16_t* format, const std::vector<FormatArg>& args)
{
    return CaptureInTwo(format, args, kTextUnits, 1 << 16).capture;
}

struct Defended {
    const char* name;
    std::vector<uint8_t> capture;
};

std::vector<Defended> CapturesToCorrupt(const CountedString& wideRecord, const CountedString& narrowRecord)
{
    return {
        {"narrow format", WholeCapture(u"a%d b%lld c%p d%f e%hs f%s g%Z h%wZ %n", {I(-1), L(1LL << 40), P(0x1234),
                                                                                 D(2.5), N("nn"), W(u"ww"),
                                                                                 Z(&narrowRecord), Z(&wideRecord),
                                                                                 P(0)})},
        {"wide format", WholeCapture(u"\u20AC%s|%*.*s|%wZ|%c", {W(u"\U0001F600x"), I(6), I(2), W(u"abc"),
                                                                Z(&wideRecord), I(0)})},
        {"long strings", WholeCapture(u"%s%hs", {W(u"0123456789012345678901234567890123456789"),
                                               N("0123456789012345678901234567890123456789")})},
        {"nulls", WholeCapture(u"%s%hs%Z%wZ", {W(nullptr), N(nullptr), Z(nullptr), Z(nullptr)})},
    };
}

// Formats from an exact-size copy; the text must end within the limit and leave the guard.
Replayed ExpectDefended(const uint8_t* bytes, size_t count)
{
    const EndBlock block(bytes, count);
    const Replayed replayed = Replay(block.Data(), count, kLogLimit);
    EXPECT_TRUE(replayed.guardIntact);
    if (!replayed.accepted) {
        EXPECT_TRUE(replayed.text.empty());
    }
    return replayed;
}

TEST(FormatCaptured, ACaptureCutShortAnywhereIsNeverReadPast)
{
    const EndBlock wide(u"hello", 10);
    const EndBlock narrow("abcd", 4);
    const CountedString wideRecord{10, 10, wide.Data()}, narrowRecord{4, 4, narrow.Data()};
    for (const Defended& d : CapturesToCorrupt(wideRecord, narrowRecord)) {
        SCOPED_TRACE(d.name);
        const Replayed whole = Replay(d.capture.data(), d.capture.size(), kLogLimit);
        EXPECT_TRUE(whole.accepted);
        EXPECT_FALSE(whole.overrun);
        // The head tells the capture's size: every shorter one is refused.
        for (size_t length = 0; length < d.capture.size(); ++length) {
            SCOPED_TRACE(length);
            EXPECT_FALSE(ExpectDefended(d.capture.data(), length).accepted);
        }
    }
}

TEST(FormatCaptured, FlippedBytesAreNeverReadOutside)
{
    const EndBlock wide(u"hello", 10);
    const EndBlock narrow("abcd", 4);
    const CountedString wideRecord{10, 10, wide.Data()}, narrowRecord{4, 4, narrow.Data()};
    uint32_t state = 0x9E3779B9u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (const Defended& d : CapturesToCorrupt(wideRecord, narrowRecord)) {
        SCOPED_TRACE(d.name);
        for (int round = 0; round < 600; ++round) {
            std::vector<uint8_t> bytes = d.capture;
            const uint32_t flips = 1 + next() % 3;
            for (uint32_t i = 0; i < flips; ++i) {
                const uint32_t r = next();
                // Half of the flips hit the head or the format, where the sizes are.
                const size_t at = (r & 1) ? (r >> 1) % (bytes.size() < 24 ? bytes.size() : 24) : (r >> 1) % bytes.size();
                bytes[at] ^= static_cast<uint8_t>(1u << (r >> 24) % 8);
            }
            ExpectDefended(bytes.data(), bytes.size());
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// Heads that claim more than the capture holds, including sizes whose byte counts wrap on a
// 32-bit target.
TEST(FormatCaptured, HeadsThatClaimTooMuchAreRefused)
{
    struct Head {
        uint32_t units;
        uint32_t argBytes;
    };
    const Head heads[] = {
        {0x7FFFFFFFu, 0},                           // wide: (units + 1) * 2 is 2^32
        {0x7FFFFFFFu | kCaptureNarrowFormat, 0},
        {0xFFFFFFFFu, 0xFFFFFFFFu},
        {0x7FFFFFFEu, 0},
        {2, 0xFFFFFFFFu},
        {2 | kCaptureNarrowFormat, 0xFFFFFFF0u},
        {3, 0},                                     // wide, one unit more than there is
    };
    for (const Head& head : heads) {
        SCOPED_TRACE(head.units);
        uint8_t bytes[kCaptureHeadBytes + 6] = {};
        std::memcpy(bytes, &head, sizeof head);
        bytes[kCaptureHeadBytes] = 'a';
        bytes[kCaptureHeadBytes + 2] = 'b';
        const EndBlock block(bytes, sizeof bytes);
        const Replayed replayed = Replay(block.Data(), sizeof bytes, kLogLimit);
        EXPECT_FALSE(replayed.accepted);
        EXPECT_TRUE(replayed.text.empty());
    }
}

} // namespace
