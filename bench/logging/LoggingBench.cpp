// Cost of a typical logging call, TSLog_Log(L"app", L"user %s id %d", L"alice", 42), at 1, 4 and 8
// logging threads with the stand-in service reading, beside spdlog's asynchronous logger with the
// same message and beside the floor (the same text formatted, the clock read and the ids taken, in
// one call: what a call that formats costs at least); then a message of numbers (two ints and a
// double) at 1 and 8 threads, the same way. This machine's speed drifts, so the two loggers take
// turns within every run (which goes first alternates) and each figure is the median over the
// runs. Each run of ours is a TSLog_Initialize, the timed calls and a TSLog_Terminate, so neither
// logger's worker is still busy while the other is timed; delivered counts are taken after the
// logger has stopped (ours after its drain of up to 5 s). Prints a Markdown section per message
// for the report script, then the cost breakdown of one call; with -v also each run's figures as
// it ends. With TSLOG_BENCH_DATA naming a folder, the distribution of the per-call samples of every
// series of the first message, pooled over the runs, goes to logging-latency-ARCH.dat there, for
// the report's plot. Built for x64 and x86; the summary keys of x86 end in "-x86".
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

#if defined(_WIN64)
constexpr const char* kArch = "x64";
constexpr const char* kKeySuffix = "";  // the summary's keys; CHANGELOG.md quotes the x64 ones
#else
constexpr const char* kArch = "x86";
constexpr const char* kKeySuffix = "-x86";
#endif

constexpr unsigned kRuns = 5;
constexpr unsigned kBatchesPerThread = 1250;  // 20 000 timed calls per thread
constexpr size_t kPeerQueueItems = 4000;      // the capacity of ours

// The messages timed: the bench's own, at 1, 4 and 8 threads, with every figure; and one of
// numbers at the fewest and the most threads.
struct Message {
    const char* ours;  // the call, as the report shows it
    const char* theirs;
    void (*our)();
    void (*peer)();
    void (*floor)();
    std::vector<unsigned> threads;
};

const Message kMessages[] = {
    {"TSLog_Log(L\"app\", L\"user %s id %d\", L\"alice\", 42)", "logger->info(\"user {} id {}\", \"alice\", 42)",
     bench::OurLogOnce, bench::peer::LogOnce, bench::FloorOnce, {1, 4, 8}},
    {"TSLog_Log(L\"app\", L\"Logging int: %d, int: %d, double: %f\", 1234, -56, 3.14159)",
     "logger->info(\"Logging int: {}, int: {}, double: {:f}\", 1234, -56, 3.14159)", bench::OurNumbersOnce,
     bench::peer::LogNumbersOnce, bench::FloorNumbersOnce, {1, 8}},
};
constexpr size_t kMessageCount = sizeof kMessages / sizeof kMessages[0];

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
bench::CallFigures RunOurs(void (*call)(), unsigned threads, tslog::standin::CStandInService& service,
                           double& delivered, double& reported)
{
    const size_t before = service.RecordCount(), reportsBefore = service.LibraryRecordCount();
    const uint64_t reportedBefore = service.ReportedDropCount();
    TSLog_Initialize();
    const bench::CallFigures f = bench::TimeCalls(threads, kBatchesPerThread, call);
    TSLog_Terminate();
    Sleep(50);  // the last record's decoding on the stand-in's side
    const size_t reports = service.LibraryRecordCount() - reportsBefore;
    delivered = static_cast<double>(service.RecordCount() - before - reports);
    reported = static_cast<double>(service.ReportedDropCount() - reportedBefore);
    return f;
}

