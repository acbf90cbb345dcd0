// The request and reply blocks of every path through a configuration call, seen through the test
// heap: the request is freed before the reply body is asked for, a body above the cap is never
// asked for, a block that cannot be had ends the call with a result, and nothing is left behind.
// Runs the calls' bodies on a library state of its own, against the stand-in over the real pipe.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CStandInService.h"
#include "TessaraLog.h"
#include "TestConfigHeap.h"
#include "core/wire/LittleEndian.h"
#include "config/ConfigCalls.h"
#include "config/ConfigRequest.h"

namespace tslog {
namespace {

using standin::CStandInService;
using standin::Faults;
using testheap::Allocation;

std::vector<uint8_t> Prefix(uint32_t totalLength)
{
    std::vector<uint8_t> bytes(12, 0);
    wire::PutU32(bytes.data(), totalLength);
    wire::PutU32(bytes.data() + 4, 12);
    wire::PutU32(bytes.data() + 8, 5);
    return bytes;
}

Faults ScriptedReply(std::vector<uint8_t> bytes)
{
    Faults faults;
    faults.replyScript.push_back({0, std::move(bytes)});
    return faults;
}

class ConfigBlocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service_.Start());
        state_.initCount = 1;  // the calls only read the count: no output is needed
        testheap::Reset();
    }

    void TearDown() override { EXPECT_EQ(testheap::LiveBlocks(), 0u) << "a block was left behind"; }

    // The sizes asked for, in order, with a '!' for each refused one.
    static std::string Sizes()
    {
        std::string out;
        for (const Allocation& a : testheap::Allocations())
            out += (out.empty() ? "" : " ") + std::to_string(a.bytes) + (a.granted ? "" : "!");
        return out;
    }

    LibraryState state_;
    CStandInService service_;
};

TEST_F(ConfigBlocks, EveryPathFreesItsBlocksAndAsksForTheBodyOnlyOnceTheRequestIsGone)
{
    int32_t value = 0;
    uint32_t length = 0;
    const struct {
        const char* what;
        std::function<void(CStandInService&)> arrange;
        std::function<uint32_t()> call;
        uint32_t result;
        std::string sizes;
        bool connects = true;
    } rows[] = {
        {"numeric get", nullptr, [&] { return GetNumConfig(state_, 0, &value); }, RESULT_OK, "20 16"},
        {"string get", nullptr, [&] { return GetStringConfig(state_, 3, &length, nullptr); }, RESULT_MORE_DATA,
         "20 30"},
        {"numeric set", nullptr, [&] { return SetNumConfig(state_, 0, 1); }, RESULT_OK, "24 12"},
        {"string set", nullptr, [&] { return SetStringConfig(state_, 2, L"ab"); }, RESULT_OK, "26 12"},
        {"status", [](CStandInService& s) {
             Faults f;
             f.replyStatus = 0x20000001;
             s.SetFaults(f);
         },
         [&] { return GetNumConfig(state_, 0, &value); }, 0x20000001u, "20 16"},
        {"totalLength 23", [](CStandInService& s) { s.SetFaults(ScriptedReply(Prefix(23))); },
         [&] { return GetNumConfig(state_, 0, &value); }, RESULT_BAD_DATA, "20"},
        {"body above the cap", [](CStandInService& s) { s.SetFaults(ScriptedReply(Prefix(12 + (1u << 20) + 1))); },
         [&] { return GetStringConfig(state_, 2, &length, nullptr); }, RESULT_BAD_DATA, "20"},
        {"no memory for the body", [](CStandInService&) { testheap::RefuseNth(2); },
         [&] { return GetNumConfig(state_, 0, &value); }, RESULT_NO_REPLY, "20 16!"},
        {"no memory for the request", [](CStandInService&) { testheap::RefuseNth(1); },
         [&] { return SetStringConfig(state_, 2, L"ab"); }, RESULT_CONNECT_FAILED, "26!", false},
        {"service down", [](CStandInService& s) { s.SetState(standin::ServiceState::Down); },
         [&] { return GetNumConfig(state_, 0, &value); }, RESULT_CONNECT_FAILED, "20", false},
        {"refused before the exchange", nullptr, [&] { return GetNumConfig(state_, 4, &value); },
         RESULT_INVALID_PARAM, "", false},
    };
    for (const auto& row : rows) {
        service_.ClearFaults();
        service_.SetState(standin::ServiceState::Up);
        service_.ClearReceived();
        testheap::Reset();
        if (row.arrange)
            row.arrange(service_);
        EXPECT_EQ(row.call(), row.result) << row.what;
        EXPECT_EQ(Sizes(), row.sizes) << row.what;
        const std::vector<Allocation> log = testheap::Allocations();
        for (const Allocation& a : log)
            EXPECT_EQ(a.liveBefore, 0u) << row.what << ": the request was still held";
        EXPECT_EQ(testheap::LiveBlocks(), 0u) << row.what;
        EXPECT_EQ(service_.ConnectionCount() != 0, row.connects) << row.what;
    }
}

// A body allocated and then not filled within its limit is freed too.
TEST_F(ConfigBlocks, ABodyThatDoesNotArriveIsFreed)
{
    std::vector<uint8_t> partial = Prefix(28);
    partial.insert(partial.end(), {16, 0, 0, 0});
    service_.SetFaults(ScriptedReply(partial));
    int32_t value = 0;
    EXPECT_EQ(GetNumConfig(state_, 0, &value), RESULT_NO_REPLY);
    EXPECT_EQ(Sizes(), "20 16");
}

// 22 + 2n bytes must fit the 32-bit totalLength. The count is checked before the characters are
// read, so a short string stands in for the long one.
TEST_F(ConfigBlocks, AStringTooLongForTheRequestIsRefusedWithoutAllocating)
{
    testheap::RefuseAbove(1u << 20);
    const wchar_t text[] = L"ab";
    ConfigRequest request;
    EXPECT_EQ(MakeSetStringRequest(2, text, 0x7FFFFFF5u, request), RESULT_BAD_DATA) << "22 + 2n = 2^32";
    EXPECT_EQ(Sizes(), "");
    EXPECT_EQ(MakeSetStringRequest(2, text, 0x7FFFFFF4u, request), RESULT_CONNECT_FAILED)
        << "the largest that fits is asked for, and refused here";
    EXPECT_EQ(Sizes(), "4294967294!");
    EXPECT_FALSE(request.bytes);
}

} // namespace
} // namespace tslog
