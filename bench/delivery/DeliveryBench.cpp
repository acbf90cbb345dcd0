// Delivery rate of the output worker: records per second from the queue through CLogOutput and the
// real pipe to the stand-in service, which reads as fast as it can (count only), against a plain
// client in the same run (RawDelivery.h: open, one blocking write, flush, close, nothing checked).
// The two take turns within every run, the one going first alternating, and each figure is the
// median over the runs. Under Wine every kernel-object call is a wineserver round trip: compare
// the ratio, not the rate, with Windows.
//
// Sections: small records with the server check on; the server check's own cost; 128 KiB and
// 1 MiB records; time per MiB for 1, 4 and 16 MiB records; Sleep calls and writes that took
// nothing, per record; and the Win32 calls of one delivery, small and 128 KiB, timed one by one
// (CallLedger.h); last, the worker's own work per record, rendering a captured record (formatting,
// stamp, layout), as a share of one delivery's time.
//
// The worker's records are captured as the logging call captures them (BenchEntries.h), so it
// formats and stamps each as it delivers it; the plain client gets the same records' wire bytes
// ready-made.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "BenchEntries.h"
#include "BenchReport.h"
#include "CStandInService.h"
#include "CallLedger.h"
#include "RawDelivery.h"
#include "core/wire/WireMessages.h"
#include "pipeline/CLogOutput.h"
#include "pipeline/CapturedRecord.h"
#include "platform/OrderClock.h"
#include "platform/StampClock.h"
#include "transport/ServerIdentity.h"

using namespace tslog;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 7;
constexpr int kRecordsPerRun = 1000;  // below the queue's capacity: nothing is dropped
constexpr int kWarmUp = 50;
constexpr int kBreakdownRecords = 300;
constexpr uint32_t kArrivalLimitMs = 120000;
constexpr uint32_t kMiB = 1u << 20;
constexpr int kFirstId = 1000000;  // "user alice id 1000000" and on

