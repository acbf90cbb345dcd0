// A load test's session: the DLL's worker delivering over the real pipe to the stand-in service,
// which reads as fast as it can; kThreads host threads logging load records (LoadRecords.h) at
// once, freely or paced so that the queue never fills; and a marker logged last, whose arrival
// says that everything queued before it has arrived (one worker, first in first out).
//
// Threads: the test's thread runs every member; LogFromThreads starts the logging threads and
// joins them before it returns. The stand-in's instance threads run the record callback, which
// only raises an atomic flag.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "CStandInService.h"
#include "ReceivedMessages.h"

namespace tslog::load {

class LoadSession : public ::testing::Test {
protected:
    static constexpr int kThreads = 8;
    static constexpr uint32_t kMarkerLimitMs = 180000;  // Wine under load is slow

    struct Run {
        std::vector<DWORD> threadIds;  // of logging thread 0, 1, ...
        uint64_t start = 0;            // system time before the first call
        double seconds = 0;            // from the first call to the last one's return
    };

    LoadSession();
    void SetUp() override;
    void TearDown() override;

    void Initialize();
    void Terminate();

    // Each of kThreads threads logs `perThread` records, 0 to perThread - 1. With a `window`,
    // a thread logs only while fewer than `window` records are logged and not yet arrived, so the
    // queue never holds more than window + kThreads entries.
    Run LogFromThreads(int perThread, size_t window = 0);

    // Logs the marker, waits for it and returns the host records that arrived before it (the marker
    // must be the last of them; the library's reports of drops are left out).
    std::vector<standin::DecodedRecord> RecordsBeforeMarker();

    standin::CStandInService service_;

private:
    std::atomic<bool> markerArrived_{false};
    bool initialized_ = false;
};

} // namespace tslog::load
