// Several threads logging at once: every record of every thread arrives, whole, and each thread's
// records in the order it made them.
#include "LoggingSession.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <map>
#include <thread>

namespace tslog::e2e {
namespace {

using LogThreads = LoggingSession;

TEST_F(LogThreads, EachThreadsRecordsArriveCompleteAndInOrder)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;  // 1 600 in all: below the queue's capacity, so none is dropped
    Initialize();
    std::atomic<bool> go{false};
    DWORD ids[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ids[t] = GetCurrentThreadId();
            while (!go.load())
                std::this_thread::yield();
            for (int n = 0; n < kPerThread; ++n)
                TSLog_LogData(L"thread", sizeof n, &n, L"thread %d record %d %s", t, n, L"of a burst");
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();

    const std::vector<DecodedRecord> records = RecordsBeforeMarker(kThreads * kPerThread);
    std::map<DWORD, int> threadOf;
    for (int t = 0; t < kThreads; ++t)
        threadOf[ids[t]] = t;
    int next[kThreads] = {};
    for (const DecodedRecord& record : records) {
        const auto found = threadOf.find(record.threadId);
        ASSERT_NE(found, threadOf.end()) << "a record from an unknown thread";
        const int t = found->second;
        ASSERT_EQ(record.text, L"thread " + std::to_wstring(t) + L" record " + std::to_wstring(next[t]) + L" of a burst");
        ASSERT_EQ(record.data, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&next[t]),
                                                    reinterpret_cast<const uint8_t*>(&next[t]) + sizeof(int)));
        ASSERT_EQ(record.raw.size(), WireSize(record));
        ++next[t];
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kPerThread) << "thread " << t;
}

} // namespace
} // namespace tslog::e2e
