#include "CReceivedJournal.h"

#include <chrono>

namespace tslog::standin {

uint64_t CReceivedJournal::AddConnection()
{
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t number = ++counts_[kConnections];
    changed_.notify_all();
    return number;
}

void CReceivedJournal::Add(DecodedRecord&& record)
{
    const bool library = IsLibraryRecord(record);
    const uint64_t dropped = library ? ReportedDrops(record) : 0;
    std::lock_guard<std::mutex> guard(lock_);
    ++counts_[kRecords];
    if (library) {
        ++counts_[kLibraryRecords];
        reportedDrops_ += dropped;
    }
    if (keepRecords_)
        records_.push_back(std::move(record));
    changed_.notify_all();
}

void CReceivedJournal::Add(ReceivedRequest&& request)
{
    std::lock_guard<std::mutex> guard(lock_);
    ++counts_[kRequests];
    requests_.push_back(std::move(request));
    changed_.notify_all();
}

void CReceivedJournal::Add(Incident&& incident)
{
    std::lock_guard<std::mutex> guard(lock_);
    ++counts_[kIncidents];
    incidents_.push_back(std::move(incident));
    changed_.notify_all();
}

void CReceivedJournal::Clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    records_.clear();
    requests_.clear();
    incidents_.clear();
    for (size_t& count : counts_)
        count = 0;
    reportedDrops_ = 0;
}

uint64_t CReceivedJournal::ReportedDropCount() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return reportedDrops_;
}

std::vector<DecodedRecord> CReceivedJournal::Records() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
}

std::vector<ReceivedRequest> CReceivedJournal::Requests() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

std::vector<Incident> CReceivedJournal::Incidents() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return incidents_;
}

bool CReceivedJournal::WaitFor(Counter counter, size_t count, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return counts_[counter] >= count; });
}

size_t CReceivedJournal::Count(Counter counter) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return counts_[counter];
}

} // namespace tslog::standin
