#include "core/wire/WireMessages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "TessaraLog.h"

using namespace tslog::wire;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(LogRecordHeader, GoldenBytes)
{
    LogRecordFields f;
    f.command = CMD_LOG_DATA;
    f.timestamp = 0x01DB2C3D4E5F6071ull;
    f.processId = 0x1234;
    f.threadId = 0xABCDEF01;
    f.sourceBytes = 12;
    f.textBytes = 4094;
    f.dataBytes = 0x10000;
    Bytes out(48, 0xCC);
    EncodeLogRecordHeader(f, out.data());
    const Bytes expected = Cat({U32(48), U32(12), U32(2), U32(36), U32(0x4E5F6071), U32(0x01DB2C3D),
                                U32(0x1234), U32(0xABCDEF01), U32(12), U32(4094), U32(0x10000), U32(0x10000)});
    EXPECT_EQ(out, expected);

    const LogRecordFields back = DecodeLogRecordHeader(out.data());
    EXPECT_EQ(back.command, f.command);
    EXPECT_EQ(back.timestamp, f.timestamp);
    EXPECT_EQ(back.threadId, f.threadId);
    EXPECT_EQ(back.dataBytes, f.dataBytes);
}

TEST(Requests, SetNumGoldenBytes)
{
    Bytes out(24, 0xCC);
    EncodeSetNumRequest(1, -2, out.data());
    EXPECT_EQ(out, Cat({U32(24), U32(12), U32(3), U32(12), U32(1), U32(0xFFFFFFFE)}));
}

TEST(Requests, GetGoldenBytes)
{
    Bytes out(20, 0xCC);
    EncodeGetRequest(3, out.data());
    EXPECT_EQ(out, Cat({U32(20), U32(12), U32(5), U32(8), U32(3)}));
}

TEST(Requests, SetStringGoldenBytes)
{
    const char16_t text[] = u"Ab\u00e9";
    uint32_t total = 0;
    ASSERT_TRUE(SetStringRequestBytes(3, total));
    EXPECT_EQ(total, 28u);
    Bytes out(total, 0xCC);
    EncodeSetStringRequest(2, text, 3, out.data());
    EXPECT_EQ(out, Cat({U32(28), U32(12), U32(4), U32(8), U32(2), {'A', 0, 'b', 0, 0xE9, 0, 0, 0}}));
}

TEST(Requests, EmptySetStringIs22BytesEndingInOneNul)
{
    uint32_t total = 0;
    ASSERT_TRUE(SetStringRequestBytes(0, total));
    ASSERT_EQ(total, 22u);
    Bytes out(total, 0xCC);
    EncodeSetStringRequest(2, u"", 0, out.data());
    EXPECT_EQ(out, Cat({U32(22), U32(12), U32(4), U32(8), U32(2), {0, 0}}));
}

TEST(Requests, SetStringTooLongForTheLengthFieldIsRefused)
{
    uint32_t total = 7;
    const uint64_t largest = (UINT32_MAX - 22ull) / 2;
    EXPECT_TRUE(SetStringRequestBytes(largest, total));
    EXPECT_EQ(total, 22 + 2 * largest);
    EXPECT_FALSE(SetStringRequestBytes(largest + 1, total));
    EXPECT_FALSE(SetStringRequestBytes(UINT64_MAX / 2, total));
}

TEST(ReplyPrefix, BelowTwentyFourIsMalformed)
{
    for (uint32_t total : {0u, 11u, 12u, 20u, 23u})
        EXPECT_FALSE(ReplyHasValidLength(total)) << total;
    for (uint32_t total : {24u, 28u, UINT32_MAX})
        EXPECT_TRUE(ReplyHasValidLength(total)) << total;
    const Bytes prefix = Cat({U32(0x01020304), U32(99), U32(99)});
    EXPECT_EQ(ReplyTotalLength(prefix.data()), 0x01020304u);
}

TEST(ReplyBody, StatusIsReadWhateverElseItHolds)
{
    const Bytes body = Cat({U32(0xDEAD), U32(0), U32(0xBEEF)});
    EXPECT_EQ(ReplyStatus(body.data()), RESULT_OK);
    const Bytes failing = Cat({U32(0), U32(RESULT_NOT_INITIALIZED), U32(0)});
    EXPECT_EQ(ReplyStatus(failing.data()), RESULT_NOT_INITIALIZED);
}

struct NumericCase {
    uint32_t bodyLength;
    size_t bodySize;
    uint32_t expected;
};

TEST(ReplyBody, NumericPayload)
{
    const NumericCase cases[] = {
        {16, 16, RESULT_OK},
        {16, 20, RESULT_OK},
        {16, 12, RESULT_BAD_DATA},  // totalLength 24: no room for the value
        {12, 16, RESULT_BAD_DATA},
        {17, 20, RESULT_BAD_DATA},
        {0, 16, RESULT_BAD_DATA},
    };
    for (const NumericCase& c : cases) {
        Bytes body = Cat({U32(c.bodyLength), U32(0), U32(0), U32(0xFFFFFF85)});
        body.resize(c.bodySize);
        int32_t value = 7;
        EXPECT_EQ(JudgeNumericReply(body.data(), body.size(), value), c.expected) << c.bodyLength << "/" << c.bodySize;
        EXPECT_EQ(value, c.expected == RESULT_OK ? -123 : 7);
    }
}

struct StringCase {
    uint32_t bodyLength;
    size_t bodySize;
    uint32_t expected;
    uint32_t units;
};

TEST(ReplyBody, StringPayload)
{
    const StringCase cases[] = {
        {12, 12, RESULT_OK, 0},
        {17, 17, RESULT_OK, 2},   // an odd byte is dropped
        {17, 24, RESULT_OK, 2},
        {18, 18, RESULT_OK, 3},
        {11, 24, RESULT_BAD_DATA, 0},
        {19, 18, RESULT_BAD_DATA, 0},
    };
    for (const StringCase& c : cases) {
        Bytes body = Cat({U32(c.bodyLength), U32(0), U32(0), {'x', 0, 'y', 0, 'z', 0, 'w', 0, 'v', 0, 'u', 0}});
        body.resize(c.bodySize);
        const uint8_t* payload = nullptr;
        uint32_t units = 99;
        ASSERT_EQ(JudgeStringReply(body.data(), body.size(), payload, units), c.expected) << c.bodyLength;
        if (c.expected == RESULT_OK) {
            EXPECT_EQ(units, c.units);
            EXPECT_EQ(payload, body.data() + 12);
        }
    }
}

} // namespace
