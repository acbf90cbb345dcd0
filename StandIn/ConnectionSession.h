// Serving one accepted connection: frame one message (a record by its header's lengths, a request
// by its totalLength), hand it over, reply to a request, and leave the instance disconnected and
// ready for the next client. The fault modes act in the reads (CFaultyReader.h) and in the reply
// (ReplyFaults.h); what is wrong with the message itself becomes an Incident here.
//
// Threads: runs on the instance's thread; the host's members are called from it.
#pragma once

#include <cstdint>

#include "CServerPipe.h"
#include "ReceivedMessages.h"
#include "SettingsTable.h"
#include "StandInFaults.h"

namespace tslog::standin {

class ISessionHost {
public:
    virtual Faults FaultsNow() = 0;
    virtual ReplyContent Answer(const ReceivedRequest& request, bool wellFormed) = 0;
    virtual void OnRecord(DecodedRecord&& record) = 0;
    virtual void OnRequest(ReceivedRequest&& request) = 0;
    virtual void OnIncident(Incident&& incident) = 0;

protected:
    ~ISessionHost() = default;
};

struct SessionLimits {
    uint32_t idleTimeoutMs;
    uint32_t replyLingerMs;
    uint32_t maxDataBytes;
    uint32_t maxRequestBytes;
};

void ServeConnection(CServerPipe& pipe, uint64_t connection, const SessionLimits& limits, ISessionHost& host);

} // namespace tslog::standin
