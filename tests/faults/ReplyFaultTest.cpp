// A service that answers configuration requests with malformed replies: lengths that are too
// small, too large or huge, bodies whose bodyLength lies, replies cut short, and seeded random
// bytes. Each call ends within its bound with a result that the reply justifies, writes nothing
// outside the caller's buffers (and nothing at all unless it succeeds or reports the length it
// needs), and the library goes on serving a healthy service.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <thread>
#include <utility>

#include "FaultTestSupport.h"
#include "GuardedBuffer.h"

namespace tslog::faults {
namespace {

using standin::CStandInService;
using standin::Faults;
using standin::RandomFaults;
using standin::StandInOptions;
using test::CGuardedBuffer;

// The calls use the stand-in's defaults, so a set changes nothing and every get's reply is known:
// level 2 (totalLength 28, bodyLength 16); the directory, 27 characters and a NUL (totalLength
// 80, bodyLength 68); a set's reply has totalLength 24 and bodyLength 12.
constexpr wchar_t kDirectory[] = L"C:\\ProgramData\\Tessara\\Logs";
constexpr uint32_t kStringCapacity = 16;

enum Call { kGetNumber, kGetString, kSetNumber, kSetString, kCalls };
const char* const kCallNames[kCalls] = {"TSLog_GetNumConfig", "TSLog_GetStringConfig", "TSLog_SetNumConfig",
                                        "TSLog_SetStringConfig"};

using Results = std::vector<uint32_t>;
const Results kOk{RESULT_OK};
const Results kBad{RESULT_BAD_DATA};
const Results kNoReply{RESULT_NO_REPLY};
const Results kMore{RESULT_MORE_DATA};
// A body that is not read (too large to take) or not there: which of the two is the library's choice.
const Results kBadOrNoReply{RESULT_BAD_DATA, RESULT_NO_REPLY};

// One call with guarded outputs: checks what it wrote against what it returned.
uint32_t CallAndCheckOutputs(Call call, uint32_t capacity, uint32_t& lengthAfter)
{
    switch (call) {
    case kGetNumber: {
        CGuardedBuffer<int32_t> value(1);
        const uint32_t result = TSLog_GetNumConfig(0, value.Data());
        EXPECT_TRUE(value.GuardsIntact()) << "wrote beyond the value";
        if (result != RESULT_OK) {
            EXPECT_EQ(value.Written(), 0u) << "changed the value on 0x" << std::hex << result;
        }
        return result;
    }
    case kGetString: {
        CGuardedBuffer<wchar_t> buffer(capacity);
        CGuardedBuffer<uint32_t> length(1);
        *length.Data() = capacity;
        const uint32_t result = TSLog_GetStringConfig(2, length.Data(), capacity ? buffer.Data() : nullptr);
        EXPECT_TRUE(buffer.GuardsIntact()) << "wrote outside the buffer of " << capacity;
        EXPECT_TRUE(length.GuardsIntact()) << "wrote beyond the length";
        if (result == RESULT_OK) {
            EXPECT_LE(*length.Data(), capacity) << "reported more units than fit";
            EXPECT_GE(*length.Data(), buffer.Written()) << "wrote beyond the units it reported";
        } else if (result == RESULT_MORE_DATA) {
            // The length it needs, or, when the status is the service's own, the length untouched.
            EXPECT_EQ(buffer.Written(), 0u) << "wrote into a buffer it called too small";
            EXPECT_GE(*length.Data(), capacity);
        } else {
            EXPECT_EQ(buffer.Written(), 0u) << "wrote into the buffer on 0x" << std::hex << result;
            EXPECT_EQ(*length.Data(), capacity) << "stored a length on 0x" << std::hex << result;
        }
        lengthAfter = *length.Data();
        return result;
    }
    case kSetNumber:
        return TSLog_SetNumConfig(0, 2);
    case kSetString:
        return TSLog_SetStringConfig(2, kDirectory);
    case kCalls:
        break;
    }
    return 0;
}

uint32_t TimedCall(Call call, uint32_t capacity, const char* row, uint32_t& lengthAfter)
{
    uint32_t result = 0;
    const double ms = TimeMs([&] { result = CallAndCheckOutputs(call, capacity, lengthAfter); });
    EXPECT_LT(ms, kConfigBoundMs) << kCallNames[call] << " in " << row;
    std::printf("%s: %s 0x%08X after %.0f ms\n", row, kCallNames[call], result, ms);
    return result;
}

struct ReplyFaultCase {
    ReplyFaultCase(const char* name, Faults faults, std::array<Results, kCalls> allowed, uint32_t lengthAfter = 0)
        : name(name), faults(std::move(faults)), allowed(std::move(allowed)), lengthAfter(lengthAfter)
    {
    }
    const char* name;
    Faults faults;
    std::array<Results, kCalls> allowed;  // get number, get string, set number, set string
    uint32_t lengthAfter;                 // non-zero: the string get's *length afterwards
};

Faults Reply(void (*set)(Faults&))
{
    Faults f;
    set(f);
    return f;
}

class ReplyFault : public ::testing::TestWithParam<ReplyFaultCase> {};

// The four calls at once (each waits out at most its own limits), then a healthy round trip.
TEST_P(ReplyFault, EachCallEndsInTimeWithAJustifiedResult)
{
    const ReplyFaultCase& c = GetParam();
    StandInOptions options;
    options.instances = 8;
    CStandInService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    service.SetFaults(c.faults);
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    uint32_t results[kCalls] = {};
    uint32_t lengths[kCalls] = {};
    std::vector<std::thread> calls;
    for (int call = 0; call < kCalls; ++call) {
        calls.emplace_back(
            [&, call] { results[call] = TimedCall(static_cast<Call>(call), kStringCapacity, c.name, lengths[call]); });
    }
    for (std::thread& t : calls)
        t.join();
    for (int call = 0; call < kCalls; ++call) {
        const Results& allowed = c.allowed[call];
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), results[call]), allowed.end())
            << kCallNames[call] << " returned 0x" << std::hex << results[call];
    }
    if (c.lengthAfter) {
        EXPECT_EQ(lengths[kGetString], c.lengthAfter);
    }
    ExpectTerminateWithinBound(c.name);
    ExpectHealthyRoundTrip(service, c.name);
}

