// Host threads that end inside TSLog_Log (lifecycle_ended_thread_host.exe, one process per way of
// ending them): nothing of the library may be held up by them, neither the calls of other
// threads, nor the last terminate, nor the records logged afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "CStandInService.h"
#include "LifecycleTestSupport.h"
#include "platform/UniqueHandle.h"

namespace {

using lifecycle::HostResult;
using lifecycle::RunHost;
using tslog::UniqueHandle;
using tslog::standin::CStandInService;
using tslog::standin::DecodedRecord;
using tslog::standin::Faults;
using tslog::standin::StandInOptions;

constexpr size_t kAfterRecords = 20;  // as the host logs them
const wchar_t kRecordsSeenEvent[] = L"Local\\TessaraLogEndedThreadTest.RecordsSeen";
const wchar_t kQuietEvent[] = L"Local\\TessaraLogEndedThreadTest.Quiet";
const wchar_t kStormOverEvent[] = L"Local\\TessaraLogEndedThreadTest.StormOver";
constexpr ULONGLONG kQuietMs = 500;
// The service's first record once it reads again may wait for the library's next attempt to send.
constexpr ULONGLONG kFirstRecordMs = 10000;
// The host's own checks take some 25 s at most (the last terminate's bound among them).
constexpr uint32_t kHostLimitMs = 60000;

struct Outcome {
    HostResult host;
    size_t afterRecords = 0;
};

// Runs the host in `mode` against a stand-in that counts the records logged after the threads
// ended and tells the host once all have arrived, and whether records have stopped coming (for
// 500 ms: the storm's are delivered, or held for good); `queueChecks` adds the host's checks of
// what a dead call left in the queue.
// The storm runs while the service reads nothing, until the host says it is over: a thread
// ended inside the heap would hold its lock for good, and a full queue lets a warm logging
// thread go on without the heap (the host's Storm says why).
Outcome RunEndedThreadHost(const wchar_t* mode, bool queueChecks)
{
    Outcome outcome;
    UniqueHandle seen(CreateEventW(nullptr, TRUE, FALSE, kRecordsSeenEvent));
    UniqueHandle quiet(CreateEventW(nullptr, TRUE, FALSE, kQuietEvent));
    UniqueHandle stormOver(CreateEventW(nullptr, TRUE, FALSE, kStormOverEvent));
    EXPECT_TRUE(seen && quiet && stormOver);
    const bool storm = std::wstring(mode) == L"storm";
    std::atomic<size_t> after{0};
    std::atomic<size_t> records{0};
    std::atomic<ULONGLONG> lastRecord{GetTickCount64()};
    StandInOptions options;
    options.keepRecords = false;
    options.onRecord = [&](const DecodedRecord& record) {
        ResetEvent(quiet.get());
        lastRecord = GetTickCount64();
        ++records;
        if (record.source == L"after" && ++after == kAfterRecords)
            SetEvent(seen.get());
    };
    CStandInService service(options);
    EXPECT_TRUE(service.Start());
    if (storm) {
        Faults stalled;
        stalled.neverRead = true;
        service.SetFaults(stalled);
    }
    std::atomic<bool> done{false};
    size_t recordsBefore = 0;  // when the service began to read
    ULONGLONG readingSince = 0, firstRecordMs = 0;
    std::thread watcher([&] {
        bool reading = !storm;
        while (!done) {
            const ULONGLONG now = GetTickCount64();
            if (!reading && WaitForSingleObject(stormOver.get(), 0) == WAIT_OBJECT_0) {
                recordsBefore = records;
                readingSince = now;
                service.ClearFaults();
                reading = true;
            } else if (reading) {
                // Once reading, the first record may be a while in coming: quiet means that
                // records came and stopped, or that none came at all.
                const bool came = !storm || records > recordsBefore;
                if (storm && came && firstRecordMs == 0)
                    firstRecordMs = now - readingSince + 1;
                if (came ? now - lastRecord >= kQuietMs : now - readingSince >= kFirstRecordMs)
                    SetEvent(quiet.get());
            }
            Sleep(50);
        }
    });
    std::wstring arguments = mode;
    if (queueChecks)
        arguments += L" queue";
    outcome.host = RunHost(L"lifecycle_ended_thread_host.exe", kHostLimitMs, arguments.c_str());
    done = true;
    watcher.join();
    service.Stop();
    outcome.afterRecords = after;
    if (storm && readingSince != 0)
        std::printf("the service read again: records within %.0f ms, %zu of them since\n",
                    static_cast<double>(firstRecordMs), records - recordsBefore);
    std::printf("ended-thread host (%ls): %.0f ms, %zu of %zu records logged afterwards arrived\n", mode,
                outcome.host.ms, outcome.afterRecords, kAfterRecords);
    return outcome;
}

class EndedThread : public ::testing::TestWithParam<const wchar_t*> {};

INSTANTIATE_TEST_SUITE_P(, EndedThread, ::testing::Values(L"exit-thread", L"terminate-thread", L"storm"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                             const std::wstring mode = info.param;
                             return mode == L"exit-thread" ? std::string("ExitThreadAfterAFault")
                                    : mode == L"terminate-thread" ? std::string("TerminateThreadWhileHeld")
                                                                  : std::string("TerminateThreadStorm");
                         });

// Other threads' calls return promptly, the process idles (unless a storm thread is still inside
// the queue), and the last terminate returns within its bound: the host's own checks.
TEST_P(EndedThread, HoldsNoCallUpAndTheLastTerminateEndsInTime)
{
    const Outcome outcome = RunEndedThreadHost(GetParam(), false);
    ASSERT_TRUE(outcome.host.started);
    EXPECT_TRUE(outcome.host.ended) << "the host was still running after " << kHostLimitMs << " ms";
    EXPECT_EQ(outcome.host.exitCode, 0u) << "exit code 0x" << std::hex << outcome.host.exitCode;
}

// What a dead call claimed in the queue holds nobody up: later records reach the service, and
// the storm's survivors leave their calls and then idle.
TEST_P(EndedThread, LeavesNothingInTheQueueThatHoldsOthersUp)
{
    const Outcome outcome = RunEndedThreadHost(GetParam(), true);
    ASSERT_TRUE(outcome.host.started);
    EXPECT_TRUE(outcome.host.ended);
    EXPECT_EQ(outcome.afterRecords, kAfterRecords);
}

} // namespace
