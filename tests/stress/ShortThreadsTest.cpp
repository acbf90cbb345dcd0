// Waves of short-lived threads, end to end: 60 new threads a wave, each logging a few records and
// ending in one of four ways (returning; ExitThread after its last call; ExitThread after its
// third call; TerminateThread from another thread while it waits between calls). Beside six
// threads that log without pause, so that the queue sits at its capacity, and alone. Each wave
// ends within its bound, every call within its own, the last terminate within its bound, no
// record twice and each thread's in order; with no loggers beside them every record arrives; and
// the process's memory and handle counts stay flat from wave to wave.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "StressSupport.h"
#include "TessaraLog.h"

namespace stress {
namespace {

constexpr int kLoggers = 6;
constexpr int kWaves = 8;
constexpr int kWaveThreads = 60;
constexpr int kWaveRecords = 5;
constexpr DWORD kWaveBoundMs = 15000;  // 60 threads of at most 5 calls, each call within 1 s
// Growth beyond the baseline's over waves 2 to 8: a leak of one lane, cache or handle per thread
// ended would be 360 of each.
constexpr uint64_t kMemoryGrowthBytes = 4u << 20;
constexpr DWORD kHandleGrowth = 40;

enum class Ending { Return, ExitAfterLast, ExitAfterThird, TerminatedBetween, kCount };

// Runs kWaves waves of kWaveThreads threads; the counters after each wave that ended whole.
std::vector<ProcessCounters> RunWaves(CallWatch& watch, std::vector<int>& logged, bool callLibrary, std::string& waveFailures)
{
    std::vector<ProcessCounters> afterWave;
    for (int w = 0; w < kWaves; ++w) {
        std::vector<HANDLE> threads;
        std::vector<HANDLE> between;  // set by a thread waiting to be ended between its calls
        const ULONGLONG start = GetTickCount64();
        for (int j = 0; j < kWaveThreads; ++j) {
            const int p = kLoggers + w * kWaveThreads + j;
            const Ending ending = static_cast<Ending>(j % static_cast<int>(Ending::kCount));
            HANDLE waiting = ending == Ending::TerminatedBetween ? NewEvent() : nullptr;
            if (waiting != nullptr)
                between.push_back(waiting);
            logged[p] = ending == Ending::Return || ending == Ending::ExitAfterLast ? kWaveRecords : 3;
            threads.push_back(StartThread([&watch, p, ending, waiting, callLibrary] {
                for (int i = 0; i < kWaveRecords; ++i) {
                    if (callLibrary)
                        Log(watch, p, i, i == 1);
                    if (i == 2 && ending == Ending::ExitAfterThird)
                        ExitThread(3);
                    if (i == 2 && ending == Ending::TerminatedBetween) {
                        SetEvent(waiting);
                        Sleep(INFINITE);
                    }
                }
                if (ending == Ending::ExitAfterLast)
                    ExitThread(5);
            }));
        }
        const auto left = [start] {
            const ULONGLONG spent = GetTickCount64() - start;
            return spent < kWaveBoundMs ? static_cast<DWORD>(kWaveBoundMs - spent) : 0;
        };
        // Each waiting thread is ended from here once it says it is between its calls.
        int terminated = 0;
        for (size_t k = 0; k < between.size(); ++k) {
            const size_t j = static_cast<size_t>(Ending::TerminatedBetween) + k * static_cast<size_t>(Ending::kCount);
            if (WaitForSingleObject(between[k], left()) == WAIT_OBJECT_0 && TerminateThread(threads[j], 0xDEAD))
                ++terminated;
            CloseHandle(between[k]);
        }
        int ended = 0;
        for (HANDLE t : threads)
            ended += WaitForSingleObject(t, left()) == WAIT_OBJECT_0 ? 1 : 0;
        const ULONGLONG waveMs = GetTickCount64() - start;
        if (ended < kWaveThreads)
            waveFailures += std::string(callLibrary ? " logging" : " baseline") + " wave " + std::to_string(w + 1) + ": " + std::to_string(kWaveThreads - ended) + " of " +
                            std::to_string(kWaveThreads) + " threads still running after " + std::to_string(waveMs) + " ms;";
        printf("measured: %s wave %d: %d threads ended (%d by TerminateThread) in %u ms\n",
               callLibrary ? "logging" : "baseline", w + 1, ended, terminated, static_cast<unsigned>(waveMs));
        if (ended < kWaveThreads)
            break;  // the next wave would only pile up behind this one
        for (HANDLE t : threads)
            CloseHandle(t);
        afterWave.push_back(ReadProcessCounters());
    }
    return afterWave;
}

struct WavesCase {
    const char* name;
    bool loggersBeside;
};

class Waves : public ::testing::TestWithParam<WavesCase> {};

TEST_P(Waves, ShortLivedThreadsEndAndNothingGrows)
{
    const WavesCase& c = GetParam();
    ServiceProcess service;
    ASSERT_TRUE(service.Start(L"--instances 1"));
    CallWatch watch;
    const int mainSlot = CallWatch::kSlots - 1;
    ASSERT_EQ(Initialize(watch, mainSlot), TSLOG_RESULT_OK);

    std::atomic<bool> stop{false};
    std::vector<int> logged(kLoggers + kWaves * kWaveThreads, 0);
    std::vector<HANDLE> loggers;
    if (c.loggersBeside) {
        for (int p = 0; p < kLoggers; ++p) {
            loggers.push_back(StartThread([&watch, &stop, &logged, p] {
                int i = 0;
                for (; !stop.load(std::memory_order_relaxed); ++i) {
                    Log(watch, p, i, i % 16 == 0);
                    if (i % 64 == 63)
                        Sleep(1);
                }
                logged[p] = i;
            }));
        }
    }

    // The same waves without a call into the library first: what the system itself keeps of
    // ended threads (TerminateThread leaves a thread's stack allocated) is the baseline.
    std::string waveFailures;
    const std::vector<ProcessCounters> baseline = RunWaves(watch, logged, false, waveFailures);
    const std::vector<ProcessCounters> afterWave = RunWaves(watch, logged, true, waveFailures);
    EXPECT_EQ(waveFailures, "") << "expected each wave of " << kWaveThreads << " threads to end within "
                                << kWaveBoundMs << " ms; " << watch.Summary();

    stop = true;
    EXPECT_TRUE(JoinAll(loggers, 10000)) << "the loggers beside the waves did not stop";
    if (!waveFailures.empty()) {
        printf("measured: %s\n", watch.Summary().c_str());
        fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 1);  // threads hung inside the library cannot be joined
    }
    const uint32_t expected = c.loggersBeside ? 0 : static_cast<uint32_t>(kWaves * kWaveThreads * 4);
    if (expected != 0)
        service.WaitForRecords(expected, 3000, 30000);
    EXPECT_EQ(Terminate(watch, mainSlot), TSLOG_RESULT_OK);
    const std::vector<Arrived> records = service.Records();

