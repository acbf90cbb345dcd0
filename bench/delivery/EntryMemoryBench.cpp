// Memory per queued entry: the process's private bytes before and after filling the queue to its
// capacity while the stand-in service accepts a connection and never reads (the worker holds one
// entry in its flush, the queue the rest), divided by the capacity; then the growth over ten times
// as many further records, which the queue must absorb by dropping its oldest. Measured once with
// entries pushed straight into CLogOutput's queue and once through TSLog_Log. The baseline is what
// the record itself asks of the heap (header, text, source); the ratio is the overhead factor.
//
// Each measurement runs in a child process of its own (this program with --child): freed heap
// pages stay committed, so only the first fill of a process shows its cost.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "BenchEntries.h"
#include "BenchReport.h"
#include "CStandInService.h"
#include "support/ProcessMemory.h"
#include "TessaraLog.h"
#include "pipeline/CLogOutput.h"
#include "pipeline/CLogQueue.h"

using namespace tslog;

namespace {

constexpr int kRuns = 3;
constexpr size_t kCapacity = CLogQueue::kCapacity;
constexpr size_t kFurther = 10 * kCapacity;
const wchar_t kText[] = L"user alice id 42";  // what the logging bench's call formats

struct Growth {
    double fill = 0;  // bytes, the queue filled to its capacity
    double more = 0;  // bytes, kFurther records beyond it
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
    const uint64_t before = test::PrivateBytes();
    if (before == 0) {
        std::fprintf(stderr, "no process memory counters: error %lu\n", GetLastError());
        return false;
    }
    for (size_t i = 0; i < kCapacity; ++i)
        logOne();
    const uint64_t full = test::PrivateBytes();
    for (size_t i = 0; i < kFurther; ++i)
        logOne();
    const uint64_t after = test::PrivateBytes();
    growth.fill = static_cast<double>(full) - static_cast<double>(before);
    growth.more = static_cast<double>(after) - static_cast<double>(full);
    return true;
}

int Child(const char* mode)
{
    standin::StandInOptions options;
    options.keepRecords = false;
    standin::CStandInService service(options);
    if (!StartStalledService(service))
        return 1;
    Growth growth;
    bool ok = false;
    if (std::strcmp(mode, "queue") == 0) {
        CLogOutput output;
        if (!output.IsUsable() || !output.Start()) {
            std::fprintf(stderr, "the output worker did not start\n");
            return 1;
        }
        ok = Measure(service, [&] { output.Queue().Push(bench::MakeBenchEntry(L"app", kText)); }, growth);
        output.Queue().Clear();
        service.ClearFaults();  // the held connection reads again and the worker's flush returns
        output.Shutdown();
    } else {
        TSLog_Initialize();
        ok = Measure(service, [] { TSLog_Log(L"app", L"user %s id %d", L"alice", 42); }, growth);
        service.ClearFaults();
        TSLog_Terminate();  // delivers the queue within its drain: the service now reads
    }
    if (!ok)
        return 1;
    std::printf("%.0f %.0f\n", growth.fill, growth.more);
    return 0;
}

// Runs this program with --child `mode` and reads its one line of figures.
bool RunChild(const char* mode, Growth& growth)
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
    std::string output;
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
    return started && std::sscanf(output.c_str(), "%lf %lf", &growth.fill, &growth.more) == 2;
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
    const Mode modes[] = {{"queue", "pushed into the queue (four heap blocks each)"},
                          {"log", "logged with TSLog_Log (one cached block each)"}};
    std::vector<double> perEntry[2], fill[2], more[2];
    for (int run = 0; run < kRuns; ++run) {
        for (int m = 0; m < 2; ++m) {
            Growth growth;
            if (!RunChild(modes[m].name, growth)) {
                std::printf("the %s measurement failed\n", modes[m].name);
                return 1;
            }
            perEntry[m].push_back(growth.fill / kCapacity);
            fill[m].push_back(growth.fill / 1024);
            more[m].push_back(growth.more / 1024);
        }
    }

    char paragraph[1024];
    std::snprintf(paragraph, sizeof paragraph,
                  "Private bytes of the process (PrivateUsage; PagefileUsage under Wine, which leaves PrivateUsage 0) "
                  "before and after %zu records (\"user alice id 42\", "
                  "tag \"app\") are queued while the stand-in service never reads, divided by %zu; the baseline is "
                  "what the record's blocks ask of the heap (48-byte header, 14-byte source, text with its NUL: "
                  "%.0f bytes). Then %zu further records, which the full queue absorbs by dropping its oldest: "
                  "their growth beside that of filling the queue. Median of %d runs, each in a fresh process. "
                  "The queue's ring of slots is taken whole when the output is built, before the first figure, "
                  "so it shows in its own row: its bytes over the capacity.",
                  kCapacity, kCapacity, payload, kFurther, kRuns);
    bench::BeginSection("Memory per queued entry", paragraph);
    for (int m = 0; m < 2; ++m) {
        const double e = Median(perEntry[m]);
        bench::Row(bench::Better::Lower, bench::Cell("private bytes per entry, %s", modes[m].figure),
                   bench::Cell("%.0f B", e),
                   bench::Cell("%.0f B (the record's blocks)", payload), e, payload);
    }
    const double ring = static_cast<double>(CLogQueue::RingStorageBytes());
    bench::Row(bench::Better::Lower, "queue ring, bytes per entry at capacity (fixed, taken at TSLog_Initialize)",
               bench::Cell("%.0f B", ring / kCapacity), bench::Cell("%.0f B (the record's blocks)", payload),
               ring / kCapacity, payload);
    for (int m = 0; m < 2; ++m) {
        const double f = Median(fill[m]), g = Median(more[m]);
        bench::Row(bench::Better::Lower, bench::Cell("growth over %zu further records, %s", kFurther, modes[m].figure),
                   bench::Cell("%.0f KiB", g), bench::Cell("%.0f KiB (filling the queue)", f), g, f);
    }
    bench::EndSection();
    const double logged = Median(perEntry[1]), logGrowth = Median(more[1]);
    bench::Summary("memory",
                   "**A record waiting in the queue takes about %.0f bytes** of the process's memory (%.0f of them "
                   "the record itself, with a %zu-character text), plus a fixed %.0f bytes per place in the queue, "
                   "%.0f KiB taken at TSLog_Initialize: a full queue of %zu such records holds about %.1f MiB, and "
                   "logging on into it grows nothing (%.0f KiB over %zu more records).",
                   logged, payload, std::wcslen(kText), ring / kCapacity, ring / 1024, kCapacity,
                   (logged * kCapacity + ring) / (1024 * 1024), logGrowth, kFurther);
    return 0;
}
