#include "CallTiming.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "CostBreakdown.h"

namespace bench {
namespace {

double g_nsPerTick = 0;
double g_emptyBatchNs = -1;

double NsPerTick()
{
    if (g_nsPerTick == 0) {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        g_nsPerTick = 1e9 / static_cast<double>(frequency.QuadPart);
    }
    return g_nsPerTick;
}

void Nothing() {}

// Ticks of each batch, into `out`.
void TimeBatches(unsigned batches, void (*call)(), int64_t* out)
{
    for (unsigned b = 0; b < batches; ++b) {
        LARGE_INTEGER start, stop;
        QueryPerformanceCounter(&start);
        for (unsigned i = 0; i < kBatchCalls; ++i)
            call();
        QueryPerformanceCounter(&stop);
        out[b] = stop.QuadPart - start.QuadPart;
    }
}

double Percentile(std::vector<double>& sorted, double fraction)
{
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[index];
}

double EmptyBatchNs()
{
    if (g_emptyBatchNs < 0) {
        std::vector<int64_t> ticks(20000);
        TimeBatches(static_cast<unsigned>(ticks.size()), Nothing, ticks.data());
        std::vector<double> ns(ticks.begin(), ticks.end());
        for (double& v : ns)
            v *= NsPerTick();
        g_emptyBatchNs = Median(ns.data(), ns.size());
    }
    return g_emptyBatchNs;
}

} // namespace

double Median(double* values, size_t count)
{
    std::sort(values, values + count);
    return count == 0 ? 0 : values[count / 2];
}

CallFigures TimeCalls(unsigned threads, unsigned batches, void (*call)())
{
    const double overheadNs = EmptyBatchNs();
    std::vector<int64_t> ticks(static_cast<size_t>(threads) * batches);
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false};
    std::vector<int64_t> ends(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (unsigned i = 0; i < kWarmupCalls; ++i)
                call();
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire))
                YieldProcessor();
            TimeBatches(batches, call, ticks.data() + static_cast<size_t>(t) * batches);
            LARGE_INTEGER end;
            QueryPerformanceCounter(&end);
            ends[t] = end.QuadPart;
            // The DLL gets a thread detach for this thread; the copy of the library linked into
            // this program for the cost breakdown does not.
            ReleaseThreadContext();
        });
    }
    while (ready.load() != threads)
        Sleep(1);
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    go.store(true, std::memory_order_release);
    for (std::thread& w : workers)
        w.join();
    const double wallNs = static_cast<double>(*std::max_element(ends.begin(), ends.end()) - start.QuadPart) * NsPerTick();

    std::vector<double> perCall(ticks.size());
    for (size_t i = 0; i < ticks.size(); ++i)
        perCall[i] = std::max(0.0, static_cast<double>(ticks[i]) * NsPerTick() - overheadNs) / kBatchCalls;
    std::sort(perCall.begin(), perCall.end());
    CallFigures figures;
    figures.p50Ns = Percentile(perCall, 0.50);
    figures.p99Ns = Percentile(perCall, 0.99);
    figures.calls = static_cast<uint64_t>(threads) * (kWarmupCalls + static_cast<uint64_t>(batches) * kBatchCalls);
    figures.callsPerSecond = wallNs > 0 ? static_cast<double>(threads) * batches * kBatchCalls * 1e9 / wallNs : 0;
    figures.samplesNs = std::move(perCall);
    return figures;
}

} // namespace bench
