// Memory per queued entry: the process's private bytes before and after filling the queue to its
// capacity while the stand-in service accepts a connection and never reads (the worker holds one
// entry in its flush, the queue the rest), divided by the capacity; then the growth over ten times
// as many further records, which the queue must absorb by dropping its oldest. Measured through
// TSLog_Log (the record the call makes now: its format and arguments captured into one block of
// the thread's cache), and with entries pushed straight into CLogOutput's queue: the same captured
// record in a cache of the bench's own, the record as the call built it before (formatted, then
// the old builder's one block, in such a cache: "today's" entry), and the record in four heap
// blocks. The baseline is what the record's wire parts ask of the heap (header, text, source).
//
// Each measurement runs in a child process of its own (this program with --child): freed heap
// pages stay committed, so only the first fill of a process shows its cost.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "BenchEntries.h"
#include "BenchReport.h"
#include "CStandInService.h"
#include "support/ProcessMemory.h"
#include "TessaraLog.h"
#include "core/pool/BlockCache.h"
#include "pipeline/CLogOutput.h"
#include "pipeline/CLogQueue.h"

using namespace tslog;

namespace {

constexpr int kRuns = 3;
constexpr size_t kCapacity = CLogQueue::kCapacity;
constexpr size_t kFurther = 10 * kCapacity;
const wchar_t kText[] = L"user alice id 42";  // what the logging bench's call formats
constexpr int kId = 42;
#if defined(_WIN64)
constexpr const char* kMemoryKey = "memory";  // the summary's key; CHANGELOG.md quotes it
#else
constexpr const char* kMemoryKey = "memory-x86";
#endif
// Per entry logged, in whole bytes: the x64 figure before the call captured; elsewhere the
// figure of today's entry measured in the same run.
constexpr double kTargetBytes = sizeof(void*) == 8 ? 184 : 0;

struct Growth {
    double fill = 0;  // bytes, the queue filled to its capacity
    double more = 0;  // bytes, kFurther records beyond it
    double heap = 0;  // bytes of busy heap blocks, the queue filled (to the byte, not by pages)
};

bool StartStalledService(standin::CStandInService& service)
{
    std::string error;
    if (!service.Start(&error)) {
        std::fprintf(stderr, "cannot start the stand-in service: %s\n", error.c_str());
        return false;
    }
    standin::Faults stalled;
    stalled.neverRead = true;
    service.SetFaults(stalled);
    return true;
}

// The worker takes the first entry into its stalled flush; what follows stays queued.
template <class LogOne>
bool Measure(standin::CStandInService& service, LogOne logOne, Growth& growth)
{
    logOne();
    if (!service.WaitForConnections(1, 10000)) {
        std::fprintf(stderr, "the worker did not connect to the stand-in service\n");
        return false;
    }
    Sleep(100);
    const uint64_t heapBefore = test::HeapBytesInUse().bytes;
    const uint64_t before = test::PrivateBytes();
    if (before == 0) {
        std::fprintf(stderr, "no process memory counters: error %lu\n", GetLastError());
        return false;
    }
    for (size_t i = 0; i < kCapacity; ++i)
        logOne();
    const uint64_t full = test::PrivateBytes();
    const uint64_t heapFull = test::HeapBytesInUse().bytes;
    for (size_t i = 0; i < kFurther; ++i)
        logOne();
    const uint64_t after = test::PrivateBytes();
    growth.fill = static_cast<double>(full) - static_cast<double>(before);
    growth.more = static_cast<double>(after) - static_cast<double>(full);
    growth.heap = static_cast<double>(heapFull) - static_cast<double>(heapBefore);
    return true;
}

// Rounds of new threads logging far past the capacity into the stalled service: the private
// bytes after each of the rounds in kChurnRounds.
constexpr int kChurnThreads = 8, kChurnPerThread = 6000;
constexpr int kChurnRounds[] = {1, 5, 10, 20, 30, 40, 50, 60};

int ChurnChild(standin::CStandInService& service)
{
    TSLog_Initialize();
    TSLog_Log(L"app", L"held by the worker");
    if (!service.WaitForConnections(1, 10000))
        return 1;
    int next = 0;
    for (int round = 1; round <= kChurnRounds[sizeof kChurnRounds / sizeof kChurnRounds[0] - 1]; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kChurnThreads; ++t)
            threads.emplace_back([] {
                for (int n = 0; n < kChurnPerThread; ++n)
                    TSLog_Log(L"app", L"user %s id %d", L"alice", n);
            });
        for (std::thread& thread : threads)
            thread.join();
        if (round == kChurnRounds[next]) {
            std::printf("%llu ", static_cast<unsigned long long>(test::PrivateBytes()));
            ++next;
        }
    }
    std::printf("\n");
    service.ClearFaults();
    TSLog_Terminate();
    return 0;
}

