// The requests exactly as they reach the service, byte for byte, and the settings they change.
#include "ConfigSession.h"

#include "SettingsTable.h"

namespace tslog::e2e {
namespace {

using ConfigRequestBytes = ConfigSession;

TEST_F(ConfigRequestBytes, SetNumericIsTwentyFourBytesWithTheValueSigned)
{
    EXPECT_EQ(TSLog_SetNumConfig(0, 4), RESULT_OK);
    EXPECT_EQ(OnlyRequest(), Bytes({0x18, 0, 0, 0, 0x0C, 0, 0, 0, 0x03, 0, 0, 0, 0x0C, 0, 0, 0,  //
                                    0x00, 0, 0, 0, 0x04, 0, 0, 0}));
    EXPECT_EQ(service_.Number(0), 4);

    service_.ClearReceived();
    EXPECT_EQ(TSLog_SetNumConfig(1, -2), standin::kStatusOutOfRange) << "the service's status, unchanged";
    EXPECT_EQ(OnlyRequest(), Bytes({0x18, 0, 0, 0, 0x0C, 0, 0, 0, 0x03, 0, 0, 0, 0x0C, 0, 0, 0,  //
                                    0x01, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(service_.Number(1), 30) << "refused by the service";
}

TEST_F(ConfigRequestBytes, SetStringCarriesTheUtf16CharactersAndOneNul)
{
    // An accented letter and a surrogate pair go as their UTF-16LE code units.
    const std::wstring value = L"D:\\L\u00E9\U0001F600";
    ASSERT_EQ(value.size(), 7u);
    EXPECT_EQ(TSLog_SetStringConfig(2, value.c_str()), RESULT_OK);
    EXPECT_EQ(OnlyRequest(), Bytes({0x24, 0, 0, 0, 0x0C, 0, 0, 0, 0x04, 0, 0, 0, 0x08, 0, 0, 0, 0x02, 0, 0, 0,  //
                                    'D', 0, ':', 0, '\\', 0, 'L', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
    EXPECT_EQ(service_.Text(2), value);
}

TEST_F(ConfigRequestBytes, SetStringOfAnEmptyStringIsTwentyTwoBytes)
{
    EXPECT_EQ(TSLog_SetStringConfig(2, L""), RESULT_OK);
    EXPECT_EQ(OnlyRequest(), Bytes({0x16, 0, 0, 0, 0x0C, 0, 0, 0, 0x04, 0, 0, 0, 0x08, 0, 0, 0, 0x02, 0, 0, 0, 0, 0}));
    EXPECT_EQ(service_.Text(2), L"");
}

TEST_F(ConfigRequestBytes, BothGetsSendTheTwentyByteGetRequest)
{
    int32_t value = 0;
    EXPECT_EQ(TSLog_GetNumConfig(1, &value), RESULT_OK);
    EXPECT_EQ(value, 30);
    EXPECT_EQ(OnlyRequest(), Bytes({0x14, 0, 0, 0, 0x0C, 0, 0, 0, 0x05, 0, 0, 0, 0x08, 0, 0, 0, 0x01, 0, 0, 0}));

    service_.ClearReceived();
    uint32_t length = 0;
    EXPECT_EQ(TSLog_GetStringConfig(3, &length, nullptr), RESULT_MORE_DATA);
    EXPECT_EQ(length, 9u) << "\"3.16.0.0\" and the NUL the stand-in sends";
    EXPECT_EQ(OnlyRequest(), Bytes({0x14, 0, 0, 0, 0x0C, 0, 0, 0, 0x05, 0, 0, 0, 0x08, 0, 0, 0, 0x03, 0, 0, 0}));
}

// Several threads at once, each on a connection of its own, each seeing its own reply.
TEST_F(ConfigRequestBytes, CallsFromSeveralThreadsEachGetTheirOwnReply)
{
    ASSERT_TRUE(service_.Assign(2, L"D:\\Logs"));
    constexpr int kThreads = 6, kRounds = 10;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                if (t % 2 == 0) {
                    int32_t value = 0;
                    if (TSLog_GetNumConfig(1, &value) != RESULT_OK || value != 30)
                        ++wrong;
                } else {
                    wchar_t buffer[16] = {};
                    uint32_t length = 16;
                    if (TSLog_GetStringConfig(2, &length, buffer) != RESULT_OK || std::wstring(buffer) != L"D:\\Logs")
                        ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(service_.RequestCount(), size_t{kThreads * kRounds});
}

} // namespace
} // namespace tslog::e2e
