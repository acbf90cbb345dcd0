// How each call judges a reply: statuses passed through unchanged, malformed lengths, the
// numeric and string payload rules, and the cap on an announced body.
#include "ConfigSession.h"

namespace tslog::e2e {
namespace {

using ConfigReplies = ConfigSession;

constexpr uint32_t kDocumentedBodyCap = 1u << 20;  // TessaraLog.h: 1 MiB

// Also where the status equals one of the library's own codes: the caller gets it as it came.
TEST_F(ConfigReplies, ANonZeroStatusIsTheResultOfEveryCall)
{
    const uint32_t statuses[] = {0x20000003u, 1u, 0xFFFFFFFFu, RESULT_BAD_DATA, RESULT_NOT_INITIALIZED,
                                 RESULT_INVALID_PARAM, RESULT_MORE_DATA, RESULT_CONNECT_FAILED, RESULT_NO_REPLY};
    for (uint32_t status : statuses) {
        Faults faults;
        faults.replyStatus = status;
        service_.SetFaults(faults);
        for (Export e : kAllExports) {
            const Outcome o = Call(e);
            EXPECT_EQ(o.result, status) << NameOf(e) << std::hex << ", status 0x" << status;
            ExpectOutputsUntouched(o, e);
        }
    }
}

// Only status counts in a reply to a set: bodyLength, prefixLength, command and body offset 8
// may hold anything.
TEST_F(ConfigReplies, ASetSucceedsOnStatusZeroWhateverTheRestOfTheReply)
{
    const uint32_t bodyLengths[] = {0, 3, 12, 16, 0xFFFFFFFFu};
    for (uint32_t bodyLength : bodyLengths) {
        std::vector<uint8_t> reply = Reply(24, bodyLength, 0);
        wire::PutU32(reply.data() + 4, 0xDEADBEEF);
        wire::PutU32(reply.data() + 8, 77);
        wire::PutU32(reply.data() + 20, 0xFFFFFFFF);
        service_.SetFaults(Scripted(reply));
        for (Export e : {Export::SetNum, Export::SetString})
            EXPECT_EQ(Call(e).result, RESULT_OK) << NameOf(e) << ", bodyLength " << bodyLength;
    }
}

// Below 24 bytes the reply is malformed and no body is read: the service sends the prefix
// alone, so a call that waited for a body would take 3000 ms and report no reply.
TEST_F(ConfigReplies, ATotalLengthBelowTwentyFourIsBadDataWithoutWaitingForABody)
{
    const uint32_t totals[] = {0, 11, 12, 20, 23};
    for (uint32_t total : totals) {
        service_.SetFaults(Scripted(PrefixOnly(total)));
        for (Export e : kAllExports) {
            const Outcome o = Call(e);
            EXPECT_EQ(o.result, RESULT_BAD_DATA) << NameOf(e) << ", totalLength " << total;
            EXPECT_LT(o.ms, kPromptMs) << NameOf(e) << ", totalLength " << total;
            ExpectOutputsUntouched(o, e);
        }
    }
}

TEST_F(ConfigReplies, ANumericGetNeedsBodyLengthSixteenWithinTheBodyReceived)
{
    const std::vector<uint8_t> value = Bytes({0x39, 0x30, 0, 0});  // 12345
    const struct {
        uint32_t totalLength, bodyLength;
        uint32_t result;
    } rows[] = {
        {28, 16, RESULT_OK},
        {40, 16, RESULT_OK},        // bytes after the value are not looked at
        {24, 16, RESULT_BAD_DATA},  // announces a value that the body does not hold
        {28, 15, RESULT_BAD_DATA},
        {28, 17, RESULT_BAD_DATA},
        {28, 12, RESULT_BAD_DATA},
        {32, 20, RESULT_BAD_DATA},
    };
    for (const auto& row : rows) {
        service_.SetFaults(Scripted(Reply(row.totalLength, row.bodyLength, 0, value)));
        const Outcome o = Call(Export::GetNum);
        EXPECT_EQ(o.result, row.result) << "totalLength " << row.totalLength << ", bodyLength " << row.bodyLength;
        EXPECT_EQ(o.value, row.result == RESULT_OK ? 12345 : kValueGuard)
            << "totalLength " << row.totalLength << ", bodyLength " << row.bodyLength;
    }
    service_.SetFaults(Scripted(Reply(28, 16, 0, Bytes({0xFE, 0xFF, 0xFF, 0xFF}))));
    EXPECT_EQ(Call(Export::GetNum).value, -2) << "the value is signed";
}

// n = (bodyLength - 12) / 2 code units from body offset 12, within the body received.
TEST_F(ConfigReplies, AStringGetTakesItsLengthFromBodyLengthWithinTheBodyReceived)
{
    const std::vector<uint8_t> payload = Utf16(L"abcdefgh");
    const struct {
        uint32_t totalLength, bodyLength;
        uint32_t result;
        std::wstring text;  // with RESULT_OK
    } rows[] = {
        {29, 17, RESULT_OK, L"ab"},  // the odd byte is dropped
        {40, 17, RESULT_OK, L"ab"},
        {40, 28, RESULT_OK, L"abcdefgh"},
        {24, 12, RESULT_OK, L""},
        {24, 11, RESULT_BAD_DATA, L""},
        {28, 0, RESULT_BAD_DATA, L""},
        {28, 17, RESULT_BAD_DATA, L""},  // one byte more than the body holds
        {24, 0xFFFFFFFFu, RESULT_BAD_DATA, L""},
    };
    for (const auto& row : rows) {
        service_.SetFaults(Scripted(Reply(row.totalLength, row.bodyLength, 0, payload)));
        const Outcome o = Call(Export::GetString);
        const std::string what = "totalLength " + std::to_string(row.totalLength) + ", bodyLength " +
                                 std::to_string(row.bodyLength);
        EXPECT_EQ(o.result, row.result) << what;
        if (row.result == RESULT_OK) {
            EXPECT_EQ(o.buffer, row.text + std::wstring(kLengthGuard - row.text.size(), kBufferGuard)) << what;
            EXPECT_EQ(o.length, row.text.size()) << what << ": the units copied";
        } else {
            ExpectOutputsUntouched(o, Export::GetString);
        }
    }
}

// A body up to the cap is read whole; one announced beyond it is refused at once, before any of
// it has come (the service sends the prefix alone).
TEST_F(ConfigReplies, AnAnnouncedBodyAboveTheCapIsBadDataAtOnce)
{
    const uint32_t cap = kDocumentedBodyCap;
    std::vector<uint8_t> whole = Reply(12 + cap, cap, 0, std::vector<uint8_t>(cap - 12, 'a'));
    service_.SetFaults(Scripted(whole));
    uint32_t length = 0;
    EXPECT_EQ(TSLog_GetStringConfig(2, &length, nullptr), RESULT_MORE_DATA);
    EXPECT_EQ(length, (cap - 12) / 2);

    for (uint32_t total : {12 + cap + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        service_.SetFaults(Scripted(PrefixOnly(total)));
        for (Export e : kAllExports) {
            const Outcome o = Call(e);
            EXPECT_EQ(o.result, RESULT_BAD_DATA) << NameOf(e) << ", totalLength " << total;
            EXPECT_LT(o.ms, kPromptMs) << NameOf(e) << ", totalLength " << total;
        }
    }
}

} // namespace
} // namespace tslog::e2e
