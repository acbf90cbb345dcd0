// Cost of a typical logging call, TSLog_Log(L"app", L"user %s id %d", L"alice", 42), at 1, 4 and 8
// logging threads with the stand-in service reading, beside spdlog's asynchronous logger with the
// same message, and the costs of the formatting, the clock and the ids alone. This machine's speed
// drifts, so the two loggers take turns within every run (which goes first alternates) and each
// figure is the median over the runs. Each run of ours is a TSLog_Initialize, the timed calls and a TSLog_Terminate, so
// neither logger's worker is still busy while the other is timed; delivered counts are taken after
// the logger has stopped (ours after its drain of up to 5 s). Prints a Markdown section for the
// report script, then the cost breakdown of one call; with -v also each run's figures as it ends.
// With TSLOG_BENCH_DATA naming a folder, the distribution of the per-call samples of every series,
// pooled over the runs, goes to logging-latency.dat there, for the report's plot.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "CStandInService.h"
#include "CallTiming.h"
#include "CostBreakdown.h"
#include "PeerLogger.h"
#include "Subjects.h"
#include "TessaraLog.h"

namespace {

constexpr unsigned kRuns = 5;
constexpr unsigned kThreadCounts[] = {1, 4, 8};
constexpr unsigned kBatchesPerThread = 1250;  // 20 000 timed calls per thread
constexpr size_t kPeerQueueItems = 4000;      // the capacity of ours

struct Series {
    std::vector<double> p50, p99, delivered, dropped, reported;
    std::vector<double> samples;  // of every run
    void Add(const bench::CallFigures& f, double deliveredCount, double droppedCount, double reportedCount = 0)
    {
        reported.push_back(reportedCount);
        p50.push_back(f.p50Ns);
        p99.push_back(f.p99Ns);
        delivered.push_back(deliveredCount);
        dropped.push_back(droppedCount);
        samples.insert(samples.end(), f.samplesNs.begin(), f.samplesNs.end());
    }
};

double Median(std::vector<double> v) { return bench::Median(v.data(), v.size()); }

// `delivered`: the host's records that arrived; `reported`: the drops the library's own reports
// told of (those records are not among the delivered).
bench::CallFigures RunOurs(unsigned threads, tslog::standin::CStandInService& service, double& delivered,
                           double& reported)
{
    const size_t before = service.RecordCount(), reportsBefore = service.LibraryRecordCount();
    const uint64_t reportedBefore = service.ReportedDropCount();
    TSLog_Initialize();
    const bench::CallFigures f = bench::TimeCalls(threads, kBatchesPerThread, bench::OurLogOnce);
    TSLog_Terminate();
    Sleep(50);  // the last record's decoding on the stand-in's side
    const size_t reports = service.LibraryRecordCount() - reportsBefore;
    delivered = static_cast<double>(service.RecordCount() - before - reports);
    reported = static_cast<double>(service.ReportedDropCount() - reportedBefore);
    return f;
}

bench::CallFigures RunPeer(unsigned threads, double& delivered, double& overrun)
{
    bench::peer::Start(kPeerQueueItems);
    const bench::CallFigures f = bench::TimeCalls(threads, kBatchesPerThread, bench::peer::LogOnce);
    uint64_t dropped = 0;
    delivered = static_cast<double>(bench::peer::Finish(dropped));
    overrun = static_cast<double>(dropped);
    return f;
}

// A baseline figure, or "n/a" when the baseline was not built.
std::string Figure(double value, bool measured)
{
    return measured ? tslog::bench::Cell("%.0f", value) : std::string("n/a");
}

// The distribution of each series for the report's plot, one column each ("NaN" for one not
// measured): percentiles evenly spaced on the plot's axis, -log10(1 - p), from 0 to 99.99 %.
void WriteDistribution(const char* folder, std::vector<Series>& ours, std::vector<Series>& theirs,
                       std::vector<double>& format)
{
    const std::string path = std::string(folder) + "/logging-latency.dat";
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return;
    }
    std::vector<std::vector<double>*> columns;
    std::fprintf(out, "# percent");
    for (size_t c = 0; c < ours.size(); ++c) {
        const unsigned threads = kThreadCounts[c];
        const char* s = threads == 1 ? "" : "s";
        std::fprintf(out, "\tours (TSLog_Log), %u thread%s\tspdlog async, %u thread%s", threads, s, threads, s);
        columns.push_back(&ours[c].samples);
        columns.push_back(&theirs[c].samples);
    }
    std::fprintf(out, "\tformatting alone\n");
    columns.push_back(&format);
    for (std::vector<double>* column : columns)
        std::sort(column->begin(), column->end());
    for (int step = 0; step <= 400; ++step) {
        const double percent = 100 * (1 - std::pow(10.0, -step / 100.0));
        std::fprintf(out, "%.4f", percent);
        for (const std::vector<double>* column : columns) {
            if (column->empty()) {
                std::fprintf(out, " NaN");
                continue;
            }
            const size_t index = static_cast<size_t>(percent / 100 * static_cast<double>(column->size() - 1) + 0.5);
            std::fprintf(out, " %.1f", (*column)[index]);
        }
        std::fprintf(out, "\n");
    }
    std::fclose(out);
}

} // namespace

