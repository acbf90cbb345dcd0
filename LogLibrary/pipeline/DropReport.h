// The worker's account of the entries the queue gave up and the service has not been told of yet,
// and the record that tells it: the library's own, with the source tag wire::kLibrarySource
// (TSLOG_LIBRARY_SOURCE in TessaraLog.h), the host's process id, the worker's thread id, the time
// of the first drop it counts as its time stamp, and a text such as
//   1499 records dropped (queue full at 4000) between 12:00:01.123 and 12:00:03.456; threads 4120: 1200, 4188: 299
// (local times of the calls that gave entries up; threads by count, most first; drops of threads
// the counts could not name, and threads beyond kNamedThreads, as "other threads: n" at the end).
//
// Threads: the worker only. Build takes its record from the heap, never from the host's capacity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/LogEntry.h"

namespace tslog {

class CDropReport {
public:
    static constexpr std::size_t kNamedThreads = 64;

    // `count` more entries of thread `threadId` (0: not known) given up.
    void Add(uint32_t threadId, uint64_t count) noexcept;
    // The span of the calls that gave them up (FILETIMEs; first 0: none known).
    void Widen(uint64_t first, uint64_t last) noexcept;

    bool Empty() const noexcept { return total_ == 0; }
    uint64_t Total() const noexcept { return total_; }
    // The text of the record, NUL-terminated, cut to fit `chars` (at least 1).
    void Text(wchar_t* out, std::size_t chars) const noexcept;
    // The record, in a heap block of its own; false when no memory can be had (nothing changes).
    bool Build(LogEntry& out) const noexcept;
    // Told: starts afresh.
    void Clear() noexcept;

private:
    struct Named {
        uint32_t threadId;
        uint64_t count;
    };
    Named named_[kNamedThreads] = {};
    std::size_t namedCount_ = 0;
    uint64_t others_ = 0;
    uint64_t total_ = 0;
    uint64_t first_ = 0;
    uint64_t last_ = 0;
};

} // namespace tslog