std::vector<std::wstring> Texts(int count)
{
    std::vector<std::wstring> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back(L"user alice id " + std::to_wstring(kFirstId + i));
    return texts;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The plain client's records: their wire bytes, built beforehand.
std::vector<LogEntry> Entries(const std::vector<std::wstring>& texts, uint32_t dataBytes)
{
    std::vector<LogEntry> entries;
    for (const std::wstring& text : texts)
        entries.push_back(bench::MakeRecordEntry(text, dataBytes));
    return entries;
}

// The worker's: the same records as the logging call captures them.
std::vector<LogEntry> Captured(int count, uint32_t dataBytes)
{
    std::vector<LogEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(bench::MakeCapturedEntry(kFirstId + i, dataBytes));
    return entries;
}

void Release(std::vector<LogEntry>& entries)
{
    for (LogEntry& entry : entries)
        ReleaseLogEntry(entry);
    entries.clear();
}

// Records per second from the first push to the arrival of the last record; the entries are
// captured beforehand, so the figure holds the worker's part only (rendering each record
// included). The worker owns them once pushed.
double WorkerRate(CLogOutput& output, standin::CStandInService& service, std::vector<LogEntry> entries, bool& ok)
{
    const size_t target = service.RecordCount() + entries.size();
    const auto start = Clock::now();
    for (const LogEntry& entry : entries)
        output.Queue().Push(entry);
    // Polled, not waited for: a waiter on the stand-in's counter would be woken by every record,
    // a cost the plain client does not pay. Only the last delivery is waited for.
    while (output.Queue().Count() != 0 && Clock::now() - start < std::chrono::milliseconds(kArrivalLimitMs))
        Sleep(1);
    ok = service.WaitForRecords(target, kArrivalLimitMs) && ok;
    return static_cast<double>(entries.size()) / Seconds(Clock::now() - start);
}

double RawRate(standin::CStandInService& service, const std::vector<LogEntry>& entries, bool& ok)
{
    const size_t target = service.RecordCount() + entries.size();
    const auto start = Clock::now();
    for (const LogEntry& entry : entries) {
        uint64_t bytes = 0;
        const void* record = RecordInOnePiece(entry, bytes);
        ok = record != nullptr && bench::RawDeliver(record, bytes) && ok;
    }
    ok = service.WaitForRecords(target, kArrivalLimitMs) && ok;
    return static_cast<double>(entries.size()) / Seconds(Clock::now() - start);
}

ServiceLookup RunningAsThisProcess() noexcept { return {ServiceLookup::kInstalled, GetCurrentProcessId()}; }
ServiceLookup NotInstalled() noexcept { return {ServiceLookup::kNotInstalled, 0}; }

void UseCheck(bool checked)
{
    g_lookUpLogService = checked ? &RunningAsThisProcess : &NotInstalled;
    ForgetServiceAnswer();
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
void RateRows(const std::string& what, double ours, double baseline)
{
    const std::string prefix = what.empty() ? "" : what + ": ";
    bench::Row(bench::Better::Higher, prefix + "records per second", bench::Cell("%.0f", ours),
               bench::Cell("%.0f", baseline), ours, baseline);
    bench::Row(bench::Better::Lower, prefix + "time per record", bench::Cell("%.0f us", 1e6 / ours),
               bench::Cell("%.0f us", 1e6 / baseline),
               1 / ours, 1 / baseline);
}

struct Turns {
    std::vector<double> worker, plain;
};

// `runs` runs of `count` records of `dataBytes` data each, the worker and the plain client taking
// turns. Counts what the worker delivered into `delivered`.
Turns TakeTurns(CLogOutput& output, standin::CStandInService& service, int runs, int count, uint32_t dataBytes,
                uint64_t& delivered, bool& ok)
{
    const std::vector<std::wstring> texts = Texts(count);
    Turns turns;
    for (int run = 0; run < runs && ok; ++run) {
        auto worker = [&] {
            turns.worker.push_back(WorkerRate(output, service, Captured(count, dataBytes), ok));
            delivered += texts.size();
        };
        auto plain = [&] {
            std::vector<LogEntry> entries = Entries(texts, dataBytes);
            turns.plain.push_back(RawRate(service, entries, ok));
            Release(entries);
        };
        if (run % 2 == 0) {
            worker();
            plain();
        } else {
            plain();
            worker();
        }
    }
    return turns;
}

struct PerRecord {
    uint64_t records = 0, sleeps = 0, zeroWrites = 0;
};

// Runs `measure` and books what the worker's Sleep and zero-byte counters rose by.
void Counted(PerRecord& into, const std::function<uint64_t()>& measure)
{
    const uint64_t sleeps = bench::SleepCalls(), zero = bench::ZeroByteWrites();
    into.records += measure();
    into.sleeps += bench::SleepCalls() - sleeps;
    into.zeroWrites += bench::ZeroByteWrites() - zero;
}

std::vector<bench::CallFigure> Breakdown(DWORD thread, const std::function<void()>& deliver)
{
    bench::WatchThread(thread);
    deliver();
    std::vector<bench::CallFigure> figures = bench::BookedCalls();
    bench::WatchThread(0);
    return figures;
}

// The breakdown's table: each call's count and time per record, the worker's beside the plain
// client's.
void CallRows(const std::vector<bench::CallFigure>& ours, const std::vector<bench::CallFigure>& plain, int records,
              const char* kind)
{
    char paragraph[1024];
    std::snprintf(paragraph, sizeof paragraph,
                  "The Win32 calls of %d %s deliveries, each timed on its thread (the worker's, with the server "
                  "check on; the plain client's), per record: calls and microseconds inside them. The worker "
                  "opens the next record's connection while the service reads the current one, so its calls can "
                  "add up to more than its time per record, and its flush waits less.",
                  records, kind);
    bench::BeginSection(bench::Cell("One delivery call by call, %s", kind).c_str(), paragraph, "plain client");
    std::vector<std::string> names;
    for (const auto* list : {&ours, &plain})
        for (const bench::CallFigure& f : *list)
            if (std::find(names.begin(), names.end(), f.name) == names.end())
                names.push_back(f.name);
    auto find = [](const std::vector<bench::CallFigure>& list, const std::string& name) {
        for (const bench::CallFigure& f : list)
            if (f.name == name)
                return f;
        return bench::CallFigure{name, 0, 0};
    };
    double oursTotal = 0, plainTotal = 0;
    const double n = records;
    for (const std::string& name : names) {
        const bench::CallFigure o = find(ours, name), p = find(plain, name);
        oursTotal += o.microseconds / n;
        plainTotal += p.microseconds / n;
        bench::Row(bench::Better::Lower, name, bench::Cell("%.2f x %.0f us", o.calls / n, o.microseconds / n),
                   bench::Cell("%.2f x %.0f us", p.calls / n, p.microseconds / n), o.microseconds, p.microseconds);
    }
    bench::Row(bench::Better::Lower, "all of them", bench::Cell("%.0f us", oursTotal), bench::Cell("%.0f us", plainTotal), oursTotal,
               plainTotal);
    bench::EndSection();
}

// ns per record the worker spends rendering captured records of `dataBytes` data each
// (CRecordRenderer::Render: the text formatted from the capture, the order key converted into the
// stamp, the wire bytes laid out): a clock calibrated as the running worker's is, each round's
// keys taken just before it as a burst of pushes takes them, the mean over the round's records;
// the median of the rounds. `ok` goes false when a record did not render to its wire size.
double RenderNs(int records, uint32_t dataBytes, bool& ok)
{
    CStampClock clock;
    clock.Start();
    // Points a second apart or more, as a worker running for a while has them: its refresh then
    // comes every kRefreshMs, a point per that many ms of records, not per record.
    for (int i = 0; i < 12; ++i) {
        Sleep(100);
        clock.KeepCalibrated();
    }
    CRecordRenderer renderer;
    std::vector<LogEntry> entries = Captured(records, dataBytes);
    const std::vector<std::wstring> texts = Texts(records);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> rounds;
    for (int round = 0; round < 9 && ok; ++round) {
        for (LogEntry& entry : entries)
            if (uint64_t* key = CapturedKeySlot(entry))
                *key = OrderKeyNow();
        uint64_t rendered = 0;
        LARGE_INTEGER start, stop;
        QueryPerformanceCounter(&start);
        for (const LogEntry& entry : entries) {
            CRecordRenderer::Rendered out;
            bool retry = false;
            if (renderer.Render(entry, clock, out, retry))
                rendered += out.headBytes + out.tailBytes;
        }
        QueryPerformanceCounter(&stop);
        uint64_t expected = 0;
        for (const std::wstring& text : texts)
            expected += wire::kLogHeaderBytes + 3 * sizeof(wchar_t) + text.size() * sizeof(wchar_t) + dataBytes;
        ok = ok && rendered == expected;
        rounds.push_back(1e9 * static_cast<double>(stop.QuadPart - start.QuadPart) /
                         static_cast<double>(frequency.QuadPart) / records);
    }
    Release(entries);
    return Median(rounds);
}

} // namespace

int main()
{
    if (!bench::InstallCallLedger()) {
        std::printf("the call ledger could not be installed\n");
        return 1;
    }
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

    bool ok = true;
    UseCheck(true);
    WorkerRate(output, service, Captured(kWarmUp, 0), ok);
    const DWORD worker = bench::LastPipeOpener();
    {
        std::vector<LogEntry> warm = Entries(Texts(kWarmUp), 0);
        RawRate(service, warm, ok);
        Release(warm);
    }
    // Only the worker's own calls are counted from here on (the bench polls with Sleep itself).
    bench::WatchThread(worker);

    PerRecord small, k128, m1, large;
    Turns smallTurns;
    Counted(small, [&] {
        uint64_t n = 0;
        smallTurns = TakeTurns(output, service, kRuns, kRecordsPerRun, 0, n, ok);
        return n;
    });

    std::vector<double> checked, unchecked;
    for (int run = 0; run < kRuns && ok; ++run) {
        const bool checkedFirst = run % 2 == 0;
        for (bool check : {checkedFirst, !checkedFirst}) {
            UseCheck(check);
            (check ? checked : unchecked).push_back(WorkerRate(output, service, Captured(kRecordsPerRun, 0), ok));
        }
    }
    UseCheck(true);

    Turns k128Turns, m1Turns;
    Counted(k128, [&] {
        uint64_t n = 0;
        k128Turns = TakeTurns(output, service, 5, 200, 128 * 1024, n, ok);
        return n;
    });
    Counted(m1, [&] {
        uint64_t n = 0;
        m1Turns = TakeTurns(output, service, 7, 40, kMiB, n, ok);
        return n;
    });

    // Time per MiB: the records' count chosen so every run moves 16 MiB.
    const uint32_t sizes[] = {1, 4, 16};
    double workerPerMiB[3] = {}, plainPerMiB[3] = {};
    for (int i = 0; i < 3 && ok; ++i) {
        const int count = static_cast<int>(16 / sizes[i]);
        Turns turns;
        Counted(sizes[i] == 16 ? large : m1, [&] {
            uint64_t n = 0;
            turns = TakeTurns(output, service, 3, count, sizes[i] * kMiB, n, ok);
            return n;
        });
        workerPerMiB[i] = 1e3 / (Median(turns.worker) * sizes[i]);
        plainPerMiB[i] = 1e3 / (Median(turns.plain) * sizes[i]);
    }

    const DWORD self = GetCurrentThreadId();
    const std::vector<bench::CallFigure> ours = Breakdown(worker, [&] {
        WorkerRate(output, service, Captured(kBreakdownRecords, 0), ok);
    });
    std::vector<LogEntry> plainEntries = Entries(Texts(kBreakdownRecords), 0);
    const std::vector<bench::CallFigure> plain = Breakdown(self, [&] { RawRate(service, plainEntries, ok); });
    Release(plainEntries);
    constexpr int kLargeBreakdownRecords = 100;
    const std::vector<bench::CallFigure> oursLarge = Breakdown(worker, [&] {
        WorkerRate(output, service, Captured(kLargeBreakdownRecords, 128 * 1024), ok);
    });
    plainEntries = Entries(Texts(kLargeBreakdownRecords), 128 * 1024);
    const std::vector<bench::CallFigure> plainLarge = Breakdown(self, [&] { RawRate(service, plainEntries, ok); });
    Release(plainEntries);

    const double queryUs = ManagerQueryUs();
    bool rendered = true;
    const double renderSmallNs = RenderNs(kRecordsPerRun, 0, rendered);
    const double renderLargeNs = RenderNs(100, 128 * 1024, rendered);
    output.Shutdown();
    UseCheck(false);
    g_lookUpLogService = &LookUpLogService;
    ForgetServiceAnswer();
    const size_t incidents = service.IncidentCount();
    service.Stop();
    if (!rendered) {
        std::printf("a captured record did not render to its wire bytes\n");
        return 1;
    }
    if (!ok || incidents != 0) {
        std::printf("delivery failed: %s, %zu incidents at the stand-in\n", ok ? "all arrived" : "records missing",
                    incidents);
        return 1;
    }

    char paragraph[1400];
    std::snprintf(paragraph, sizeof paragraph,
                  "Records of 48 + 6 + 42 bytes (\"user alice id 1000000\"), captured as the logging call captures "
                  "them (the worker formats and stamps each as it delivers it), one connection each, from the queue "
                  "through the worker to the stand-in service (4 pipe instances) reading as fast as it can, with "
                  "the check of the pipe's server on (the manager's answer scripted to \"running as this "
                  "process\"); baseline: a plain client making open, one blocking write, flush and close per "
                  "record, checking nothing. Median of %d runs of %d records, taking turns.",
                  kRuns, kRecordsPerRun);
    bench::BeginSection("Delivery rate of the output worker", paragraph, "plain client");
    const double o = Median(smallTurns.worker), r = Median(smallTurns.plain);
    RateRows("", o, r);
    bench::EndSection();
    // What a host can sustain: above the rate the full queue drops its oldest records. At twice the
    // rate the queue gains one record per record delivered, so it fills in capacity / rate seconds.
    bench::Summary("delivery",
                   "**Records reach the service at about %.0f per second** (%.1f ms each, one pipe connection per "
                   "record; a plain client that opens, writes, flushes and closes: %.0f). The queue takes bursts "
                   "of up to %zu records at the logging call's speed; a host that logs faster than the delivery "
                   "rate for longer loses its oldest records: at twice the rate the queue is full after %.0f s, "
                   "and from then on every second record is dropped.",
                   o, 1e3 / o, r, CLogQueue::kCapacity, static_cast<double>(CLogQueue::kCapacity) / o);

    std::snprintf(paragraph, sizeof paragraph,
                  "The same worker and records, with the check that the pipe's server is the installed service's "
                  "process: the manager's answer scripted to \"running as the stand-in's process\" (one "
                  "GetNamedPipeServerProcessId per record, the manager asked once a second) against \"not "
                  "installed\" (nothing checked). Median of %d runs of %d records, taking turns. Last row: one "
                  "real query of the service control manager (open it, open the service, close both), which the "
                  "library makes at most once a second and once per refused connection.",
                  kRuns, kRecordsPerRun);
    bench::BeginSection("Delivery rate with the server check", paragraph, "without the check");
    RateRows("", Median(checked), Median(unchecked));
    bench::Row(bench::Better::Neither, "one service manager query", bench::Cell("%.0f us", queryUs), "-", queryUs, 0);
    bench::EndSection();

    bench::BeginSection("Delivery rate of large records",
                        "Records carrying 128 KiB (5 runs of 200) and 1 MiB (7 runs of 40) of data, the worker with "
                        "the server check on against the plain client, taking turns; the stand-in's pipe buffer is "
                        "64 KiB, so every record is read while it is written. Medians.",
                        "plain client");
    RateRows("128 KiB", Median(k128Turns.worker), Median(k128Turns.plain));
    RateRows("1 MiB", Median(m1Turns.worker), Median(m1Turns.plain));
    bench::EndSection();

    bench::BeginSection("Delivery time per MiB",
                        "Records of 1, 4 and 16 MiB of data, 16 MiB per run, 3 runs each, worker and plain client "
                        "taking turns: milliseconds per MiB (median). The last row sets the worker's 16 MiB figure "
                        "beside its 1 MiB figure: 1.00 is a delivery time linear in the record's size.",
                        "plain client");
    for (int i = 0; i < 3; ++i)
        bench::Row(bench::Better::Lower, bench::Cell("%u MiB records: time per MiB", sizes[i]), bench::Cell("%.1f ms", workerPerMiB[i]),
                   bench::Cell("%.1f ms", plainPerMiB[i]), workerPerMiB[i], plainPerMiB[i]);
    bench::Row(bench::Better::Lower, "16 MiB per MiB against 1 MiB per MiB (worker)", bench::Cell("%.1f ms", workerPerMiB[2]),
               bench::Cell("%.1f ms", workerPerMiB[0]), workerPerMiB[2], workerPerMiB[0]);
    bench::EndSection();

    bench::BeginSection("Pauses and empty writes per record",
                        "Sleep and SleepEx calls on the worker's thread, and WriteFile calls that took no byte, "
                        "counted over every record the worker delivered above (through this program's import "
                        "table and the transport's pipe seam). The plain client makes neither.",
                        "plain client");
    const std::pair<const char*, PerRecord*> rows[] = {
        {"small", &small}, {"128 KiB", &k128}, {"1 and 4 MiB", &m1}, {"16 MiB", &large}};
    for (const auto& row : rows) {
        const double n = row.second->records ? static_cast<double>(row.second->records) : 1;
        bench::Row(bench::Cell("%s records (%llu): Sleep calls per record", row.first,
                               static_cast<unsigned long long>(row.second->records)),
                   bench::Cell("%.3f", row.second->sleeps / n), "0", 0, 0);
        bench::Row(bench::Cell("%s records: empty writes per record", row.first),
                   bench::Cell("%.3f", row.second->zeroWrites / n), "0", 0, 0);
    }
    bench::EndSection();

    CallRows(ours, plain, kBreakdownRecords, "small-record");
    CallRows(oursLarge, plainLarge, kLargeBreakdownRecords, "128 KiB-record");

    std::snprintf(paragraph, sizeof paragraph,
                  "What the worker does per record besides delivering it: CRecordRenderer::Render of a record as the "
                  "logging call captured it (the text formatted from the captured format and arguments, the order "
                  "key its push took converted into the FILETIME stamp, the wire bytes laid out in one piece), "
                  "its key taken just before as a burst of pushes takes them, with a stamp clock calibrated as a "
                  "running worker's (a new calibration point every %u ms, not per record). Mean over %d records "
                  "(100 of 128 KiB), median of 9 rounds; baseline: one delivery's time per record from the rates "
                  "above (the worker's, rendering included); ratio: the rendering's share of it.",
                  CStampClock::kRefreshMs, kRecordsPerRun);
    bench::BeginSection("The worker's cost per record: rendering a captured record", paragraph,
                        "one delivery");
    const double smallUs = 1e6 / Median(smallTurns.worker), largeUs = 1e6 / Median(k128Turns.worker);
    bench::Row(bench::Better::Share, "rendering one small record (\"user alice id 1000000\"), against its delivery",
               bench::Cell("%.0f ns", renderSmallNs), bench::Cell("%.0f us", smallUs), renderSmallNs / 1e3, smallUs);
    bench::Row(bench::Better::Share, "rendering one record with 128 KiB of data (copied once more), against its delivery",
               bench::Cell("%.1f us", renderLargeNs / 1e3), bench::Cell("%.0f us", largeUs), renderLargeNs / 1e3,
               largeUs);
    const double share = renderSmallNs / 1e3 / smallUs;
    bench::EndSection(bench::Cell("Target: rendering a small record under 5 %% of its delivery's time: %s (%.2g %%).",
                                  share < 0.05 ? "met" : "not met", 100 * share)
                          .c_str());
    return 0;
}
