#include "StreamJudge.h"

#include <gtest/gtest.h>

#include "LoadRecords.h"
#include "RecordFormat.h"

namespace tslog::load {
namespace {

constexpr size_t kDetailedFailures = 5;

} // namespace

CStreamJudge::CStreamJudge(std::vector<DWORD> threadIds, uint64_t runStart, uint64_t runEnd)
    : threadIds_(std::move(threadIds)), runStart_(runStart), runEnd_(runEnd), arrived_(threadIds_.size())
{
}

void CStreamJudge::Judge(const std::vector<standin::DecodedRecord>& records)
{
    const uint32_t processId = GetCurrentProcessId();
    for (size_t i = 0; i < records.size(); ++i) {
        const standin::DecodedRecord& record = records[i];
        int thread = -1, sequence = -1;
        if (!ParseLoadText(record.text, thread, sequence) || thread < 0 ||
            thread >= static_cast<int>(threadIds_.size())) {
            Fail(i, "not a load record", record);
            continue;
        }
        if (record.threadId != threadIds_[thread]) {
            Fail(i, "from another thread than its text names", record);
            continue;
        }
        if (record.raw != ExpectedRaw(thread, sequence, processId, record.threadId, record.timestamp)) {
            Fail(i, "bytes differ from the record logged", record);
            continue;
        }
        if (record.timestamp < runStart_ || record.timestamp > runEnd_) {
            Fail(i, "time stamp outside the run", record);
            continue;
        }
        std::vector<int>& stream = arrived_[thread];
        if (!stream.empty() && sequence <= stream.back()) {
            Fail(i, sequence == stream.back() ? "duplicate of its thread's previous record"
                                              : "out of its thread's order",
                 record);
            continue;
        }
        stream.push_back(sequence);
    }
    if (failures_ > kDetailedFailures)
        ADD_FAILURE() << failures_ << " records failed in all";
}

size_t CStreamJudge::ArrivedTail(int thread, int perThread) const
{
    const std::vector<int>& stream = arrived_[thread];
    size_t tail = 0;
    for (auto it = stream.rbegin(); it != stream.rend() && *it == perThread - 1 - static_cast<int>(tail); ++it)
        ++tail;
    return tail;
}

void CStreamJudge::Fail(size_t index, const char* what, const standin::DecodedRecord& record)
{
    if (++failures_ > kDetailedFailures)
        return;
    ADD_FAILURE() << "record " << index << " of the arrivals: " << what << "\n  " << standin::FormatRecordLine(record)
                  << "\n  raw " << standin::ToHex(record.raw.data(), record.raw.size() < 96 ? record.raw.size() : 96);
}

} // namespace tslog::load