int Child(const char* mode)
{
    standin::StandInOptions options;
    options.keepRecords = false;
    standin::CStandInService service(options);
    if (!StartStalledService(service))
        return 1;
    if (std::strcmp(mode, "churn") == 0)
        return ChurnChild(service);
    Growth growth;
    bool ok = false;
    if (std::strcmp(mode, "log") != 0) {
        // The entries' blocks come back to this cache when the queue drops or releases them, before
        // the output (and its queue) is gone: it is destroyed last.
        core::CBlockCache cache;
        CLogOutput output;
        if (!output.IsUsable() || !output.Start()) {
            std::fprintf(stderr, "the output worker did not start\n");
            return 1;
        }
        if (std::strcmp(mode, "captured") == 0)
            ok = Measure(service, [&] { output.Queue().Push(bench::MakeCapturedEntry(kId, 0, &cache)); }, growth);
        else if (std::strcmp(mode, "built") == 0)
            ok = Measure(service, [&] { output.Queue().Push(bench::MakeRecordEntry(kText, 0, &cache)); }, growth);
        else
            ok = Measure(service, [&] { output.Queue().Push(bench::MakeBenchEntry(L"app", kText)); }, growth);
        output.Queue().Clear();
        service.ClearFaults();  // the held connection reads again and the worker's flush returns
        output.Shutdown();
    } else {
        TSLog_Initialize();
        ok = Measure(service, [] { TSLog_Log(L"app", L"user %s id %d", L"alice", kId); }, growth);
        service.ClearFaults();
        TSLog_Terminate();  // delivers the queue within its drain: the service now reads
    }
    if (!ok)
        return 1;
    std::printf("%.0f %.0f %.0f\n", growth.fill, growth.more, growth.heap);
    return 0;
}

// Runs this program with --child `mode` and reads its one line of figures.
bool RunChild(const char* mode, std::string& output)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(path) + L"\" --child " + std::wstring(mode, mode + std::strlen(mode));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION child = {};
    const BOOL started = CreateProcessW(path, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &child);
    CloseHandle(writeEnd);
    if (started) {
        char chunk[256];
        DWORD got = 0;
        while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0)
            output.append(chunk, got);
        WaitForSingleObject(child.hProcess, 60000);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    CloseHandle(readEnd);
    return started;
}