std::string CaseName(const ::testing::TestParamInfo<ReplyFaultCase>& info)
{
    std::string name = info.param.name;
    for (char& ch : name)
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

const ReplyFaultCase kLengthCases[] = {
    {"totalLength 0", Reply([](Faults& f) { f.replyTotalLength = 0; }), {kBad, kBad, kBad, kBad}},
    {"totalLength 23", Reply([](Faults& f) { f.replyTotalLength = 23; }), {kBad, kBad, kBad, kBad}},
    // Shorter than what was sent: a get's payload lies beyond the body.
    {"totalLength 24 for every reply", Reply([](Faults& f) { f.replyTotalLength = 24; }), {kBad, kBad, kOk, kOk}},
    // One byte short of a numeric reply, three beyond a set's.
    {"totalLength 27 for every reply", Reply([](Faults& f) { f.replyTotalLength = 27; }),
     {kBad, kBad, kNoReply, kNoReply}},
    {"totalLength beyond the bytes sent", Reply([](Faults& f) { f.replyTotalLength = 200; }),
     {kNoReply, kNoReply, kNoReply, kNoReply}},
    {"totalLength of a 1 MiB body", Reply([](Faults& f) { f.replyTotalLength = (1u << 20) + 12; }),
     {kBadOrNoReply, kBadOrNoReply, kBadOrNoReply, kBadOrNoReply}},
    {"totalLength 0x7FFFFFFF", Reply([](Faults& f) { f.replyTotalLength = 0x7FFFFFFF; }),
     {kBadOrNoReply, kBadOrNoReply, kBadOrNoReply, kBadOrNoReply}},
    {"totalLength 0xFFFFFFFF", Reply([](Faults& f) { f.replyTotalLength = 0xFFFFFFFF; }),
     {kBadOrNoReply, kBadOrNoReply, kBadOrNoReply, kBadOrNoReply}},
};

const ReplyFaultCase kBodyCases[] = {
    // A set's reply is judged by its status alone.
    {"bodyLength 0", Reply([](Faults& f) { f.replyBodyLength = 0; }), {kBad, kBad, kOk, kOk}},
    {"bodyLength 11", Reply([](Faults& f) { f.replyBodyLength = 11; }), {kBad, kBad, kOk, kOk}},
    // (15 - 12) / 2 and (17 - 12) / 2 code units of the directory.
    {"bodyLength 15", Reply([](Faults& f) { f.replyBodyLength = 15; }), {kBad, kOk, kOk, kOk}, 1},
    {"bodyLength 17", Reply([](Faults& f) { f.replyBodyLength = 17; }), {kBad, kOk, kOk, kOk}, 2},
    {"bodyLength 0xFFFFFFFF", Reply([](Faults& f) { f.replyBodyLength = 0xFFFFFFFF; }), {kBad, kBad, kOk, kOk}},
    {"bodyLength 16 without a payload",
     Reply([](Faults& f) {
         f.replyPayload = std::vector<uint8_t>{};
         f.replyBodyLength = 16;
     }),
     {kBad, kBad, kOk, kOk}},
    {"a payload of 64 KiB", Reply([](Faults& f) { f.replyPayload = std::vector<uint8_t>(64 * 1024, 0x41); }),
     {kBad, kMore, kOk, kOk}, 32 * 1024},
    // The service's status is passed on, also where it equals one of the library's own codes:
    // a string get then must not store a length.
    {"status that reads as RESULT_MORE_DATA", Reply([](Faults& f) { f.replyStatus = RESULT_MORE_DATA; }),
     {kMore, kMore, kMore, kMore}, kStringCapacity},
};

const ReplyFaultCase kCutCases[] = {
    {"cut to nothing", Reply([](Faults& f) { f.replyCutAfterBytes = 0; }), {kNoReply, kNoReply, kNoReply, kNoReply}},
    {"cut within the prefix", Reply([](Faults& f) { f.replyCutAfterBytes = 6; }),
     {kNoReply, kNoReply, kNoReply, kNoReply}},
    {"cut after the prefix", Reply([](Faults& f) { f.replyCutAfterBytes = 12; }),
     {kNoReply, kNoReply, kNoReply, kNoReply}},
    {"cut one byte short of a set's reply", Reply([](Faults& f) { f.replyCutAfterBytes = 23; }),
     {kNoReply, kNoReply, kNoReply, kNoReply}},
};

INSTANTIATE_TEST_SUITE_P(ReplyLength, ReplyFault, ::testing::ValuesIn(kLengthCases), CaseName);
INSTANTIATE_TEST_SUITE_P(ReplyBody, ReplyFault, ::testing::ValuesIn(kBodyCases), CaseName);
INSTANTIATE_TEST_SUITE_P(ReplyCut, ReplyFault, ::testing::ValuesIn(kCutCases), CaseName);

// Seeded random bytes in place of every reply, through all four calls and string buffers from
// none to larger than any reply: any result, but each in time and with its outputs as it says.
TEST(RandomReply, EveryCallEndsInTimeAndWritesOnlyWhatItReports)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    Faults faults;
    faults.random = RandomFaults{0x5EED, 0, 0, 64};
    service.SetFaults(faults);
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    const uint32_t capacities[] = {0, 1, 4, 16, 64};
    std::map<uint32_t, int> histogram;
    for (int i = 0; i < 32; ++i) {
        uint32_t length = 0;
        ++histogram[TimedCall(static_cast<Call>(i % kCalls), capacities[i % 5], "random reply", length)];
    }
    for (const auto& entry : histogram)
        std::printf("random reply: 0x%08X x %d\n", entry.first, entry.second);
    EXPECT_GT(histogram.size(), 2u) << "the replies hardly varied";
    ExpectTerminateWithinBound("random replies");
    ExpectHealthyRoundTrip(service, "random replies");
}

} // namespace
} // namespace tslog::faults
