#include "CFaultyReader.h"

#include "RandomFaults.h"

namespace tslog::standin {
namespace {

constexpr uint32_t kNeverReadPollMs = 10;

} // namespace

CFaultyReader::CFaultyReader(CServerPipe& pipe, const Faults& faults, uint64_t connection, uint32_t idleTimeoutMs)
    : pipe_(pipe), connection_(connection), idleTimeoutMs_(idleTimeoutMs), faults_(faults)
{
    DrawRandomFaults(faults_, connection_);
}

bool CFaultyReader::HoldWhileNeverRead(const std::function<Faults()>& current)
{
    while (faults_.neverRead) {
        Faults now = current();
        if (!now.neverRead) {
            faults_ = now;
            DrawRandomFaults(faults_, connection_);
            return true;
        }
        if (pipe_.PeerHasLeft() || !pipe_.Pause(kNeverReadPollMs))
            return false;
    }
    return true;
}

bool CFaultyReader::BreaksWithin(size_t total) const
{
    return faults_.breakAfterBytes >= 0 && total > static_cast<size_t>(faults_.breakAfterBytes);
}

CFaultyReader::Outcome CFaultyReader::Receive(size_t total, size_t readAhead)
{
    size_t target = total, limit = readAhead;
    const bool breaks = BreaksWithin(total);
    if (faults_.breakAfterBytes >= 0) {
        const size_t cut = static_cast<size_t>(faults_.breakAfterBytes);
        target = breaks ? cut : total;
        limit = limit < cut ? limit : cut;
    }
    size_t have = taken_.size();
    if (limit < target)
        limit = target;
    taken_.resize(limit > have ? limit : have);
    while (have < target) {
        if (faults_.readPauseMs && !pipe_.Pause(faults_.readPauseMs)) {
            taken_.resize(have);
            return Outcome::Stopped;
        }
        size_t want = limit - have;
        if (faults_.readChunkBytes && want > faults_.readChunkBytes)
            want = faults_.readChunkBytes;
        uint32_t got = 0;
        const IoResult result = pipe_.ReadSome(taken_.data() + have, static_cast<uint32_t>(want), got, idleTimeoutMs_);
        have += got;
        if (result != IoResult::Ok) {
            taken_.resize(have);
            return ToOutcome(result);
        }
    }
    taken_.resize(have);
    return breaks ? Outcome::BrokenByFault : Outcome::All;
}

CFaultyReader::Outcome CFaultyReader::Peek(size_t upTo, std::vector<uint8_t>& ahead)
{
    const bool readFault = faults_.readChunkBytes || faults_.readPauseMs;
    const size_t want = readFault ? 1 : upTo - taken_.size();
    ahead.resize(want);
    uint32_t got = 0;
    const IoResult result = pipe_.Peek(ahead.data(), static_cast<uint32_t>(want), got, idleTimeoutMs_);
    ahead.resize(got);
    return ToOutcome(result);
}

void CFaultyReader::Drop(size_t count)
{
    std::vector<uint8_t> sink(count);
    for (size_t left = count; left > 0;) {
        uint32_t got = 0;
        if (pipe_.ReadSome(sink.data(), static_cast<uint32_t>(left), got, idleTimeoutMs_) != IoResult::Ok)
            break;
        left -= got;
    }
}

CFaultyReader::Outcome CFaultyReader::ToOutcome(IoResult result)
{
    switch (result) {
    case IoResult::Ok: return Outcome::All;
    case IoResult::PeerGone: return Outcome::PeerGone;
    case IoResult::TimedOut: return Outcome::Silent;
    case IoResult::Stopped: return Outcome::Stopped;
    case IoResult::Failed: break;
    }
    return Outcome::Failed;
}

} // namespace tslog::standin
