// Delivery rate of the output worker: records per second from the queue through CLogOutput and the
// real pipe to the stand-in service, which reads as fast as it can (count only), against a raw
// loop making the same Win32 calls per record (RawDelivery.h) in the same run. The two take turns
// within every run, the one going first alternating, and each figure is the median over the runs.
// Under Wine every one of those calls is a wineserver round trip: compare the ratio, not the rate,
// with Windows.
//
// Then the check of the pipe's server against the service control manager (ServerIdentity.h):
// the same worker with the manager's answer scripted to "running as this process" (one
// GetNamedPipeServerProcessId per record) against "not installed" (the check costs nothing), taking
// turns in the same way; and what one real query of the manager costs, which the library pays at
// most once per answer lifetime.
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
#include "transport/ServerIdentity.h"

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

ServiceLookup RunningAsThisProcess() noexcept { return {ServiceLookup::kInstalled, GetCurrentProcessId()}; }
ServiceLookup NotInstalled() noexcept { return {ServiceLookup::kNotInstalled, 0}; }

double CheckRate(bool checked, CLogOutput& output, standin::CStandInService& service,
                 const std::vector<std::wstring>& texts, bool& ok)
{
    g_lookUpLogService = checked ? &RunningAsThisProcess : &NotInstalled;
    ForgetServiceAnswer();
    const double rate = WorkerRate(output, service, texts, ok);
    g_lookUpLogService = &LookUpLogService;
    ForgetServiceAnswer();
    return rate;
}

// Microseconds per real query of the service control manager (the bench's prefix has no such
// service: the answer is "not installed").
double ManagerQueryUs()
{
    constexpr int kQueries = 200;
    const auto start = Clock::now();
    for (int i = 0; i < kQueries; ++i)
        LookUpLogService();
    return 1e6 * Seconds(Clock::now() - start) / kQueries;
}

// Records per second and time per record, ours beside the baseline's.
void RateRows(double ours, double baseline)
{
    bench::Row(bench::Better::Higher, "records per second", bench::Cell("%.0f", ours), bench::Cell("%.0f", baseline),
               ours, baseline);
    bench::Row(bench::Better::Lower, "time per record", bench::Cell("%.0f us", 1e6 / ours),
               bench::Cell("%.0f us", 1e6 / baseline),
               1 / ours, 1 / baseline);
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
    std::vector<double> checked, unchecked;
    for (int run = 0; run < kRuns && ok; ++run) {
        const bool checkedFirst = run % 2 == 0;
        (checkedFirst ? checked : unchecked).push_back(CheckRate(checkedFirst, output, service, texts, ok));
        (checkedFirst ? unchecked : checked).push_back(CheckRate(!checkedFirst, output, service, texts, ok));
    }
    const double queryUs = ManagerQueryUs();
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
    RateRows(o, r);
    bench::EndSection();
    // What a host can sustain: above the rate the full queue drops its oldest records. At twice the
    // rate the queue gains one record per record delivered, so it fills in capacity / rate seconds.
    bench::Summary("delivery",
                   "**Records reach the service at about %.0f per second** (%.1f ms each, one pipe connection per "
                   "record; a bare Win32 loop making the same calls: %.0f). The queue takes bursts of up to %zu "
                   "records at the logging call's speed; a host that logs faster than the delivery rate for longer "
                   "loses its oldest records: at twice the rate the queue is full after %.0f s, and from then on "
                   "every second record is dropped.",
                   o, 1e3 / o, r, CLogQueue::kCapacity, static_cast<double>(CLogQueue::kCapacity) / o);

    const double c = Median(checked), u = Median(unchecked);
    std::snprintf(paragraph, sizeof paragraph,
                  "The same worker and records, with the check that the pipe's server is the installed service's "
                  "process: the manager's answer scripted to \"running as the stand-in's process\" (one "
                  "GetNamedPipeServerProcessId per record, the manager asked once a second) against \"not "
                  "installed\" (nothing checked). Median of %d runs of %d records, taking turns. Last row: one "
                  "real query of the service control manager (open it, open the service, close both), which the "
                  "library makes at most once a second and once per refused connection.",
                  kRuns, kRecordsPerRun);
    bench::BeginSection("Delivery rate with the server check", paragraph, "without the check");
    RateRows(c, u);
    bench::Row(bench::Better::Neither, "one service manager query", bench::Cell("%.0f us", queryUs), "-", queryUs, 0);
    bench::EndSection();
    return 0;
}
