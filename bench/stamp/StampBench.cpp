// What the worker's stamp clock costs per record, against the clock read a logging call made
// before it (GetSystemTimePreciseAsFileTime), in the same run: converting a key within the due
// distance of the newest point, one from before the last point, one from an older interval (the
// 128-bit division), and a conversion that takes a point first.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "BenchReport.h"
#include "platform/OrderClock.h"
#include "platform/StampClock.h"

using namespace tslog;
using namespace tslog::bench;

namespace {

using ClockRead = VOID(WINAPI*)(LPFILETIME);

double Seconds()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Nanoseconds per conversion of `keys`; the sum keeps the compiler from dropping the work.
double ConvertNs(CStampClock& stamps, const std::vector<uint64_t>& keys, uint64_t& sum)
{
    const double start = Seconds();
    for (uint64_t key : keys)
        sum += stamps.ToFileTime(key);
    return (Seconds() - start) * 1e9 / static_cast<double>(keys.size());
}

std::vector<uint64_t> ReadKeys(size_t count)
{
    std::vector<uint64_t> keys(count);
    for (uint64_t& key : keys)
        key = OrderKeyNow();
    return keys;
}

} // namespace

int main()
{
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime") : nullptr;
    const ClockRead precise = found != nullptr ? reinterpret_cast<ClockRead>(reinterpret_cast<void*>(found)) : &GetSystemTimeAsFileTime;
    constexpr size_t kKeys = 100000;
    uint64_t sum = 0;

    double clockNs = 0;
    {
        FILETIME now;
        const double start = Seconds();
        for (size_t i = 0; i < kKeys; ++i) {
            precise(&now);
            sum += now.dwLowDateTime;
        }
        clockNs = (Seconds() - start) * 1e9 / kKeys;
    }

    CStampClock stamps;
    stamps.Start();
    Sleep(CStampClock::kRefreshMs + 10);
    stamps.ToFileTime(OrderKeyNow());  // a second point: a rate over 110 ms
    Sleep(CStampClock::kRefreshMs + 10);
    const std::vector<uint64_t> older = ReadKeys(kKeys);
    Sleep(CStampClock::kRefreshMs + 10);
    stamps.ToFileTime(OrderKeyNow());
    const std::vector<uint64_t> last = ReadKeys(kKeys);
    Sleep(CStampClock::kRefreshMs + 10);
    stamps.ToFileTime(OrderKeyNow());  // `last` now lies before the newest point, `older` two before
    const std::vector<uint64_t> due = ReadKeys(kKeys);
    stamps.ToFileTime(due.front());
    const uint64_t points = stamps.PointsTaken();
    const double dueNs = ConvertNs(stamps, due, sum);
    const double lastNs = ConvertNs(stamps, last, sum);
    const double olderNs = ConvertNs(stamps, older, sum);
    const bool noPoint = stamps.PointsTaken() == points;

    // Keys a second ahead of the clock, each further on: every conversion takes a point first.
    std::vector<uint64_t> ahead(kKeys / 10);
    {
        const uint64_t now = OrderKeyNow();
        const uint64_t second = stamps.Calibration().DueTicks() * 10;  // due: 100 ms of ticks
        for (size_t i = 0; i < ahead.size(); ++i)
            ahead[i] = now + second + i * (second / 10);
    }
    const uint64_t before = stamps.PointsTaken();
    const double refreshNs = ConvertNs(stamps, ahead, sum);
    const double taken = static_cast<double>(stamps.PointsTaken() - before) / static_cast<double>(ahead.size());

    char paragraph[640];
    std::snprintf(paragraph, sizeof paragraph,
                  "ToFileTime on %zu keys per row, against GetSystemTimePreciseAsFileTime, which the logging call "
                  "read before (the call now reads only the key). %s The last row converts keys ahead of the "
                  "clock so that each conversion takes a point (%.2f points per conversion); a worker takes one "
                  "per %u ms of keys. (checksum %llu)",
                  kKeys, noPoint ? "The first three rows took no point." : "The first three rows took points.", taken,
                  CStampClock::kRefreshMs, static_cast<unsigned long long>(sum % 10));
    BeginSection("Stamp clock: a key to a FILETIME on the worker", paragraph, "GetSystemTimePreciseAsFileTime");
    const std::string base = Cell("%.1f ns", clockNs);
    Row(Better::Lower, "key within the due distance", Cell("%.1f ns", dueNs), base, dueNs, clockNs);
    Row(Better::Lower, "key before the newest point", Cell("%.1f ns", lastNs), base, lastNs, clockNs);
    Row(Better::Lower, "key in an older interval", Cell("%.1f ns", olderNs), base, olderNs, clockNs);
    Row(Better::Lower, "conversion that takes a point", Cell("%.1f ns", refreshNs), base, refreshNs, clockNs);
    std::printf("\n");
    return 0;
}