bench::CallFigures RunPeer(void (*call)(), unsigned threads, double& delivered, double& overrun)
{
    bench::peer::Start(kPeerQueueItems);
    const bench::CallFigures f = bench::TimeCalls(threads, kBatchesPerThread, call);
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

const char* Plural(unsigned threads) { return threads == 1 ? "" : "s"; }

// One message at one thread count, over the runs.
struct Measured {
    Series ours, theirs;
    std::vector<double> floorP50, floorRate, ourRate;
    uint64_t calls = 0;
};

// The distribution of each series for the report's plot, one column each ("NaN" for one not
// measured): percentiles evenly spaced on the plot's axis, -log10(1 - p), from 0 to 99.99 %.
void WriteDistribution(const std::string& path, std::vector<Measured>& measured, std::vector<double>& format)
{
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return;
    }
    std::vector<std::vector<double>*> columns;
    std::fprintf(out, "# percent");
    for (size_t c = 0; c < measured.size(); ++c) {
        const unsigned threads = kMessages[0].threads[c];
        const char* s = Plural(threads);
        std::fprintf(out, "\tours (TSLog_Log), %u thread%s\tspdlog async, %u thread%s", threads, s, threads, s);
        columns.push_back(&measured[c].ours.samples);
        columns.push_back(&measured[c].theirs.samples);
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

// "met (0.21, 0.23)" or "not met (...)": a target's verdict with the ratios it was judged on.
std::string Verdict(bool met, const std::vector<double>& ratios)
{
    std::string text = met ? "met (" : "not met (";
    for (size_t i = 0; i < ratios.size(); ++i)
        text += (i ? ", " : "") + tslog::bench::RatioCell(ratios[i], 1);
    return text + ")";
}

// The targets, for one message: p50 at most 0.25 x spdlog's and 0.5 x the floor's at each thread
// count, p99 at most 0.05 x spdlog's, and calls per second at the most threads at least 2 x the
// floor's.
std::string Targets(const std::vector<Measured>& measured, const std::vector<unsigned>& threads, bool peer)
{
    std::vector<double> p50Peer, p99Peer, p50Floor;
    bool p50PeerMet = peer, p99PeerMet = peer, p50FloorMet = true;
    for (const Measured& m : measured) {
        const double o50 = Median(m.ours.p50), o99 = Median(m.ours.p99), f50 = Median(m.floorP50);
        if (peer) {
            const double t50 = Median(m.theirs.p50), t99 = Median(m.theirs.p99);
            p50Peer.push_back(o50 / t50);
            p99Peer.push_back(o99 / t99);
            p50PeerMet = p50PeerMet && o50 <= 0.25 * t50;
            p99PeerMet = p99PeerMet && o99 <= 0.05 * t99;
        }
        p50Floor.push_back(o50 / f50);
        p50FloorMet = p50FloorMet && o50 <= 0.5 * f50;
    }
    const double ourRate = Median(measured.back().ourRate), floorRate = Median(measured.back().floorRate);
    std::string counts;
    for (size_t i = 0; i < threads.size(); ++i)
        counts += tslog::bench::Cell("%s%u", i == 0 ? "" : i + 1 == threads.size() ? " and " : ", ", threads[i]);
    const std::string notMeasured = "not measured (no baseline)";
    return "Targets, at " + counts + " threads: our p50 at most 0.25 x spdlog's: " +
           (peer ? Verdict(p50PeerMet, p50Peer) : notMeasured) + "; our p99 at most 0.05 x spdlog's: " +
           (peer ? Verdict(p99PeerMet, p99Peer) : notMeasured) +
           "; our p50 at most 0.5 x the floor's on as many threads (the call costs less than formatting its "
           "text): " +
           Verdict(p50FloorMet, p50Floor) + tslog::bench::Cell("; calls per second at %u threads at least 2 x ",
                                                               threads.back()) +
           "the floor's: " + Verdict(ourRate >= 2 * floorRate, {ourRate / floorRate}) + ".";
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
        std::printf("logging bench (%s): %u runs, %u timed calls per thread per run, batches of %u calls\n", kArch,
                    kRuns, kBatchesPerThread * bench::kBatchCalls, bench::kBatchCalls);
        std::printf("baseline: %s\n", bench::peer::Description());
    }

    std::vector<std::vector<Measured>> measured(kMessageCount);
    for (size_t m = 0; m < kMessageCount; ++m)
        measured[m].resize(kMessages[m].threads.size());
    std::vector<double> formatP50, formatSamples, clockP50, idsP50;
    for (unsigned run = 0; run < kRuns; ++run) {
        for (size_t m = 0; m < kMessageCount; ++m) {
            const Message& message = kMessages[m];
            for (size_t c = 0; c < message.threads.size(); ++c) {
                const unsigned threads = message.threads[c];
                Measured& into = measured[m][c];
                double delivered = 0, dropped = 0, reported = 0;
                bench::CallFigures o, p;
                for (int turn = 0; turn < 2; ++turn) {
                    if ((turn == 0) == (run % 2 == 0)) {
                        o = RunOurs(message.our, threads, service, delivered, reported);
                        // Ours drops only at capacity or at the end of the drain: what did not arrive.
                        into.ours.Add(o, delivered, static_cast<double>(o.calls) - delivered, reported);
                    } else if (peer) {
                        p = RunPeer(message.peer, threads, delivered, dropped);
                        into.theirs.Add(p, delivered, dropped);
                    }
                }
                into.calls = o.calls;
                into.ourRate.push_back(o.callsPerSecond);
                const bench::CallFigures floor = bench::TimeCalls(threads, kBatchesPerThread, message.floor);
                into.floorP50.push_back(floor.p50Ns);
                into.floorRate.push_back(floor.callsPerSecond);
                if (!verbose)
                    continue;
                std::printf("run %u, message %zu, %u thread%s: ours p50 %.0f p99 %.0f ns, delivered %.0f of %llu, "
                            "%.0f drops reported; floor p50 %.0f ns",
                            run + 1, m + 1, threads, Plural(threads), o.p50Ns, o.p99Ns, into.ours.delivered.back(),
                            static_cast<unsigned long long>(o.calls), into.ours.reported.back(), floor.p50Ns);
                if (peer)
                    std::printf("; peer p50 %.0f p99 %.0f ns, delivered %.0f, overrun %.0f", p.p50Ns, p.p99Ns,
                                into.theirs.delivered.back(), dropped);
                std::printf("\n");
            }
        }
        clockP50.push_back(bench::TimeCalls(1, kBatchesPerThread, bench::ClockOnce).p50Ns);
        idsP50.push_back(bench::TimeCalls(1, kBatchesPerThread, bench::IdsOnce).p50Ns);
        const bench::CallFigures f = bench::TimeCalls(1, kBatchesPerThread, bench::FormatOnce);
        formatP50.push_back(f.p50Ns);
        formatSamples.insert(formatSamples.end(), f.samplesNs.begin(), f.samplesNs.end());
        if (verbose)
            std::printf("run %u, formatting alone: p50 %.0f p99 %.0f ns\n", run + 1, f.p50Ns, f.p99Ns);
    }
    std::fflush(stdout);

    using tslog::bench::Better;
    using tslog::bench::Cell;
    const Message& usual = kMessages[0];
    std::vector<Measured>& ours = measured[0];
    const size_t counts = usual.threads.size();
    const unsigned most = usual.threads.back();
    char paragraph[1536];
    std::snprintf(paragraph, sizeof paragraph,
                  "`%s` with the stand-in service reading, against `%s` on %s, queue of %zu. The floor: the same "
                  "text formatted by our formatter into a stack buffer, the precise clock read and the ids taken, "
                  "in one call on as many threads: what a call cost that formatted its text, which ours no longer "
                  "does (it captures the format and arguments; the worker formats). "
                  "ns per call: QueryPerformanceCounter around batches of %u calls (less the cost of an empty "
                  "batch), p50 (the median) and p99 over the batch means of all threads; each figure is the median "
                  "of %u interleaved runs of %u timed calls per thread. Delivered: records that reached the service "
                  "(ours, by the end of TSLog_Terminate) or the sink (baseline) out of every call made; ours cross "
                  "a pipe to another program at the worker's pace (see the delivery rate), spdlog's only reach a "
                  "counter in the same process.",
                  usual.ours, usual.theirs, bench::peer::Description(), kPeerQueueItems, bench::kBatchCalls, kRuns,
                  kBatchesPerThread * bench::kBatchCalls);
    std::printf("%s", verbose ? "\n" : "");
    tslog::bench::BeginSection(Cell("Logging call: TSLog_Log against spdlog's async logger (%s, Wine)", kArch).c_str(),
                               paragraph, "spdlog async");
    for (size_t c = 0; c < counts; ++c) {
        const unsigned threads = usual.threads[c];
        const Measured& m = ours[c];
        const double o50 = Median(m.ours.p50), o99 = Median(m.ours.p99), od = Median(m.ours.delivered);
        const double t50 = peer ? Median(m.theirs.p50) : 0, t99 = peer ? Median(m.theirs.p99) : 0;
        const double td = peer ? Median(m.theirs.delivered) : 0;
        const double oDrop = Median(m.ours.dropped), tDrop = peer ? Median(m.theirs.dropped) : 0;
        const char* s = Plural(threads);
        const unsigned long long made = static_cast<unsigned long long>(m.calls);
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
        const double oTold = Median(m.ours.reported);
        tslog::bench::Row(Better::Higher,
                          Cell("dropped records the service was told of, in the library's own reports, against "
                               "those dropped (ours), %u thread%s",
                               threads, s),
                          Cell("%.0f", oTold), Cell("%.0f (dropped)", oDrop), oTold, oDrop);
    }
    for (size_t c = 0; c < counts; ++c) {
        const unsigned threads = usual.threads[c];
        const double o50 = Median(ours[c].ours.p50), f50 = Median(ours[c].floorP50);
        tslog::bench::Row(Better::Lower,
                          Cell("p50 ns per call, %u thread%s, against the floor (formatting, clock and ids in one "
                               "call) on as many threads",
                               threads, Plural(threads)),
                          Cell("%.0f", o50), Cell("%.0f (the floor)", f50), o50, f50);
    }
    // The rates the summary gives are the ones measured (calls made over the time taken), not
    // derived from a median call's time: threads that share cores make fewer than that suggests.
    const double ourOneRate = Median(ours[0].ourRate);
    const double ourMostRate = Median(ours[counts - 1].ourRate), floorMostRate = Median(ours[counts - 1].floorRate);
    tslog::bench::Row(Better::Higher,
                      Cell("calls per second, %u threads (millions), against the floor's on as many threads", most),
                      Cell("%.1f", ourMostRate / 1e6), Cell("%.1f (the floor)", floorMostRate / 1e6), ourMostRate,
                      floorMostRate);
    const double ourP50One = Median(ours[0].ours.p50), ourP50Most = Median(ours[counts - 1].ours.p50);
    const double ourP99One = Median(ours[0].ours.p99), ourP99Most = Median(ours[counts - 1].ours.p99);
    const double peerP50One = peer ? Median(ours[0].theirs.p50) : 0;
    const double peerP50Most = peer ? Median(ours[counts - 1].theirs.p50) : 0;
    const double peerP99One = peer ? Median(ours[0].theirs.p99) : 0;
    const double peerP99Most = peer ? Median(ours[counts - 1].theirs.p99) : 0;
    const double floorOne = Median(ours[0].floorP50);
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
    tslog::bench::EndSection(Targets(ours, usual.threads, peer).c_str());

    // The message of numbers: its p50 and p99 beside spdlog's and its floor's.
    {
        const Message& numbers = kMessages[1];
        std::vector<Measured>& n = measured[1];
        std::snprintf(paragraph, sizeof paragraph,
                      "`%s` against `%s`, timed as above in the same runs, at %u and %u threads; the floor: this "
                      "text formatted, the clock and the ids. A double costs the formatter most of all (see the "
                      "formatter's table); the call only copies its bits.",
                      numbers.ours, numbers.theirs, numbers.threads.front(), numbers.threads.back());
        tslog::bench::BeginSection(
            Cell("Logging call with numbers: two ints and a double (%s, Wine)", kArch).c_str(), paragraph,
            "baseline");
        for (size_t c = 0; c < numbers.threads.size(); ++c) {
            const unsigned threads = numbers.threads[c];
            const char* s = Plural(threads);
            const double o50 = Median(n[c].ours.p50), o99 = Median(n[c].ours.p99), fl = Median(n[c].floorP50);
            const double t50 = peer ? Median(n[c].theirs.p50) : 0, t99 = peer ? Median(n[c].theirs.p99) : 0;
            tslog::bench::Row(Better::Lower, Cell("p50 ns per call, %u thread%s, against spdlog async", threads, s),
                              Cell("%.0f", o50), peer ? Cell("%.0f (spdlog)", t50) : "n/a", o50, t50);
            tslog::bench::Row(Better::Lower, Cell("p99 ns per call, %u thread%s, against spdlog async", threads, s),
                              Cell("%.0f", o99), peer ? Cell("%.0f (spdlog)", t99) : "n/a", o99, t99);
            tslog::bench::Row(Better::Lower, Cell("p50 ns per call, %u thread%s, against the floor", threads, s),
                              Cell("%.0f", o50), Cell("%.0f (the floor)", fl), o50, fl);
        }
        const double oRate = Median(n.back().ourRate), fRate = Median(n.back().floorRate);
        tslog::bench::Row(Better::Higher,
                          Cell("calls per second, %u threads (millions), against the floor's", numbers.threads.back()),
                          Cell("%.1f", oRate / 1e6), Cell("%.1f (the floor)", fRate / 1e6), oRate, fRate);
        tslog::bench::EndSection(Targets(n, numbers.threads, peer).c_str());
    }

    const std::string logKey = std::string("logging-call") + kKeySuffix;
    if (kKeySuffix[0] != '\0') {
        // The 32-bit host's figures: one sentence, beside the x64 ones.
        tslog::bench::Summary(logKey.c_str(),
                              "**In a 32-bit (x86) host a logging call costs %.0f ns** at the median on one thread "
                              "and %.0f ns with %u threads (99 %%: %.0f and %.0f ns), against %.0f and %.0f ns for "
                              "spdlog's asynchronous logger and %.0f ns for formatting its text alone with the "
                              "clock and the ids.",
                              ourP50One, ourP50Most, most, ourP99One, ourP99Most, peerP50One, peerP50Most, floorOne);
    } else if (peer) {
        tslog::bench::Summary(logKey.c_str(),
                              "**A logging call costs %.0f ns** at the median on one thread and %.0f ns with %u "
                              "threads logging at once, against %.0f and %.0f ns for spdlog's asynchronous logger "
                              "and %.0f ns for formatting its text with the clock and the ids, which the call no "
                              "longer does (the worker formats): one thread made %.1f million calls per second, %u "
                              "threads together %.1f million.",
                              ourP50One, ourP50Most, most, peerP50One, peerP50Most, floorOne, ourOneRate / 1e6, most,
                              ourMostRate / 1e6);
    } else {
        tslog::bench::Summary(logKey.c_str(),
                              "**A logging call costs %.0f ns** at the median on one thread and %.0f ns with %u "
                              "threads logging at once: one thread made %.1f million calls per second, %u "
                              "threads together %.1f million.",
                              ourP50One, ourP50Most, most, ourOneRate / 1e6, most, ourMostRate / 1e6);
    }
    if (peer && kKeySuffix[0] == '\0')
        tslog::bench::Summary("logging-tail",
                              "**Its tail stays short:** 99 %% of calls take at most %.0f ns (%u threads: %.0f ns), "
                              "spdlog's up to %.1f us (%.1f us). A call takes no lock and never waits for the "
                              "service; a full queue drops its oldest record instead.",
                              ourP99One, most, ourP99Most, peerP99One / 1e3, peerP99Most / 1e3);

    if (kKeySuffix[0] == '\0') {
        // From the same runs: the last run of one thread and of the most, as they happened.
        const size_t last = ours[0].ours.dropped.size() - 1;
        const double drop1 = ours[0].ours.dropped[last], told1 = ours[0].ours.reported[last];
        const double dropN = ours[counts - 1].ours.dropped[last], toldN = ours[counts - 1].ours.reported[last];
        tslog::bench::Summary("drops-told",
                              "**What a full queue drops, the service is told:** in the last run, %.0f of %llu "
                              "records on one thread and %.0f of %llu on %u threads were dropped (the worker "
                              "delivers at the pipe's pace), and the library's own reports told the service of "
                              "%.0f and %.0f of them%s.",
                              drop1, static_cast<unsigned long long>(ours[0].calls), dropN,
                              static_cast<unsigned long long>(ours[counts - 1].calls), most, told1, toldN,
                              told1 == drop1 && toldN == dropN
                                  ? ", every one"
                                  : " (the rest were still queued when the last terminate's drain ended, or dropped "
                                    "just before it)");
    }

    if (const char* folder = std::getenv("TSLOG_BENCH_DATA")) {
        const std::string file = Cell("logging-latency-%s.dat", kArch);
        WriteDistribution(std::string(folder) + "/" + file, ours, formatSamples);
        tslog::bench::PercentilePlot(file.c_str(),
                                     Cell("TSLog_Log latency by percentile (Windows %s under Wine)", kArch).c_str(),
                                     "ns per call by percentile (batch means of 16 calls, every run pooled), ours "
                                     "beside spdlog's async logger and the formatting alone; the axis stretches "
                                     "towards 100 %, so that 90, 99, 99.9 and 99.99 % stand equally far apart.");
    }

    // One thread, and the most threads, where contention shows.
    bench::PrintCostBreakdown(usual.threads.front(), ourP50One, kBatchesPerThread);
    bench::PrintCostBreakdown(most, ourP50Most, kBatchesPerThread);
    service.Stop();
    return 0;
}
