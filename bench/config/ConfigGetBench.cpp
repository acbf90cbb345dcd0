// Round trip of TSLog_GetNumConfig through the DLL against a prompt stand-in service, beside the
// same get request and reply written directly against Win32 on the same pipe: CreateFileW
// (WaitNamedPipeW only while all instances are busy), one WriteFile, FlushFileBuffers, blocking
// ReadFile calls until the prefix and then the body are in, CloseHandle. The two take turns, so a
// noisy machine disturbs both alike. A second pair of series with a service that answers after
// 2 ms shows that neither pays a polling floor. Prints a Markdown section for the report script.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "CStandInService.h"
#include "TessaraLog.h"
#include "core/wire/LittleEndian.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr wchar_t kPipe[] = L"\\\\.\\pipe\\TessaraLogService.pipe";
constexpr int kWarmup = 50;
constexpr double kTargetRatio = 1.5;

bool ReadAll(HANDLE pipe, uint8_t* into, DWORD length)
{
    for (DWORD got = 0; got < length;) {
        DWORD read = 0;
        if (!ReadFile(pipe, into + got, length - got, &read, nullptr) || read == 0)
            return false;
        got += read;
    }
    return true;
}

// The baseline: what any client of this pipe must do for one get, and nothing more.
bool RawGet(int32_t& value)
{
    HANDLE pipe;
    for (;;) {
        pipe = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(kPipe, 100))
            return false;
    }
    uint8_t request[20] = {20, 0, 0, 0, 12, 0, 0, 0, 5, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
    DWORD written = 0;
    bool ok = WriteFile(pipe, request, sizeof request, &written, nullptr) && written == sizeof request;
    FlushFileBuffers(pipe);
    uint8_t reply[64];
    ok = ok && ReadAll(pipe, reply, 12);
    const uint32_t total = tslog::wire::GetU32(reply);
    ok = ok && total >= 28 && total <= sizeof reply && ReadAll(pipe, reply + 12, total - 12);
    if (ok)
        value = static_cast<int32_t>(tslog::wire::GetU32(reply + 24));
    CloseHandle(pipe);
    return ok;
}

bool OurGet(int32_t& value) { return TSLog_GetNumConfig(0, &value) == RESULT_OK; }

struct Series {
    std::vector<double> us;
    double Quantile(double q) const
    {
        std::vector<double> sorted = us;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty())
            return 0;
        const size_t at = static_cast<size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
        return sorted[std::min(at, sorted.size() - 1)];
    }
};

bool Timed(Series& series, bool (*get)(int32_t&))
{
    int32_t value = -1;
    const auto start = Clock::now();
    const bool ok = get(value);
    series.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    return ok && value == 2;
}

// Alternating which goes first, so neither always follows the other's connection teardown.
bool RunPair(int rounds, Series& ours, Series& raw)
{
    for (int i = 0; i < rounds; ++i) {
        const bool oursFirst = i % 2 == 0;
        if (!Timed(oursFirst ? ours : raw, oursFirst ? OurGet : RawGet) ||
            !Timed(oursFirst ? raw : ours, oursFirst ? RawGet : OurGet))
            return false;
    }
    return true;
}

void Row(const char* figure, double ours, double raw)
{
    tslog::bench::Row(tslog::bench::Better::Lower, figure, tslog::bench::Cell("%.0f", ours),
                      tslog::bench::Cell("%.0f", raw), ours, raw);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    tslog::standin::CStandInService service;
    std::string error;
    if (!service.Start(&error)) {
        std::printf("the stand-in service did not start: %s\n", error.c_str());
        return 1;
    }
    TSLog_Initialize();
    Series warmOurs, warmRaw, ours, raw, slowOurs, slowRaw;
    bool ok = RunPair(kWarmup, warmOurs, warmRaw) && RunPair(rounds, ours, raw);
    tslog::standin::Faults slow;
    slow.replyDelayMs = 2;
    service.SetFaults(slow);
    ok = ok && RunPair(std::max(1, rounds / 5), slowOurs, slowRaw);
    TSLog_Terminate();
    service.Stop();
    if (!ok) {
        std::printf("a get failed\n");
        return 1;
    }

    const double ratio = ours.Quantile(0.5) / raw.Quantile(0.5);
    char heading[128], paragraph[1024], note[256];
    std::snprintf(heading, sizeof heading,
                  "Configuration get: TSLog_GetNumConfig against a raw Win32 exchange (%s, Wine)",
                  sizeof(void*) == 8 ? "x64" : "x86");
    std::snprintf(paragraph, sizeof paragraph,
                  "One get of setting 0 on a fresh connection, against the stand-in service in the same process. "
                  "Ours: `TSLog_GetNumConfig` through the DLL (the guard against a concurrent TSLog_Terminate, "
                  "service state check, open, handle state, write and flush with their limits, two reads with "
                  "their 3000 ms deadlines, disconnect and close). Baseline: the same exchange written directly "
                  "against Win32 (open, write, flush, blocking reads, close). Both wait for a pipe instance only "
                  "when none is free. Microseconds per round trip over %d interleaved rounds each (%d with a 2 ms "
                  "reply delay).",
                  rounds, static_cast<int>(slowOurs.us.size()));
    tslog::bench::BeginSection(heading, paragraph);
    Row("median round trip, us", ours.Quantile(0.5), raw.Quantile(0.5));
    Row("p99 round trip, us", ours.Quantile(0.99), raw.Quantile(0.99));
    Row("median round trip, reply after 2 ms, us", slowOurs.Quantile(0.5), slowRaw.Quantile(0.5));
    Row("p99 round trip, reply after 2 ms, us", slowOurs.Quantile(0.99), slowRaw.Quantile(0.99));
    std::snprintf(note, sizeof note, "Target: median at most %.1f x the raw exchange: %s (%.2f).", kTargetRatio,
                  ratio <= kTargetRatio ? "met" : "not met", ratio);
    tslog::bench::EndSection(note);
    tslog::bench::Summary("config-call",
                          "**A configuration call** (one get) takes %.1f ms at the median, %.2f times a bare Win32 "
                          "exchange with the service; against a service that stops answering it gives up after "
                          "13 s at the most.",
                          ours.Quantile(0.5) / 1e3, ratio);
    return 0;
}
