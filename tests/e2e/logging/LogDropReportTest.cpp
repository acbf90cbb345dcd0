// What a full queue drops, the service is told: threads flood a service that reads nothing, then
// it reads again. The library's report (tag TSLOG_LIBRARY_SOURCE) comes before the records logged
// after the drops, and its count is, exactly and per thread, what was logged and did not arrive.
// A flood within capacity gets no report; two floods get two.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CStandInService.h"
#include "TessaraLog.h"
#include "support/TestTiming.h"

namespace tslog::e2e {
namespace {

using standin::CStandInService;
using standin::DecodedRecord;
using tslog::test::Stopwatch;

constexpr size_t kCapacity = 4000;

// What each flooding thread logged: its id and how many, numbered from `first`.
struct Burst {
    std::vector<DWORD> threadIds;
    size_t perThread = 0;
    size_t first = 0;
};

// `threads` threads each log `perThread` records "burst <b> <seq>" as fast as they can, started
// together.
Burst Flood(int burst, unsigned threads, size_t perThread)
{
    Burst result;
    result.perThread = perThread;
    result.threadIds.resize(threads);
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            result.threadIds[t] = GetCurrentThreadId();
            ++ready;
            while (!go)
                SwitchToThread();
            for (size_t seq = 0; seq < perThread; ++seq)
                TSLog_Log(L"flood", L"burst %d %Iu", burst, seq);
        });
    }
    while (ready < threads)
        SwitchToThread();
    go = true;
    for (std::thread& worker : workers)
        worker.join();
    return result;
}

// Waits until nothing more has arrived for 1.5 s (at most 60 s).
void WaitUntilQuiet(const CStandInService& service)
{
    Stopwatch wait;
    for (size_t last = service.RecordCount(); wait.Ms() < 60000;) {
        Sleep(1500);
        const size_t now = service.RecordCount();
        if (now == last)
            return;
        last = now;
    }
}

struct Report {
    uint64_t total = 0;
    std::map<DWORD, uint64_t> perThread;
    uint64_t others = 0;
};

// The report's text, read the way a log reader would; fails the test when it is not of the
// documented form.
Report Parse(const std::wstring& text)
{
    Report report;
    static const std::wregex form(L"(\\d+) records? dropped \\(queue full at 4000\\) between "
                                  L"\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d and \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d"
                                  L"; threads (\\d+: \\d+(, \\d+: \\d+)*)(, other threads: (\\d+))?");
    std::wsmatch match;
    EXPECT_TRUE(std::regex_match(text, match, form)) << "not of the documented form: " << std::string(text.begin(), text.end());
    if (match.empty())
        return report;
    report.total = std::stoull(match[1].str());
    if (match[5].matched)
        report.others = std::stoull(match[5].str());
    static const std::wregex pair(L"(\\d+): (\\d+)");
    const std::wstring list = match[2].str();
    for (std::wsregex_iterator it(list.begin(), list.end(), pair), end; it != end; ++it)
        report.perThread[static_cast<DWORD>(std::stoul((*it)[1].str()))] += std::stoull((*it)[2].str());
    return report;
}

bool IsReport(const DecodedRecord& record) { return record.source == TSLOG_LIBRARY_SOURCE; }

// The burst's number and sequence of a flood record; false for any other.
bool BurstOf(const DecodedRecord& record, int& burst, size_t& seq)
{
    unsigned long long s = 0;
    if (std::swscanf(record.text.c_str(), L"burst %d %llu", &burst, &s) != 2)
        return false;
    seq = static_cast<size_t>(s);
    return true;
}

class LogDropReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(service_.Start(&error)) << error;
        ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    }
    void TearDown() override
    {
        TSLog_Terminate();
        service_.Stop();
    }

    // A flood into the service held, then released; returns once everything has arrived. The
    // worker is held in a record's flush before the flood begins, so every drop of the flood is
    // collected after the release, in one run.
    Burst HeldFlood(int burst, unsigned threads, size_t perThread)
    {
        standin::Faults held;
        held.neverRead = true;
        service_.SetFaults(held);
        const size_t connections = service_.ConnectionCount();
        TSLog_Log(L"flood", L"burst %d holds the worker", burst);
        EXPECT_TRUE(service_.WaitForConnections(connections + 1, 10000));
        Sleep(200);  // its write, into the pipe's buffer, and on into the flush
        const Burst result = Flood(burst, threads, perThread);
        service_.ClearFaults();
        WaitUntilQuiet(service_);
        return result;
    }

    // For burst `b` in `records`: its report must come before every record logged after its first
    // drop, and its count must be what was logged less what arrived, per thread.
    void ExpectToldExactly(const std::vector<DecodedRecord>& records, int b, const Burst& burst,
                           const DecodedRecord& report, size_t reportIndex)
    {
        std::map<DWORD, uint64_t> arrived;
        std::map<DWORD, size_t> firstMissing;  // per thread: the first sequence that did not arrive
        std::map<DWORD, std::vector<bool>> seen;
        for (DWORD id : burst.threadIds)
            seen[id].assign(burst.perThread, false);
        for (const DecodedRecord& r : records) {
            int rb = 0;
            size_t seq = 0;
            if (BurstOf(r, rb, seq) && rb == b) {
                ASSERT_TRUE(seen.count(r.threadId)) << "a record of a thread that did not flood";
                ASSERT_LT(seq, burst.perThread);
                EXPECT_FALSE(seen[r.threadId][seq]) << "a record arrived twice";
                seen[r.threadId][seq] = true;
                ++arrived[r.threadId];
            }
        }
        for (auto& [id, flags] : seen) {
            size_t first = 0;
            while (first < flags.size() && flags[first])
                ++first;
            firstMissing[id] = first;
        }
        // Before the report: only records logged before their thread's first drop.
        for (size_t i = 0; i < reportIndex; ++i) {
            int rb = 0;
            size_t seq = 0;
            if (BurstOf(records[i], rb, seq) && rb == b)
                EXPECT_LT(seq, firstMissing[records[i].threadId])
                    << "a record logged after the drops arrived before their report";
        }
        const Report told = Parse(report.text);
        uint64_t lost = 0;
        for (DWORD id : burst.threadIds) {
            const uint64_t missing = burst.perThread - arrived[id];
            lost += missing;
            EXPECT_EQ(told.perThread.count(id) ? told.perThread.at(id) : 0, missing) << "thread " << id;
        }
        EXPECT_EQ(told.total, lost);
        EXPECT_EQ(told.others, 0u);
        for (const auto& [id, count] : told.perThread) {
            EXPECT_NE(std::find(burst.threadIds.begin(), burst.threadIds.end(), id), burst.threadIds.end())
                << "thread " << id << " named, which did not flood";
            EXPECT_NE(count, 0u) << "thread " << id << " named with nothing lost";
        }
        EXPECT_EQ(report.processId, GetCurrentProcessId());
        for (DWORD id : burst.threadIds)
            EXPECT_NE(report.threadId, id) << "the report is the delivery thread's, not a host thread's";
        std::printf("burst %d: %llu of %zu records dropped and reported: %s\n", b,
                    static_cast<unsigned long long>(lost), burst.perThread * burst.threadIds.size(),
                    std::string(report.text.begin(), report.text.end()).c_str());
    }

    CStandInService service_;
};

TEST_F(LogDropReport, AFloodIntoAHeldServiceIsReportedFirstWithItsExactLossPerThread)
{
    const Burst burst = HeldFlood(1, 4, 3000);
    const std::vector<DecodedRecord> records = service_.Records();
    std::vector<size_t> reports;
    for (size_t i = 0; i < records.size(); ++i)
        if (IsReport(records[i]))
            reports.push_back(i);
    ASSERT_EQ(reports.size(), 1u) << "one run of drops, one report";
    EXPECT_GE(records.size() - 2, kCapacity) << "the queue's capacity arrived";
    ExpectToldExactly(records, 1, burst, records[reports[0]], reports[0]);
    // Stamped with the time of the first drop: within the flood's own stamps.
    uint64_t earliest = ~uint64_t{0}, latest = 0;
    for (const DecodedRecord& r : records) {
        if (!IsReport(r)) {
            earliest = std::min(earliest, r.timestamp);
            latest = std::max(latest, r.timestamp);
        }
    }
    EXPECT_GE(records[reports[0]].timestamp, earliest);
    EXPECT_LE(records[reports[0]].timestamp, latest);
    EXPECT_EQ(service_.LibraryRecordCount(), 1u);
    EXPECT_EQ(service_.ReportedDropCount(), Parse(records[reports[0]].text).total);
}

TEST_F(LogDropReport, AFloodWithinCapacityHasNoReport)
{
    const Burst burst = HeldFlood(1, 4, 900);
    const std::vector<DecodedRecord> records = service_.Records();
    for (const DecodedRecord& r : records)
        EXPECT_FALSE(IsReport(r)) << std::string(r.text.begin(), r.text.end());
    EXPECT_EQ(records.size(), 3601u) << "every record arrives (and the one that held the worker), nothing else";
    EXPECT_EQ(service_.LibraryRecordCount(), 0u);
}

TEST_F(LogDropReport, TwoFloodsGetTwoReportsEachWithItsOwnLoss)
{
    // The quiet second and a half that ends the first flood outlasts the one second between
    // reports.
    const Burst first = HeldFlood(1, 3, 3000);
    const Burst second = HeldFlood(2, 2, 4000);
    const std::vector<DecodedRecord> records = service_.Records();
    std::vector<size_t> reports;
    for (size_t i = 0; i < records.size(); ++i)
        if (IsReport(records[i]))
            reports.push_back(i);
    ASSERT_EQ(reports.size(), 2u);
    // The second report comes after every record of the first flood.
    for (size_t i = reports[1]; i < records.size(); ++i) {
        int b = 0;
        size_t seq = 0;
        if (BurstOf(records[i], b, seq))
            EXPECT_EQ(b, 2) << "a record of the first flood after the second report";
    }
    ExpectToldExactly(records, 1, first, records[reports[0]], reports[0]);
    ExpectToldExactly(records, 2, second, records[reports[1]], reports[1]);
}

} // namespace
} // namespace tslog::e2e
