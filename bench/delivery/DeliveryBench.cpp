// Delivery rate of the output worker: records per second from the queue through CLogOutput and the
// real pipe to the stand-in service, which reads as fast as it can (count only), against a raw
// loop making the same Win32 calls per record (RawDelivery.h) in the same run. The two take turns
// within every run, the one going first alternating, and each figure is the median over the runs.
// Under Wine every one of those calls is a wineserver round trip: compare the ratio, not the rate,
// with Windows.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchEntries.h"
#include "BenchReport.h"
#include "CStandInService.h"
#include "RawDelivery.h"
#include "pipeline/CLogOutput.h"

using namespace tslog;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 7;
constexpr int kRecordsPerRun = 1000;  // below the queue's capacity: nothing is dropped
constexpr int kWarmUp = 50;
constexpr uint32_t kArrivalLimitMs = 120000;

std::vector<std::wstring> Texts(int count)
{
    std::vector<std::wstring> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back(L"user alice id " + std::to_wstring(1000000 + i));
    return texts;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Records per second from the first push to the arrival of the last record; the entries are built
// beforehand, so the figure holds the worker's part only.
double WorkerRate(CLogOutput& output, standin::CStandInService& service, const std::vector<std::wstring>& texts,
                  bool& ok)
{
    std::vector<LogEntry> entries;
    for (const std::wstring& text : texts)
        entries.push_back(bench::MakeBenchEntry(L"app", text));
    const size_t target = service.RecordCount() + entries.size();
    const auto start = Clock::now();
    for (const LogEntry& entry : entries)
        output.Queue().Push(entry);
    // Polled, not waited for: a waiter on the stand-in's counter would be woken by every record,
    // a cost the raw loop does not pay. Only the last delivery is waited for.
    while (output.Queue().Count() != 0 && Clock::now() - start < std::chrono::milliseconds(kArrivalLimitMs))
        Sleep(1);
    ok = ok && service.WaitForRecords(target, kArrivalLimitMs);
    return static_cast<double>(entries.size()) / Seconds(Clock::now() - start);
}

double RawRate(standin::CStandInService& service, const std::vector<LogEntry>& entries, bool& ok)
{
    const size_t target = service.RecordCount() + entries.size();
    const auto start = Clock::now();
    for (const LogEntry& entry : entries)
        ok = bench::RawDeliver(entry) && ok;
    const double rate = static_cast<double>(entries.size()) / Seconds(Clock::now() - start);
    ok = ok && service.WaitForRecords(target, kArrivalLimitMs);
    return rate;
}

} // namespace

int main()
{
    standin::StandInOptions options;
    options.keepRecords = false;
    standin::CStandInService service(options);
    std::string error;
    if (!service.Start(&error)) {
        std::printf("cannot start the stand-in service: %s\n", error.c_str());
        return 1;
    }
    CLogOutput output;
    if (!output.IsUsable() || !output.Start()) {
        std::printf("the output worker did not start\n");
        return 1;
    }

    const std::vector<std::wstring> texts = Texts(kRecordsPerRun);
    std::vector<LogEntry> rawEntries;
    for (const std::wstring& text : texts)
        rawEntries.push_back(bench::MakeBenchEntry(L"app", text));

    bool ok = true;
    WorkerRate(output, service, std::vector<std::wstring>(texts.begin(), texts.begin() + kWarmUp), ok);
    RawRate(service, std::vector<LogEntry>(rawEntries.begin(), rawEntries.begin() + kWarmUp), ok);

    std::vector<double> ours, raw;
    for (int run = 0; run < kRuns && ok; ++run) {
        if (run % 2 == 0) {
            ours.push_back(WorkerRate(output, service, texts, ok));
            raw.push_back(RawRate(service, rawEntries, ok));
        } else {
            raw.push_back(RawRate(service, rawEntries, ok));
            ours.push_back(WorkerRate(output, service, texts, ok));
        }
    }
    output.Shutdown();
    for (LogEntry& entry : rawEntries)
        ReleaseLogEntry(entry);
    const size_t incidents = service.IncidentCount();
    service.Stop();
    if (!ok || incidents != 0) {
        std::printf("delivery failed: %s, %zu incidents at the stand-in\n", ok ? "all arrived" : "records missing",
                    incidents);
        return 1;
    }

    const double o = Median(ours), r = Median(raw);
    char paragraph[1024];
    std::snprintf(paragraph, sizeof paragraph,
                  "Records of 48 + 6 + 42 bytes (\"user alice id 1000000\"), one connection each, from the queue "
                  "through the worker to the stand-in service reading as fast as it can; baseline: a loop making "
                  "the same Win32 calls per record directly. Median of %d runs of %d records, taking turns.",
                  kRuns, kRecordsPerRun);
    bench::BeginSection("Delivery rate of the output worker", paragraph, "raw Win32 loop");
    bench::Row("records per second", bench::Cell("%.0f", o), bench::Cell("%.0f", r), o, r);
    bench::Row("time per record", bench::Cell("%.0f us", 1e6 / o), bench::Cell("%.0f us", 1e6 / r), 1 / o, 1 / r);
    bench::EndSection();
    return 0;
}
