// Per-call cost of a logging call from 1 to N threads at once, timed with QueryPerformanceCounter
// around batches of calls: under Wine the counter ticks at 10 MHz and one read costs about 100 ns,
// so a read around every call would measure the clock. A batch of kBatchCalls calls is timed as a
// whole; its mean, less the measured cost of an empty batch, is one sample. p50 and p99 are taken
// over the samples of all threads. A slow call (a system call, a wait for a lock) shows in the
// tail as its share of one batch.
//
// Threads: TimeCalls runs on the bench's main thread and starts its own workers; `call` runs on
// them concurrently and must be thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

constexpr unsigned kBatchCalls = 16;

struct CallFigures {
    double p50Ns = 0;
    double p99Ns = 0;
    uint64_t calls = 0;  // every call made, the warm-up included
    double callsPerSecond = 0;  // timed calls of all threads over the time from the start to the last one's end
    std::vector<double> samplesNs;  // every sample, ascending, for the report's distribution plot
};

// Each of `threads` threads makes kWarmupCalls calls, waits until all are ready, then times
// `batches` batches. The empty-batch overhead is measured once, on first use.
CallFigures TimeCalls(unsigned threads, unsigned batches, void (*call)());

constexpr unsigned kWarmupCalls = 256;

double Median(double* values, size_t count);

} // namespace bench
