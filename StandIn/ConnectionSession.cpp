#include "ConnectionSession.h"

#include <algorithm>
#include <string>
#include <vector>

#include "MessageDecoder.h"
#include "RandomFaults.h"
#include "core/wire/WireMessages.h"

namespace tslog::standin {

using namespace tslog::wire;

namespace {

constexpr uint32_t kNeverReadPollMs = 10;
constexpr size_t kPeekAheadBytes = 16 * 1024;  // a whole text record with some data

enum class Received { All, PeerGone, Silent, Stopped, BrokenByFault, Failed };

class CSession {
public:
    CSession(CServerPipe& pipe, uint64_t connection, const SessionLimits& limits, ISessionHost& host)
        : pipe_(pipe), connection_(connection), limits_(limits), host_(host)
    {
    }

    void Serve()
    {
        faults_ = host_.FaultsNow();
        DrawRandomFaults(faults_, connection_);
        clientProcessId_ = pipe_.ClientProcessId();  // while the client is still writing
        if (faults_.neverRead && !HoldWhileNeverRead())
            return;
        // Up to all but the last byte of a record header at once; a shorter request is all there
        // is, so nothing is over-read.
        if (!ReceiveOrReport(kPrefixBytes, kLogHeaderBytes - 1))
            return;
        const uint32_t command = GetU32(received_.data() + 8);
        if (command == CMD_LOG_TEXT || command == CMD_LOG_DATA)
            ServeRecord();
        else if (command == CMD_SET_NUM_CONFIG || command == CMD_SET_STRING_CONFIG || command == CMD_GET_CONFIG)
            ServeRequest(command);
        else
            Report(IncidentKind::UnknownCommand, "command " + std::to_string(command));
    }

private:
    // Holds the accepted connection unread until the fault is cleared (true) or the client
    // leaves or the service stops (false).
    bool HoldWhileNeverRead()
    {
        for (;;) {
            Faults now = host_.FaultsNow();
            if (!now.neverRead) {
                faults_ = now;
                DrawRandomFaults(faults_, connection_);
                return true;
            }
            if (pipe_.PeerHasLeft() || !pipe_.Pause(kNeverReadPollMs))
                return false;
        }
    }

    // The end of a record stays in the pipe until the record is kept: the client's flush cannot
    // return while a byte is unread, so a client sending record after record finds each one
    // kept, in its order, before it sends the next, whichever instance serves which. What has
    // arrived of it is peeked (often the whole rest), the record kept, and only then read.
    void ServeRecord()
    {
        constexpr size_t kConsumed = kLogHeaderBytes - 1;
        if (!ReceiveOrReport(kConsumed) || !PeekAhead(kLogHeaderBytes, kConsumed + kPeekAheadBytes))
            return;
        uint8_t header[kLogHeaderBytes];
        std::copy(received_.begin(), received_.end(), header);
        header[kConsumed] = ahead_[0];
        IncidentKind kind;
        std::string problem;
        if (!CheckRecordHeader(header, limits_.maxDataBytes, kind, problem)) {
            received_.push_back(ahead_[0]);
            Report(kind, problem);
            return;
        }
        const LogRecordFields f = DecodeLogRecordHeader(header);
        const size_t total = size_t{kLogHeaderBytes} + f.sourceBytes + f.textBytes + f.dataBytes;
        // A break inside the parts must not depend on how much the peek happened to see.
        if (faults_.breakAfterBytes >= 0 && total > static_cast<size_t>(faults_.breakAfterBytes)) {
            ReceiveOrReport(total);
            return;
        }
        if (ahead_.size() >= total - kConsumed) {
            ahead_.resize(total - kConsumed);
        } else if (!ReceiveOrReport(total - 1) || !PeekAhead(total, total)) {
            return;  // the rest had not all arrived: all but its last byte read, that one peeked
        } else {
            ahead_.resize(1);
        }
        std::vector<uint8_t> bytes = received_;
        bytes.insert(bytes.end(), ahead_.begin(), ahead_.end());
        DecodedRecord record = DecodeRecord(std::move(bytes));
        record.connection = connection_;
        record.clientProcessId = clientProcessId_;
        host_.OnRecord(std::move(record));
        for (size_t left = ahead_.size(); left > 0;) {
            uint32_t got = 0;
            if (pipe_.ReadSome(ahead_.data(), static_cast<uint32_t>(left), got, limits_.idleTimeoutMs) != IoResult::Ok)
                break;
            left -= got;
        }
    }

