// The order of records across connections, with one, two and eight pipe instances: every record
// of every thread arrives once, whole, each thread's in the order it made them, one connection per
// record and none left empty.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CStandInService.h"
#include "TessaraLog.h"
#include "core/wire/LittleEndian.h"
#include "core/wire/WireMessages.h"

namespace tslog::e2e {
namespace {

using standin::CStandInService;
using standin::DecodedRecord;

constexpr int kThreads = 4;
constexpr int kPerThread = 500;  // 2 000 in all: below the queue's capacity, so none is dropped
constexpr uint32_t kArrivalMs = 60000;

class LogOrder : public ::testing::TestWithParam<uint32_t> {};

TEST_P(LogOrder, FourThreadsRecordsArriveOnceWholeAndInEachThreadsOrder)
{
    standin::StandInOptions options;
    options.instances = GetParam();
    CStandInService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);

    std::atomic<bool> go{false};
    DWORD ids[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ids[t] = GetCurrentThreadId();
            while (!go.load())
                std::this_thread::yield();
            for (int n = 0; n < kPerThread; ++n)
                TSLog_LogData(L"order", sizeof n, &n, L"thread %d record %d", t, n);
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    TSLog_Log(L"end", L"last");
    const bool arrived = service.WaitForRecords(kThreads * kPerThread + 1, kArrivalMs);
    EXPECT_EQ(TSLog_Terminate(), RESULT_OK);
    ASSERT_TRUE(arrived) << service.RecordCount() << " records arrived";

    std::vector<DecodedRecord> records = service.Records();
    ASSERT_EQ(records.size(), static_cast<size_t>(kThreads * kPerThread + 1));
    EXPECT_EQ(records.back().text, L"last") << "a record arrived after the one logged after it";
    records.pop_back();
    std::map<DWORD, int> threadOf;
    for (int t = 0; t < kThreads; ++t)
        threadOf[ids[t]] = t;
    int next[kThreads] = {};
    for (const DecodedRecord& record : records) {
        const auto found = threadOf.find(record.threadId);
        ASSERT_NE(found, threadOf.end()) << "a record from an unknown thread";
        const int t = found->second;
        ASSERT_EQ(record.text, L"thread " + std::to_wstring(t) + L" record " + std::to_wstring(next[t]));
        ASSERT_EQ(record.data, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&next[t]),
                                                    reinterpret_cast<const uint8_t*>(&next[t]) + sizeof(int)));
        ASSERT_EQ(record.raw.size(), wire::kLogHeaderBytes + 2 * 5 + record.text.size() * 2 + sizeof(int));
        ++next[t];
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kPerThread) << "thread " << t;
    EXPECT_EQ(service.ConnectionCount(), records.size() + 1) << "a connection carried no record, or two";
    EXPECT_EQ(service.IncidentCount(), 0u);
    service.Stop();
}

INSTANTIATE_TEST_SUITE_P(LogOrder, LogOrder, ::testing::Values(1u, 2u, 8u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return std::to_string(info.param) + "Instances";
                         });

} // namespace
} // namespace tslog::e2e
