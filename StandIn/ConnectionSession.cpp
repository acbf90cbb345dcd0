#include "ConnectionSession.h"

#include <algorithm>
#include <string>
#include <vector>

#include "CFaultyReader.h"
#include "MessageDecoder.h"
#include "ReplyFaults.h"
#include "core/wire/WireMessages.h"

namespace tslog::standin {

using namespace tslog::wire;

namespace {

constexpr size_t kPeekAheadBytes = 16 * 1024;  // a whole text record with some data

using Outcome = CFaultyReader::Outcome;

class CSession {
public:
    CSession(CServerPipe& pipe, uint64_t connection, const SessionLimits& limits, ISessionHost& host)
        : pipe_(pipe), connection_(connection), limits_(limits), host_(host),
          reader_(pipe, host.FaultsNow(), connection, limits.idleTimeoutMs)
    {
    }

    void Serve()
    {
        clientProcessId_ = pipe_.ClientProcessId();  // while the client is still writing
        if (!reader_.HoldWhileNeverRead([this] { return host_.FaultsNow(); }))
            return;
        // Up to all but the last byte of a record header at once; a shorter request is all there
        // is, so nothing is over-read.
        if (!ReceiveOrReport(kPrefixBytes, kLogHeaderBytes - 1))
            return;
        const uint32_t command = GetU32(Taken().data() + 8);
        if (command == CMD_LOG_TEXT || command == CMD_LOG_DATA)
            ServeRecord();
        else if (command == CMD_SET_NUM_CONFIG || command == CMD_SET_STRING_CONFIG || command == CMD_GET_CONFIG)
            ServeRequest(command);
        else
            Report(IncidentKind::UnknownCommand, "command " + std::to_string(command));
    }

private:
    std::vector<uint8_t>& Taken() { return reader_.Taken(); }

    // The end of a record stays in the pipe until the record is kept: the client's flush cannot
    // return while a byte is unread, so a client sending record after record finds each one
    // kept, in its order, before it sends the next, whichever instance serves which. What has
    // arrived of it is peeked (often the whole rest), the record kept, and only then read.
    void ServeRecord()
    {
        constexpr size_t kConsumed = kLogHeaderBytes - 1;
        if (!ReceiveOrReport(kConsumed) || !PeekAhead(kLogHeaderBytes, kConsumed + kPeekAheadBytes))
            return;
        std::vector<uint8_t>& taken = Taken();
        uint8_t header[kLogHeaderBytes];
        std::copy(taken.begin(), taken.end(), header);
        header[kConsumed] = ahead_[0];
        IncidentKind kind;
        std::string problem;
        if (!CheckRecordHeader(header, limits_.maxDataBytes, kind, problem)) {
            taken.push_back(ahead_[0]);
            Report(kind, problem);
            return;
        }
        const LogRecordFields f = DecodeLogRecordHeader(header);
        const size_t total = size_t{kLogHeaderBytes} + f.sourceBytes + f.textBytes + f.dataBytes;
        // A break inside the parts must not depend on how much the peek happened to see.
        if (reader_.BreaksWithin(total)) {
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
        std::vector<uint8_t> bytes = Taken();
        bytes.insert(bytes.end(), ahead_.begin(), ahead_.end());
        DecodedRecord record = DecodeRecord(std::move(bytes));
        record.connection = connection_;
        record.clientProcessId = clientProcessId_;
        host_.OnRecord(std::move(record));
        reader_.Drop(ahead_.size());
    }

    // Peeks the message's bytes after those taken, up to `upTo`, into ahead_; `total` is the
    // length the message needs so far.
    bool PeekAhead(size_t total, size_t upTo)
    {
        if (reader_.BreaksWithin(total))
            return ReceiveOrReport(total);  // breaks before the peeked bytes
        return Check(reader_.Peek(upTo, ahead_), total);
    }

    void ServeRequest(uint32_t command)
    {
        if (!ReceiveOrReport(16))
            return;
        IncidentKind kind;
        std::string problem;
        if (!CheckRequestFrame(Taken().data(), limits_.maxRequestBytes, kind, problem)) {
            Report(kind, problem);
            return;
        }
        const uint32_t total = GetU32(Taken().data());
        if (!ReceiveOrReport(total))
            return;
        if (Taken().size() > total) {
            Report(IncidentKind::Malformed, "more bytes than totalLength " + std::to_string(total));
            return;
        }
        ReceivedRequest request;
        const bool wellFormed = DecodeRequest(std::move(Taken()), request, problem);
        request.connection = connection_;
        if (!wellFormed)
            Report(IncidentKind::Malformed, problem, request.raw);

        const Faults& faults = reader_.CurrentFaults();
        switch (faults.requests) {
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
        const std::vector<ReplyChunk> chunks =
            ShapeReply(faults, command, [&] { return host_.Answer(request, wellFormed); });
        for (const ReplyChunk& chunk : chunks)
            request.reply.insert(request.reply.end(), chunk.bytes.begin(), chunk.bytes.end());
        // Kept before the first reply byte goes out, so a client that has its reply finds the
        // request among Requests().
        host_.OnRequest(std::move(request));
        if (faults.replyDelayMs && !pipe_.Pause(faults.replyDelayMs))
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

    bool ReceiveOrReport(size_t total) { return ReceiveOrReport(total, total); }
    bool ReceiveOrReport(size_t total, size_t readAhead) { return Check(reader_.Receive(total, readAhead), total); }

    // Reports an outcome short of `total` bytes; true when all arrived.
    bool Check(Outcome outcome, size_t total)
    {
        const size_t taken = Taken().size();
        switch (outcome) {
        case Outcome::All:
            return true;
        case Outcome::PeerGone:
            if (taken == 0)
                Report(IncidentKind::EmptyConnection, "the client left without sending");
            else
                Report(IncidentKind::Truncated, "the client left after " + std::to_string(taken) + " of " +
                                                    std::to_string(total) + " bytes");
            return false;
        case Outcome::Silent:
            Report(IncidentKind::Truncated, "the client sent nothing for " + std::to_string(limits_.idleTimeoutMs) +
                                                " ms after " + std::to_string(taken) + " bytes");
            return false;
        case Outcome::BrokenByFault:
            pipe_.Disconnect();  // broken before it is reported, so a test that waits for the report sees it broken
            Report(IncidentKind::BrokenByFault, "disconnected after " + std::to_string(taken) + " bytes");
            return false;
        case Outcome::Failed:
            Report(IncidentKind::Truncated, "read failed with error " + std::to_string(GetLastError()));
            return false;
        case Outcome::Stopped:
            return false;
        }
        return false;
    }

    void Report(IncidentKind kind, std::string detail) { Report(kind, std::move(detail), Taken()); }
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
    CFaultyReader reader_;
    std::vector<uint8_t> ahead_;  // peeked, still in the pipe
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