    // Copies into ahead_ what has arrived of the message's bytes from received_.size() up to
    // `upTo` without taking them from the pipe, waiting for at least one; `total` is the length
    // the message needs so far. Under a read fault only one byte is peeked, so the reads stay as
    // slow, and break where, the fault says.
    bool PeekAhead(size_t total, size_t upTo)
    {
        if (faults_.breakAfterBytes >= 0 && total > static_cast<size_t>(faults_.breakAfterBytes))
            return ReceiveOrReport(total);  // breaks before the peeked bytes
        const bool readFault = faults_.readChunkBytes || faults_.readPauseMs;
        const size_t want = readFault ? 1 : upTo - received_.size();
        ahead_.resize(want);
        uint32_t got = 0;
        const IoResult result = pipe_.Peek(ahead_.data(), static_cast<uint32_t>(want), got, limits_.idleTimeoutMs);
        ahead_.resize(got);
        return Check(ToReceived(result), total);
    }

    void ServeRequest(uint32_t command)
    {
        if (!ReceiveOrReport(16))
            return;
        IncidentKind kind;
        std::string problem;
        if (!CheckRequestFrame(received_.data(), limits_.maxRequestBytes, kind, problem)) {
            Report(kind, problem);
            return;
        }
        const uint32_t total = GetU32(received_.data());
        if (!ReceiveOrReport(total))
            return;
        if (received_.size() > total) {
            Report(IncidentKind::Malformed, "more bytes than totalLength " + std::to_string(total));
            return;
        }
        ReceivedRequest request;
        const bool wellFormed = DecodeRequest(std::move(received_), request, problem);
        request.connection = connection_;
        if (!wellFormed)
            Report(IncidentKind::Malformed, problem, request.raw);

        switch (faults_.requests) {
        case RequestHandling::CloseWithoutReply:
            host_.OnRequest(std::move(request));
            return;
        case RequestHandling::KeepOpenWithoutReply:
            host_.OnRequest(std::move(request));
            pipe_.WaitForPeerToLeave(kWaitForever);
            return;
        case RequestHandling::Answer:
            break;
        }
        std::vector<ReplyChunk> chunks = faults_.replyScript;
        if (chunks.empty())
            chunks.push_back({0, BuildReplyBytes(command, request, wellFormed)});
        if (faults_.replyCutAfterBytes)
            CutReply(chunks, *faults_.replyCutAfterBytes);
        for (const ReplyChunk& chunk : chunks)
            request.reply.insert(request.reply.end(), chunk.bytes.begin(), chunk.bytes.end());
        // Kept before the first reply byte goes out, so a client that has its reply finds the
        // request among Requests().
        host_.OnRequest(std::move(request));
        if (faults_.replyDelayMs && !pipe_.Pause(faults_.replyDelayMs))
            return;
        for (const ReplyChunk& chunk : chunks) {
            if (chunk.delayMs && !pipe_.Pause(chunk.delayMs))
                return;
            if (!chunk.bytes.empty() &&
                pipe_.Write(chunk.bytes.data(), static_cast<uint32_t>(chunk.bytes.size()), limits_.replyLingerMs) !=
                    IoResult::Ok)
                return;
        }
        // Disconnecting would discard a reply the client has not read yet: let the client leave first.
        pipe_.WaitForPeerToLeave(limits_.replyLingerMs);
    }

    static void CutReply(std::vector<ReplyChunk>& chunks, size_t keep)
    {
        for (ReplyChunk& chunk : chunks) {
            const size_t take = chunk.bytes.size() < keep ? chunk.bytes.size() : keep;
            chunk.bytes.resize(take);
            keep -= take;
        }
    }

    std::vector<uint8_t> BuildReplyBytes(uint32_t command, const ReceivedRequest& request, bool wellFormed)
    {
        ReplyContent content = host_.Answer(request, wellFormed);
        if (faults_.replyPayload)
            content.payload = *faults_.replyPayload;
        if (faults_.replyStatus)
            content.status = *faults_.replyStatus;
        std::vector<uint8_t> reply = BuildReply(command, content);
        if (faults_.replyBodyLength)
            PutU32(reply.data() + kPrefixBytes, *faults_.replyBodyLength);
        if (faults_.replyTotalLength)
            PutU32(reply.data(), *faults_.replyTotalLength);
        return reply;
    }