bool RunChild(const char* mode, Growth& growth)
{
    std::string output;
    return RunChild(mode, output) && std::sscanf(output.c_str(), "%lf %lf %lf", &growth.fill, &growth.more, &growth.heap) == 3;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0)
        return Child(argv[2]);

    const double payload = static_cast<double>(bench::EntryPayloadBytes(kText));
    struct Mode {
        const char* name;
        const char* figure;
    };
    const Mode modes[] = {
        {"log", "logged with TSLog_Log (captured into one cached block each)"},
        {"captured", "captured as the call does, one cached block each, pushed into the queue"},
        {"built", "today's entry: formatted and built by the old builder, one cached block each, pushed"},
        {"queue", "pushed into the queue in four heap blocks each"},
    };
    constexpr int kModes = sizeof modes / sizeof modes[0];
    std::vector<double> perEntry[kModes], fill[kModes], more[kModes], heap[kModes];
    for (int run = 0; run < kRuns; ++run) {
        for (int m = 0; m < kModes; ++m) {
            Growth growth;
            if (!RunChild(modes[m].name, growth)) {
                std::printf("the %s measurement failed\n", modes[m].name);
                return 1;
            }
            perEntry[m].push_back(growth.fill / kCapacity);
            fill[m].push_back(growth.fill / 1024);
            more[m].push_back(growth.more / 1024);
            heap[m].push_back(growth.heap / kCapacity);
        }
    }

    char paragraph[1600];
    std::snprintf(paragraph, sizeof paragraph,
                  "Private bytes of the process (PrivateUsage; PagefileUsage under Wine, which leaves PrivateUsage 0) "
                  "before and after %zu records (\"user alice id 42\", "
                  "tag \"app\") are queued while the stand-in service never reads, divided by %zu; the baseline is "
                  "what the record's wire parts ask of the heap (48-byte header, 14-byte source, text with its NUL: "
                  "%.0f bytes). A captured record's block is of the cache's first class (%zu bytes of payload: a "
                  "head, the tag, the format and the arguments), as the built one's was. Then %zu further records, "
                  "which the full queue absorbs by dropping its oldest: their growth beside that of filling the "
                  "queue. Median of %d runs, each in a fresh process. The lane that holds the entries grows with "
                  "them, so its segments are part of the fill; its own row shows their share. Private bytes grow by "
                  "pages (4 KiB: 1 B per entry here); the heap rows count the bytes of the heap's busy blocks "
                  "(HeapWalk) to the byte: the cache's chunks of 32 blocks and the lane's segments.",
                  kCapacity, kCapacity, payload, core::CBlockCache::kPayloadBytes[0], kFurther, kRuns);
    bench::BeginSection("Memory per queued entry", paragraph);
    for (int m = 0; m < kModes; ++m) {
        const double e = Median(perEntry[m]);
        bench::Row(bench::Better::Lower, bench::Cell("private bytes per entry, %s", modes[m].figure),
                   bench::Cell("%.0f B", e),
                   bench::Cell("%.0f B (the record's wire parts)", payload), e, payload);
    }
    for (int m = 0; m < kModes; m += 2) {
        const double h = Median(heap[m]);
        bench::Row(bench::Better::Lower, bench::Cell("heap bytes in use per entry, %s", modes[m].figure),
                   bench::Cell("%.1f B", h), bench::Cell("%.0f B (the record's wire parts)", payload), h, payload);
    }
    const double logged = Median(perEntry[0]), built = Median(perEntry[2]);
    const double loggedHeap = Median(heap[0]), builtHeap = Median(heap[2]);
    bench::Row(bench::Better::Lower, "heap bytes in use per entry, logged with TSLog_Log, against today's entry",
               bench::Cell("%.1f B", loggedHeap), bench::Cell("%.1f B (today's entry)", builtHeap), loggedHeap,
               builtHeap);
    bench::Row(bench::Better::Lower, "private bytes per entry, logged with TSLog_Log, against today's entry",
               bench::Cell("%.0f B", logged), bench::Cell("%.0f B (today's entry)", built), logged, built);
    // A lane grows by segments as entries wait in it; at capacity one thread's lane holds these.
    const double segments = static_cast<double>((kCapacity + 127) / 128);
    const double lane = segments * static_cast<double>(CLogQueue::LaneSegmentBytes());
    bench::Row(bench::Better::Lower, "a thread's lane at capacity, bytes per entry (part of the figures above)",
               bench::Cell("%.0f B", lane / kCapacity), bench::Cell("%.0f B (the record's wire parts)", payload),
               lane / kCapacity, payload);
    for (int m = 0; m < kModes; ++m) {
        const double f = Median(fill[m]), g = Median(more[m]);
        bench::Row(bench::Better::Lower, bench::Cell("growth over %zu further records, %s", kFurther, modes[m].figure),
                   bench::Cell("%.0f KiB", g), bench::Cell("%.0f KiB (filling the queue)", f), g, f);
    }
    // Judged by both measures: private bytes as the process is charged them (by pages), and the
    // heap's busy bytes, which tell a difference of less than a page per fill.
    const bool fixed = kTargetBytes > 0;
    const double privateTarget = fixed ? kTargetBytes : std::round(built);
    const double heapTarget = fixed ? kTargetBytes : std::round(builtHeap);
    char target[512];
    std::snprintf(target, sizeof target,
                  "Target: at most %s per entry logged with TSLog_Log, in whole bytes: in private bytes %s (%.0f B, "
                  "today's entry %.0f B; a 4 KiB page is 1 B per entry); in heap bytes in use %s (%.1f B, today's "
                  "entry %.1f B).",
                  fixed ? bench::Cell("%.0f B (the figure before the call captured)", kTargetBytes).c_str()
                        : "today's entry's",
                  std::round(logged) <= privateTarget ? "met" : "not met", logged, built,
                  std::round(loggedHeap) <= heapTarget ? "met" : "not met", loggedHeap, builtHeap);
    bench::EndSection(target);
    const double logGrowth = Median(more[0]);
    bench::Summary(kMemoryKey,
                   "**A record waiting in the queue takes about %.0f bytes** of the process's memory (its block of "
                   "%zu bytes from its thread's cache holds the format and arguments of a %zu-character text, "
                   "%.0f bytes are its place in its thread's lane, which grows with the records waiting in it; the "
                   "record as the call built it before it captured: %.0f): a full queue of %zu such records holds "
                   "about %.1f MiB, and logging on into it grows nothing (%.0f KiB over %zu more records).",
                   logged, core::CBlockCache::kPayloadBytes[0], std::wcslen(kText), lane / kCapacity, built,
                   kCapacity, logged * kCapacity / (1024 * 1024), logGrowth, kFurther);

    std::string churn;
    if (!RunChild("churn", churn)) {
        std::printf("the churn measurement failed\n");
        return 1;
    }
    std::snprintf(paragraph, sizeof paragraph,
                  "Rounds of %d new threads, each logging %d records with TSLog_Log into the stand-in service that "
                  "never reads (so the queue stays at its capacity and each round drops almost all it logs); the "
                  "threads end after each round and the next round's adopt their block caches and lanes. Private "
                  "bytes of the process after the round, against those after the first round. One run, in a fresh "
                  "process.",
                  kChurnThreads, kChurnPerThread);
    bench::BeginSection("Memory over rounds of thread churn", paragraph);
    const char* cursor = churn.c_str();
    double first = 0;
    for (int round : kChurnRounds) {
        char* end = nullptr;
        const double bytes = std::strtod(cursor, &end);
        if (end == cursor)
            break;
        cursor = end;
        if (first == 0)
            first = bytes;
        bench::Row(bench::Better::Lower, bench::Cell("private bytes after round %d", round),
                   bench::Cell("%.0f KiB", bytes / 1024), bench::Cell("%.0f KiB (round 1)", first / 1024), bytes,
                   first);
    }
    bench::EndSection();
    return 0;
}