int main(int argc, char** argv)
{
    const bool verbose = argc > 1 && std::string(argv[1]) == "-v";
    const bool peer = bench::peer::Available();
    tslog::standin::StandInOptions options;
    options.keepRecords = false;
    tslog::standin::CStandInService service(options);
    std::string error;
    if (!service.Start(&error)) {
        std::printf("the stand-in service did not start: %s\n", error.c_str());
        return 1;
    }

    if (verbose) {
        std::printf("logging bench: %u runs, %u timed calls per thread per run, batches of %u calls\n", kRuns,
                    kBatchesPerThread * bench::kBatchCalls, bench::kBatchCalls);
        std::printf("baseline: %s\n", bench::peer::Description());
    }

    const size_t counts = sizeof kThreadCounts / sizeof kThreadCounts[0];
    std::vector<Series> ours(counts), theirs(counts);
    std::vector<std::vector<double>> floorP50(counts), floorRate(counts), ourRate(counts);
    std::vector<double> formatP50, formatP99, formatSamples, clockP50, idsP50;
    std::vector<uint64_t> calls(counts);
    for (unsigned run = 0; run < kRuns; ++run) {
        for (size_t c = 0; c < counts; ++c) {
            const unsigned threads = kThreadCounts[c];
            double delivered = 0, dropped = 0, reported = 0;
            bench::CallFigures o, p;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (run % 2 == 0)) {
                    o = RunOurs(threads, service, delivered, reported);
                    // Ours drops only at capacity or at the end of the drain: what did not arrive.
                    ours[c].Add(o, delivered, static_cast<double>(o.calls) - delivered, reported);
                } else if (peer) {
                    p = RunPeer(threads, delivered, dropped);
                    theirs[c].Add(p, delivered, dropped);
                }
            }
            calls[c] = o.calls;
            ourRate[c].push_back(o.callsPerSecond);
            const bench::CallFigures floor = bench::TimeCalls(threads, kBatchesPerThread, bench::FloorOnce);
            floorP50[c].push_back(floor.p50Ns);
            floorRate[c].push_back(floor.callsPerSecond);
            if (!verbose)
                continue;
            std::printf("run %u, %u thread%s: ours p50 %.0f p99 %.0f ns, delivered %.0f of %llu, %.0f drops reported",
                        run + 1, threads, threads == 1 ? "" : "s", o.p50Ns, o.p99Ns, ours[c].delivered.back(),
                        static_cast<unsigned long long>(o.calls), ours[c].reported.back());
            if (peer)
                std::printf("; peer p50 %.0f p99 %.0f ns, delivered %.0f, overrun %.0f", p.p50Ns, p.p99Ns,
                            theirs[c].delivered.back(), dropped);
            std::printf("\n");
        }
        clockP50.push_back(bench::TimeCalls(1, kBatchesPerThread, bench::ClockOnce).p50Ns);
        idsP50.push_back(bench::TimeCalls(1, kBatchesPerThread, bench::IdsOnce).p50Ns);
        const bench::CallFigures f = bench::TimeCalls(1, kBatchesPerThread, bench::FormatOnce);
        formatP50.push_back(f.p50Ns);
        formatP99.push_back(f.p99Ns);
        formatSamples.insert(formatSamples.end(), f.samplesNs.begin(), f.samplesNs.end());
        if (verbose)
            std::printf("run %u, formatting alone: p50 %.0f p99 %.0f ns\n", run + 1, f.p50Ns, f.p99Ns);
    }
    std::fflush(stdout);

    using tslog::bench::Better;
    using tslog::bench::Cell;
    char paragraph[1536];
    std::snprintf(paragraph, sizeof paragraph,
                  "`TSLog_Log(L\"app\", L\"user %%s id %%d\", L\"alice\", 42)` with the stand-in service reading, "
                  "against `logger->info(\"user {} id {}\", \"alice\", 42)` on %s, queue of %zu. "
                  "ns per call: QueryPerformanceCounter around batches of %u calls (less the cost of an empty "
                  "batch), p50 (the median) and p99 over the batch means of all threads; each figure is the median "
                  "of %u interleaved runs of %u timed calls per thread. Delivered: records that reached the service "
                  "(ours, by the end of TSLog_Terminate) or the sink (baseline) out of every call made; ours cross "
                  "a pipe to another program at the worker's pace (see the delivery rate), spdlog's only reach a "
                  "counter in the same process.",
                  bench::peer::Description(), kPeerQueueItems, bench::kBatchCalls, kRuns,
                  kBatchesPerThread * bench::kBatchCalls);
    std::printf("%s", verbose ? "\n" : "");
    tslog::bench::BeginSection("Logging call: TSLog_Log against spdlog's async logger (x64, Wine)", paragraph,
                               "spdlog async");
    bool p50Met = peer, p99Met = peer;
    double ourP50One = 0, ourP50Most = 0, ourP99One = 0, ourP99Most = 0, peerP50One = 0, peerP50Most = 0,
           peerP99One = 0, peerP99Most = 0;
    for (size_t c = 0; c < counts; ++c) {
        const unsigned threads = kThreadCounts[c];
        const double o50 = Median(ours[c].p50), o99 = Median(ours[c].p99), od = Median(ours[c].delivered);
        const double t50 = peer ? Median(theirs[c].p50) : 0, t99 = peer ? Median(theirs[c].p99) : 0;
        const double td = peer ? Median(theirs[c].delivered) : 0;
        const double oDrop = Median(ours[c].dropped), tDrop = peer ? Median(theirs[c].dropped) : 0;
        if (threads == 1) {
            ourP50One = o50, ourP99One = o99, peerP50One = t50, peerP99One = t99;
        }
        ourP50Most = o50, ourP99Most = o99, peerP50Most = t50, peerP99Most = t99;
        if (peer && o50 > 0.5 * t50)
            p50Met = false;
        if (peer && o99 > 0.05 * t99)
            p99Met = false;
        const char* s = threads == 1 ? "" : "s";
        const unsigned long long made = static_cast<unsigned long long>(calls[c]);
        tslog::bench::Row(Better::Lower, Cell("p50 ns per call, %u thread%s", threads, s), Cell("%.0f", o50),
                          Figure(t50, peer), o50, t50);
        tslog::bench::Row(Better::Lower, Cell("p99 ns per call, %u thread%s", threads, s), Cell("%.0f", o99),
                          Figure(t99, peer), o99, t99);
        tslog::bench::Row(Better::Higher, Cell("delivered of %llu calls, %u thread%s", made, threads, s),
                          Cell("%.0f", od), Figure(td, peer), od, td);
        tslog::bench::Row(Better::Lower,
                          Cell("dropped of %llu calls (ours: not delivered; baseline: overrun), %u thread%s", made,
                               threads, s),
                          Cell("%.0f", oDrop), Figure(tDrop, peer), oDrop, tDrop);
        const double oTold = Median(ours[c].reported);
        tslog::bench::Row(Better::Higher,
                          Cell("dropped records the service was told of, in the library's own reports, against "
                               "those dropped (ours), %u thread%s",
                               threads, s),
                          Cell("%.0f", oTold), Cell("%.0f (dropped)", oDrop), oTold, oDrop);
    }
    bool floorMet = true;
    for (size_t c = 0; c < counts; ++c) {
        const unsigned threads = kThreadCounts[c];
        const double o50 = Median(ours[c].p50), f50 = Median(floorP50[c]);
        floorMet = floorMet && o50 <= 1.3 * f50;
        tslog::bench::Row(Better::Lower,
                          Cell("p50 ns per call, %u thread%s, against the floor (formatting, clock and ids in one "
                               "call) on as many threads",
                               threads, threads == 1 ? "" : "s"),
                          Cell("%.0f", o50), Cell("%.0f (the floor)", f50), o50, f50);
    }
    // The rates the summary gives are the ones measured (calls made over the time taken), not
    // derived from a median call's time: threads that share cores make fewer than that suggests.
    const double ourOneRate = Median(ourRate[0]);
    const double ourMostRate = Median(ourRate[counts - 1]), floorMostRate = Median(floorRate[counts - 1]);
    tslog::bench::Row(Better::Higher,
                      Cell("calls per second, %u threads (millions), against the floor's on as many threads",
                           kThreadCounts[counts - 1]),
                      Cell("%.1f", ourMostRate / 1e6), Cell("%.1f (the floor)", floorMostRate / 1e6), ourMostRate,
                      floorMostRate);
    const unsigned most = kThreadCounts[counts - 1];
    tslog::bench::Row(Better::Lower, Cell("p50 ns per call, %u threads, against our own with 1 thread", most),
                      Cell("%.0f", ourP50Most), Cell("%.0f (ours, 1 thread)", ourP50One), ourP50Most, ourP50One);
    const double f50 = Median(formatP50), c50 = Median(clockP50), i50 = Median(idsP50);
    const double fixed = f50 + c50 + i50;
    tslog::bench::Row(Better::Lower, "p50 ns per call, 1 thread, against the formatting alone",
                      Cell("%.0f", ourP50One), Cell("%.0f (formatting)", f50), ourP50One, f50);
    tslog::bench::Row(Better::Lower,
                      Cell("p50 ns per call, 1 thread, against formatting (%.0f) + clock (%.0f) + ids (%.0f), each "
                           "alone",
                           f50, c50, i50),
                      Cell("%.0f", ourP50One), Cell("%.0f (their sum)", fixed), ourP50One, fixed);
    const char* notMeasured = "not measured (no baseline)";
    char note[1024];
    std::snprintf(note, sizeof note,
                  "Targets: our p50 at most 0.5 x the baseline's at every thread count: %s; our p99 at most 0.05 x "
                  "the baseline's at every thread count: %s; our p50 at most 1.3 x the floor on as many threads: "
                  "%s; calls per second at %u threads at least 0.5 x the floor's: %s.",
                  peer ? (p50Met ? "met" : "not met") : notMeasured, peer ? (p99Met ? "met" : "not met") : notMeasured,
                  floorMet ? "met" : "not met", most, ourMostRate >= 0.5 * floorMostRate ? "met" : "not met");
    tslog::bench::EndSection(note);

    if (peer)
        tslog::bench::Summary("logging-call",
                              "**A logging call costs %.0f ns** at the median on one thread and %.0f ns with %u "
                              "threads logging at once, against %.0f and %.0f ns for spdlog's asynchronous logger: "
                              "one thread made %.1f million calls per second, %u threads together %.1f million.",
                              ourP50One, ourP50Most, most, peerP50One, peerP50Most, ourOneRate / 1e6, most,
                              ourMostRate / 1e6);
    else
        tslog::bench::Summary("logging-call",
                              "**A logging call costs %.0f ns** at the median on one thread and %.0f ns with %u "
                              "threads logging at once: one thread made %.1f million calls per second, %u "
                              "threads together %.1f million.",
                              ourP50One, ourP50Most, most, ourOneRate / 1e6, most, ourMostRate / 1e6);
    if (peer)
        tslog::bench::Summary("logging-tail",
                              "**Its tail stays short:** 99 %% of calls take at most %.0f ns (%u threads: %.0f ns), "
                              "spdlog's up to %.1f us (%.1f us). A call takes no lock and never waits for the "
                              "service; a full queue drops its oldest record instead.",
                              ourP99One, most, ourP99Most, peerP99One / 1e3, peerP99Most / 1e3);

    {
        // From the same runs: the last run of one thread and of the most, as they happened.
        const size_t last = ours[0].dropped.size() - 1;
        const double drop1 = ours[0].dropped[last], told1 = ours[0].reported[last];
        const double dropN = ours[counts - 1].dropped[last], toldN = ours[counts - 1].reported[last];
        tslog::bench::Summary("drops-told",
                              "**What a full queue drops, the service is told:** in the last run, %.0f of %llu "
                              "records on one thread and %.0f of %llu on %u threads were dropped (the worker "
                              "delivers at the pipe's pace), and the library's own reports told the service of "
                              "%.0f and %.0f of them%s.",
                              drop1, static_cast<unsigned long long>(calls[0]), dropN,
                              static_cast<unsigned long long>(calls[counts - 1]), most, told1, toldN,
                              told1 == drop1 && toldN == dropN
                                  ? ", every one"
                                  : " (the rest were still queued when the last terminate's drain ended, or dropped "
                                    "just before it)");
    }

    if (const char* folder = std::getenv("TSLOG_BENCH_DATA")) {
        WriteDistribution(folder, ours, theirs, formatSamples);
        tslog::bench::PercentilePlot("logging-latency.dat", "TSLog_Log latency by percentile (Windows x64 under Wine)",
                                     "ns per call by percentile (batch means of 16 calls, every run pooled), ours "
                                     "beside spdlog's async logger and the formatting alone; the axis stretches "
                                     "towards 100 %, so that 90, 99, 99.9 and 99.99 % stand equally far apart.");
    }

    // One thread, and the most threads, where contention shows.
    bench::PrintCostBreakdown(kThreadCounts[0], Median(ours[0].p50), kBatchesPerThread);
    bench::PrintCostBreakdown(kThreadCounts[counts - 1], Median(ours[counts - 1].p50), kBatchesPerThread);
    service.Stop();
    return 0;
}