    bool ReceiveOrReport(size_t total) { return ReceiveOrReport(total, total); }
    bool ReceiveOrReport(size_t total, size_t readAhead) { return Check(Receive(total, readAhead), total); }

    static Received ToReceived(IoResult result)
    {
        switch (result) {
        case IoResult::Ok: return Received::All;
        case IoResult::PeerGone: return Received::PeerGone;
        case IoResult::TimedOut: return Received::Silent;
        case IoResult::Stopped: return Received::Stopped;
        case IoResult::Failed: break;
        }
        return Received::Failed;
    }

    // Reports an outcome short of `total` bytes; true when all arrived.
    bool Check(Received outcome, size_t total)
    {
        switch (outcome) {
        case Received::All:
            return true;
        case Received::PeerGone:
            if (received_.empty())
                Report(IncidentKind::EmptyConnection, "the client left without sending");
            else
                Report(IncidentKind::Truncated, "the client left after " + std::to_string(received_.size()) +
                                                    " of " + std::to_string(total) + " bytes");
            return false;
        case Received::Silent:
            Report(IncidentKind::Truncated, "the client sent nothing for " + std::to_string(limits_.idleTimeoutMs) +
                                                " ms after " + std::to_string(received_.size()) + " bytes");
            return false;
        case Received::BrokenByFault:
            pipe_.Disconnect();  // broken before it is reported, so a test that waits for the report sees it broken
            Report(IncidentKind::BrokenByFault, "disconnected after " + std::to_string(received_.size()) + " bytes");
            return false;
        case Received::Failed:
            Report(IncidentKind::Truncated, "read failed with error " + std::to_string(GetLastError()));
            return false;
        case Received::Stopped:
            return false;
        }
        return false;
    }

    // Reads until at least `total` bytes of the message are in received_, taking up to
    // `readAhead` bytes when they are there already.
    Received Receive(size_t total, size_t readAhead)
    {
        size_t target = total, limit = readAhead;
        bool breaks = false;
        if (faults_.breakAfterBytes >= 0) {
            const size_t cut = static_cast<size_t>(faults_.breakAfterBytes);
            breaks = total > cut;
            target = breaks ? cut : total;
            limit = limit < cut ? limit : cut;
        }
        size_t have = received_.size();
        if (limit < target)
            limit = target;
        received_.resize(limit > have ? limit : have);
        while (have < target) {
            if (faults_.readPauseMs && !pipe_.Pause(faults_.readPauseMs)) {
                received_.resize(have);
                return Received::Stopped;
            }
            size_t want = limit - have;
            if (faults_.readChunkBytes && want > faults_.readChunkBytes)
                want = faults_.readChunkBytes;
            uint32_t got = 0;
            const IoResult result = pipe_.ReadSome(received_.data() + have, static_cast<uint32_t>(want), got,
                                                   limits_.idleTimeoutMs);
            have += got;
            if (result != IoResult::Ok) {
                received_.resize(have);
                return ToReceived(result);
            }
        }
        received_.resize(have);
        return breaks ? Received::BrokenByFault : Received::All;
    }

    void Report(IncidentKind kind, std::string detail) { Report(kind, std::move(detail), received_); }
    void Report(IncidentKind kind, std::string detail, const std::vector<uint8_t>& bytes)
    {
        Incident incident;
        incident.kind = kind;
        incident.detail = std::move(detail);
        incident.received = bytes;
        incident.connection = connection_;
        host_.OnIncident(std::move(incident));
    }

    CServerPipe& pipe_;
    const uint64_t connection_;
    const SessionLimits& limits_;
    ISessionHost& host_;
    Faults faults_;
    std::vector<uint8_t> received_;  // taken from the pipe
    std::vector<uint8_t> ahead_;     // peeked, still in the pipe
    uint32_t clientProcessId_ = 0;
};

} // namespace

void ServeConnection(CServerPipe& pipe, uint64_t connection, const SessionLimits& limits, ISessionHost& host)
{
    CSession(pipe, connection, limits, host).Serve();
    // A stopping service closes its instances without disconnecting first, as a real one would.
    if (!pipe.Stopping())
        pipe.Disconnect();
}

} // namespace tslog::standin
