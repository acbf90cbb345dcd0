// The configuration and version exports with arguments at their edges: every identifier a call
// accepts and the first ones it refuses, null outputs, and buffers that are absent, tiny, exact
// or claimed larger than they are. Every output lies between guard zones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CStandInService.h"
#include "GuardedBuffer.h"
#include "PageEndBlock.h"
#include "TessaraLog.h"

namespace tslog {
namespace {

using standin::CStandInService;
using test::CGuardedBuffer;
using test::CPageEndBlock;

enum Call { kSetNumber, kSetString, kGetNumber, kGetString };

struct IdentifierCase {
    Call call;
    const char* name;
    uint32_t command;   // the request the call sends
    uint32_t lastId;    // ids from firstId to lastId are accepted
    uint32_t firstId;
};

const IdentifierCase kCalls[] = {
    {kSetNumber, "TSLog_SetNumConfig", 3, 1, 0},
    {kSetString, "TSLog_SetStringConfig", 4, 2, 2},
    {kGetNumber, "TSLog_GetNumConfig", 5, 3, 0},
    {kGetString, "TSLog_GetStringConfig", 5, 3, 0},
};
const uint32_t kIdentifiers[] = {0, 1, 2, 3, 4, 0xFFFFFFFF};

// One call with guarded outputs, which it may write only on success (or, for a string, when it
// reports the length it needs); the outputs' guards must hold whatever it returns.
uint32_t CallWithId(Call call, uint32_t id)
{
    CGuardedBuffer<int32_t> value(1);
    CGuardedBuffer<wchar_t> text(64);
    CGuardedBuffer<uint32_t> length(1);
    *length.Data() = 64;
    uint32_t result = 0;
    switch (call) {
    case kSetNumber: result = TSLog_SetNumConfig(id, 2); break;
    case kSetString: result = TSLog_SetStringConfig(id, L"D:\\Edge"); break;
    case kGetNumber: result = TSLog_GetNumConfig(id, value.Data()); break;
    case kGetString: result = TSLog_GetStringConfig(id, length.Data(), text.Data()); break;
    }
    EXPECT_TRUE(value.GuardsIntact() && text.GuardsIntact() && length.GuardsIntact());
    if (result != RESULT_OK) {
        EXPECT_EQ(value.Written(), 0u);
        EXPECT_EQ(text.Written(), 0u);
    }
    if (call == kGetString && result == RESULT_OK) {
        EXPECT_EQ(*length.Data(), text.Written()) << "the units copied";
    } else if (result != RESULT_MORE_DATA) {
        EXPECT_EQ(*length.Data(), 64u);
    }
    return result;
}

class ConfigArguments : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(service_.Start(&error)) << error;
    }
    void TearDown() override
    {
        if (initialized_)
            TSLog_Terminate();
    }
    void Initialize()
    {
        ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
        initialized_ = true;
    }

    CStandInService service_;
    bool initialized_ = false;
};

TEST_F(ConfigArguments, IdentifiersAtTheEdgesOfEachCall)
{
    for (const IdentifierCase& c : kCalls) {
        for (uint32_t id : kIdentifiers) {
            SCOPED_TRACE(std::string(c.name) + " before TSLog_Initialize, id " + std::to_string(id));
            EXPECT_EQ(CallWithId(c.call, id), RESULT_NOT_INITIALIZED);
        }
    }
    EXPECT_EQ(service_.RequestCount(), 0u);

    Initialize();
    for (const IdentifierCase& c : kCalls) {
        for (uint32_t id : kIdentifiers) {
            SCOPED_TRACE(std::string(c.name) + ", id " + std::to_string(id));
            const size_t before = service_.RequestCount();
            const uint32_t result = CallWithId(c.call, id);
            const bool accepted = id >= c.firstId && id <= c.lastId;
            if (!accepted) {
                EXPECT_EQ(result, RESULT_INVALID_PARAM);
                EXPECT_EQ(service_.RequestCount(), before) << "a refused identifier was sent";
                continue;
            }
            EXPECT_NE(result, RESULT_INVALID_PARAM);
            ASSERT_EQ(service_.RequestCount(), before + 1);
            const standin::ReceivedRequest request = service_.Requests().back();
            EXPECT_EQ(request.command, c.command);
            EXPECT_EQ(request.id, id);
        }
    }
}

