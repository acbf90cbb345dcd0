// What the stand-in service has received since it started or was last cleared: the records,
// requests and incidents in their order of arrival, how many connections it accepted, and how many
// of the records were the library's reports of dropped records and how many drops they told of. A
// waiter wakes as soon as what it waits for has arrived.
//
// Threads: any; one mutex guards it all and is held only to add, count or copy.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ReceivedMessages.h"

namespace tslog::standin {

class CReceivedJournal {
public:
    // false: records are counted, not kept (for load runs).
    explicit CReceivedJournal(bool keepRecords) : keepRecords_(keepRecords) {}

    // Returns the connection's 1-based number.
    uint64_t AddConnection();
    void Add(DecodedRecord&& record);
    void Add(ReceivedRequest&& request);
    void Add(Incident&& incident);
    void Clear();

    // Each waits until at least `count` have arrived, or the time has passed; true when they have.
    bool WaitForRecords(size_t count, uint32_t timeoutMs) const { return WaitFor(kRecords, count, timeoutMs); }
    bool WaitForRequests(size_t count, uint32_t timeoutMs) const { return WaitFor(kRequests, count, timeoutMs); }
    bool WaitForIncidents(size_t count, uint32_t timeoutMs) const { return WaitFor(kIncidents, count, timeoutMs); }
    bool WaitForConnections(size_t count, uint32_t timeoutMs) const { return WaitFor(kConnections, count, timeoutMs); }

    std::vector<DecodedRecord> Records() const;  // empty unless records are kept
    std::vector<ReceivedRequest> Requests() const;
    std::vector<Incident> Incidents() const;
    size_t RecordCount() const { return Count(kRecords); }
    size_t RequestCount() const { return Count(kRequests); }
    size_t IncidentCount() const { return Count(kIncidents); }
    size_t ConnectionCount() const { return Count(kConnections); }
    size_t LibraryRecordCount() const { return Count(kLibraryRecords); }  // of RecordCount()
    uint64_t ReportedDropCount() const;  // the sum of their counts

private:
    enum Counter { kRecords, kRequests, kIncidents, kConnections, kLibraryRecords, kCounters };

    bool WaitFor(Counter counter, size_t count, uint32_t timeoutMs) const;
    size_t Count(Counter counter) const;

    const bool keepRecords_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    size_t counts_[kCounters] = {};
    uint64_t reportedDrops_ = 0;
    std::vector<DecodedRecord> records_;
    std::vector<ReceivedRequest> requests_;
    std::vector<Incident> incidents_;
};

} // namespace tslog::standin
