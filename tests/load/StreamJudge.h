// Judges the records that arrived from a load run: each must be a load record rebuilt byte for
// byte (LoadRecords.h) from its numbers, come from the thread its text names, carry a time stamp
// from within the run, and follow the previous record of its thread with a higher sequence number
// (so none is torn, duplicated or out of its thread's order). Failures are reported to gtest, at
// most a few in detail. Runs on the test's thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "ReceivedMessages.h"

namespace tslog::load {

class CStreamJudge {
public:
    // `threadIds[t]` is the id of logging thread t; time stamps must lie in [runStart, runEnd].
    CStreamJudge(std::vector<DWORD> threadIds, uint64_t runStart, uint64_t runEnd);

    void Judge(const std::vector<standin::DecodedRecord>& records);

    // Sequence numbers of thread t's records, in the order they arrived.
    const std::vector<int>& Arrived(int thread) const { return arrived_[thread]; }
    size_t Failures() const { return failures_; }
    // The records at the end of thread t's stream that all arrived: those numbered from
    // `perThread` minus this count up to `perThread` - 1.
    size_t ArrivedTail(int thread, int perThread) const;

private:
    void Fail(size_t index, const char* what, const standin::DecodedRecord& record);

    std::vector<DWORD> threadIds_;
    uint64_t runStart_;
    uint64_t runEnd_;
    std::vector<std::vector<int>> arrived_;
    size_t failures_ = 0;
};

} // namespace tslog::load