TEST_F(ConfigArguments, NullOutputsAreRefusedBeforeAnythingIsSent)
{
    for (bool initialized : {false, true}) {
        if (initialized)
            Initialize();
        for (uint32_t id : kIdentifiers) {
            SCOPED_TRACE((initialized ? "initialized, id " : "not initialized, id ") + std::to_string(id));
            EXPECT_EQ(TSLog_GetNumConfig(id, nullptr), RESULT_INVALID_PARAM);
            CGuardedBuffer<wchar_t> text(64);
            EXPECT_EQ(TSLog_GetStringConfig(id, nullptr, text.Data()), RESULT_INVALID_PARAM);
            EXPECT_EQ(text.Written(), 0u);
            EXPECT_TRUE(text.GuardsIntact());
        }
    }
    // Left to the library: a null string is refused like a bad identifier, and nothing is sent.
    EXPECT_EQ(TSLog_SetStringConfig(2, nullptr), RESULT_INVALID_PARAM);
    EXPECT_EQ(service_.RequestCount(), 0u);
}

struct StringBufferCase {
    const char* name;
    bool withBuffer;
    uint32_t realUnits;     // the buffer's true size
    uint32_t claimedUnits;  // *length on the way in
    uint32_t result;
};

// The directory has 27 characters and the stand-in sends its NUL too: n = 28.
constexpr wchar_t kDirectory[] = L"C:\\ProgramData\\Tessara\\Logs";
constexpr uint32_t kNeeded = 28;

TEST_F(ConfigArguments, StringBuffersAbsentTinyExactAndClaimedLarger)
{
    const StringBufferCase cases[] = {
        {"no buffer, length 0", false, 0, 0, RESULT_MORE_DATA},
        {"no buffer, length 0xFFFFFFFF", false, 0, 0xFFFFFFFF, RESULT_MORE_DATA},
        {"a buffer of 0", true, 0, 0, RESULT_MORE_DATA},
        {"a buffer of 1", true, 1, 1, RESULT_MORE_DATA},
        {"one unit short", true, kNeeded - 1, kNeeded - 1, RESULT_MORE_DATA},
        {"exact", true, kNeeded, kNeeded, RESULT_OK},
        {"one unit more", true, kNeeded + 1, kNeeded + 1, RESULT_OK},
        {"exact, claimed 0xFFFFFFFF", true, kNeeded, 0xFFFFFFFF, RESULT_OK},
        {"exact, claimed 0x80000000", true, kNeeded, 0x80000000, RESULT_OK},
    };
    Initialize();
    for (const StringBufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        CGuardedBuffer<wchar_t> text(c.realUnits);
        uint32_t length = c.claimedUnits;
        EXPECT_EQ(TSLog_GetStringConfig(2, &length, c.withBuffer ? text.Data() : nullptr), c.result);
        EXPECT_TRUE(text.GuardsIntact()) << "wrote outside the buffer";
        if (c.result == RESULT_MORE_DATA) {
            EXPECT_EQ(length, kNeeded);
            EXPECT_EQ(text.Written(), 0u);
        } else {
            EXPECT_EQ(length, kNeeded) << "the units copied, whatever was claimed";
            EXPECT_EQ(text.Written(), kNeeded) << "the n code units, no more";
            const std::vector<wchar_t> got = text.Contents(kNeeded);
            EXPECT_EQ(std::wstring(got.begin(), got.end()), std::wstring(kDirectory, kNeeded));
        }
    }
}

// Strings from empty to 64 KiB go out whole and come back whole (the stand-in adds the NUL).
TEST_F(ConfigArguments, StringsFromEmptyTo64KiBTravelWhole)
{
    Initialize();
    for (size_t units : {size_t{0}, size_t{1}, size_t{65536}}) {
        SCOPED_TRACE(std::to_string(units) + " units");
        const std::wstring value(units, L'q');
        ASSERT_EQ(TSLog_SetStringConfig(2, value.c_str()), RESULT_OK);
        EXPECT_EQ(service_.Text(2), value);
        EXPECT_EQ(service_.Requests().back().raw.size(), 22 + 2 * units);
        uint32_t length = 0;
        ASSERT_EQ(TSLog_GetStringConfig(2, &length, nullptr), RESULT_MORE_DATA);
        ASSERT_EQ(length, units + 1);
        CGuardedBuffer<wchar_t> text(length);
        ASSERT_EQ(TSLog_GetStringConfig(2, &length, text.Data()), RESULT_OK);
        EXPECT_TRUE(text.GuardsIntact());
        const std::vector<wchar_t> got = text.Contents(length);
        EXPECT_EQ(std::wstring(got.begin(), got.end()), value + L'\0');
    }
}