    if (!c.loggersBeside) {
        const std::vector<int> waves(logged.begin(), logged.end());
        EXPECT_EQ(CheckAllArrived(records, waves), "");
    }
    EXPECT_EQ(CheckAllKnown(records, logged), "");
    EXPECT_EQ(CheckNoneTwice(records), "");
    EXPECT_EQ(CheckEachProducersOrder(records), "");
    EXPECT_EQ(watch.Overruns(), "") << watch.Summary();
    ASSERT_EQ(afterWave.size(), static_cast<size_t>(kWaves));
    ASSERT_EQ(baseline.size(), static_cast<size_t>(kWaves));
    const auto describe = [](const std::vector<ProcessCounters>& rounds) {
        std::string out;
        for (const ProcessCounters& counters : rounds)
            out += " " + std::to_string(counters.pagefileBytes / 1024) + " KiB/" + std::to_string(counters.handles);
        return out;
    };
    const std::string rounds = " baseline:" + describe(baseline) + "; logging:" + describe(afterWave);
    printf("measured: after each wave (pagefile KiB/handles)%s; %zu records; %s\n", rounds.c_str(), records.size(),
           watch.Summary().c_str());
    // From the end of the second wave (the library and the heap warmed up) to the end of the last.
    const int64_t baseMemory = static_cast<int64_t>(baseline.back().pagefileBytes - baseline[1].pagefileBytes);
    const int64_t memory = static_cast<int64_t>(afterWave.back().pagefileBytes - afterWave[1].pagefileBytes);
    const int64_t baseHandles = static_cast<int64_t>(baseline.back().handles) - baseline[1].handles;
    const int64_t handles = static_cast<int64_t>(afterWave.back().handles) - afterWave[1].handles;
    EXPECT_LE(memory, baseMemory + static_cast<int64_t>(kMemoryGrowthBytes))
        << "expected the process's memory to grow over waves 2 to " << kWaves << " no more than the baseline's "
        << baseMemory / 1024 << " KiB + " << kMemoryGrowthBytes / 1024 << " KiB; it grew " << memory / 1024
        << " KiB. After each wave (pagefile KiB/handles)" << rounds;
    EXPECT_LE(handles, baseHandles + kHandleGrowth)
        << "expected the process's handles to grow over waves 2 to " << kWaves << " no more than the baseline's "
        << baseHandles << " + " << kHandleGrowth << "; they grew " << handles << ". After each wave" << rounds;
}

INSTANTIATE_TEST_SUITE_P(Stress, Waves,
    ::testing::Values(WavesCase{"BesideLoggersAtCapacity", true}, WavesCase{"Alone", false}),
    [](const ::testing::TestParamInfo<WavesCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace stress