// One limit for both directions: the longest string a set accepts is the longest a get can read
// back within the 1 MiB reply limit (the body's 12 bytes, the characters and the NUL); one more
// character is refused before anything is sent, and the caller's string is not read beyond it.
TEST_F(ConfigArguments, TheLongestStringSetIsReadBackAndOneMoreIsRefusedUnsent)
{
    constexpr size_t kLongest = 524281;
    static_assert(12 + 2 * (kLongest + 1) == (1u << 20), "exactly the reply limit");
    Initialize();
    const std::wstring longest(kLongest, L'L');
    ASSERT_EQ(TSLog_SetStringConfig(2, longest.c_str()), RESULT_OK);
    EXPECT_EQ(service_.Text(2), longest);
    uint32_t length = 0;
    ASSERT_EQ(TSLog_GetStringConfig(2, &length, nullptr), RESULT_MORE_DATA);
    ASSERT_EQ(length, kLongest + 1);
    std::vector<wchar_t> text(length);
    ASSERT_EQ(TSLog_GetStringConfig(2, &length, text.data()), RESULT_OK) << "read back whole";
    EXPECT_EQ(std::wstring(text.data(), kLongest), longest);

    const size_t before = service_.RequestCount();
    // No terminator at all: the characters end where an inaccessible page begins, so a call that
    // looked for the end beyond the limit's next character would fault.
    const std::wstring oneMore(kLongest + 1, L'T');
    CPageEndBlock unterminated(oneMore.data(), oneMore.size() * sizeof(wchar_t));
    ASSERT_TRUE(unterminated.Valid());
    EXPECT_EQ(TSLog_SetStringConfig(2, unterminated.As<wchar_t>()), RESULT_BAD_DATA);
    EXPECT_EQ(service_.RequestCount(), before) << "nothing is sent";
    EXPECT_EQ(service_.Text(2), longest);
}

struct VersionCase {
    const char* name;
    bool withBuffer;
    uint32_t realUnits;
    uint32_t capacity;
    uint32_t result;
};

TEST(VersionArguments, NullTinyExactAndClaimedLargerBuffers)
{
    const VersionCase cases[] = {
        {"null, 0", false, 0, 0, RESULT_BAD_DATA},
        {"null, 9", false, 0, 9, RESULT_BAD_DATA},
        {"null, 0xFFFFFFFF", false, 0, 0xFFFFFFFF, RESULT_BAD_DATA},
        {"0 units", true, 0, 0, RESULT_BAD_DATA},
        {"1 unit", true, 1, 1, RESULT_BAD_DATA},
        {"8 units", true, 8, 8, RESULT_BAD_DATA},
        {"9 units", true, 9, 9, RESULT_OK},
        {"10 units", true, 10, 10, RESULT_OK},
        {"9 units claimed 0xFFFFFFFF", true, 9, 0xFFFFFFFF, RESULT_OK},
        {"9 units claimed 0x80000000", true, 9, 0x80000000, RESULT_OK},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        CGuardedBuffer<wchar_t> buffer(c.realUnits);
        EXPECT_EQ(NVX_GetVersion(c.withBuffer ? buffer.Data() : nullptr, c.capacity), c.result);
        EXPECT_TRUE(buffer.GuardsIntact()) << "wrote outside the buffer";
        if (c.result == RESULT_OK) {
            const std::vector<wchar_t> got = buffer.Contents(9);
            EXPECT_EQ(std::wstring(got.begin(), got.end()), std::wstring(L"3.16.0.0", 9));
            EXPECT_EQ(buffer.Written(), 9u);
        } else {
            EXPECT_EQ(buffer.Written(), 0u) << "wrote into a buffer it refused";
        }
    }
}

} // namespace
} // namespace tslog
