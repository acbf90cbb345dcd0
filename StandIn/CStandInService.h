// The stand-in log service: the service's side of the pipe, for tests and for developers.
//
// Start() makes "Global\TessaraLogService.StateEvent" exist non-signaled and serves
// "\\.\pipe\TessaraLogService.pipe" with `instances` pipe instances, each on its own thread, so
// several clients connect at once and records are read at full speed. Per connection it reads one
// message, framed by a record header's lengths or a request's totalLength; records are decoded
// and kept (raw bytes too), requests are answered from a settings table (SettingsTable.h). Bad
// input (a truncated, malformed or oversized message) is kept as an Incident and never crashes
// the service. Stop() signals the state event, closes every instance and closes the event.
//
// Typical test:
//     CStandInService service;                 // defaults: 4 instances, records kept
//     ASSERT_TRUE(service.Start());
//     ... the code under test sends ...
//     ASSERT_TRUE(service.WaitForRecords(1, 5000));
//     EXPECT_EQ(service.Records()[0].text, L"hello");
//
// Fault modes (StandInFaults.h) and the reported state switch at any time: SetFaults,
// SetState(Down or Absent), SetListening(false) for "up but no pipe instance".
//
// What a client can rely on: a record is kept before the client's flush returns (the record's
// last byte is read only after keeping it), so records sent one after another are kept in their
// order and RecordCount() already counts a record when the sender's flush has returned; a request
// is kept before its reply is written, so it is in Requests() once the client has its reply.
//
// Threads: every member may be called from any thread; one mutex guards the faults and the
// settings, the journal (CReceivedJournal.h) has its own. Callbacks in StandInOptions run on the instance threads, outside that
// mutex, one message at a time per instance (so several at once): they must be thread-safe.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CReceivedJournal.h"
#include "ConnectionSession.h"
#include "ReceivedMessages.h"
#include "SettingsTable.h"
#include "StandInFaults.h"
#include "platform/UniqueHandle.h"

namespace tslog::standin {

struct StandInOptions {
    uint32_t instances = 4;
    uint32_t pipeBufferBytes = 64 * 1024;  // each direction, per instance
    uint32_t idleTimeoutMs = 10000;        // a client silent this long within a message is dropped
    uint32_t replyLingerMs = 5000;         // after a reply, wait this long for the client to close
    uint32_t maxDataBytes = 64u << 20;     // larger data in a record header is refused
    uint32_t maxRequestBytes = 16u << 20;  // larger requests are refused
    bool keepRecords = true;               // false: count only (and call onRecord), e.g. for load runs
    std::function<void(const DecodedRecord&)> onRecord;
    std::function<void(const ReceivedRequest&)> onRequest;
    std::function<void(const Incident&)> onIncident;
};

class CStandInService : private ISessionHost {
public:
    explicit CStandInService(StandInOptions options = {});
    ~CStandInService();  // Stop()
    CStandInService(const CStandInService&) = delete;
    CStandInService& operator=(const CStandInService&) = delete;

    // Creates the instances and then reports "up". False (with a reason) when the pipe is served
    // by someone else already or cannot be created.
    bool Start(std::string* error = nullptr);
    void Stop();

    void SetState(ServiceState state);
    // false: closes every pipe instance (clients then find no instance) while the state stays.
    // true: creates them again; false when they cannot be created.
    bool SetListening(bool listening);
    void SetFaults(const Faults& faults);
    void ClearFaults() { SetFaults(Faults{}); }
    Faults CurrentFaults() const;

    // Settings table access; set requests that the stand-in answers change the table too.
    int32_t Number(uint32_t id) const;
    std::wstring Text(uint32_t id) const;
    bool Assign(uint32_t id, const std::wstring& value, std::string* problem = nullptr);
    std::string DescribeSettings() const;

    // What has arrived since Start (or the last ClearReceived), from the journal: each wait
    // returns true once at least `count` have arrived, false when the time has passed first.
    bool WaitForRecords(size_t count, uint32_t timeoutMs) const { return journal_.WaitForRecords(count, timeoutMs); }
    bool WaitForRequests(size_t count, uint32_t timeoutMs) const { return journal_.WaitForRequests(count, timeoutMs); }
    bool WaitForIncidents(size_t count, uint32_t timeoutMs) const { return journal_.WaitForIncidents(count, timeoutMs); }
    bool WaitForConnections(size_t count, uint32_t timeoutMs) const
    {
        return journal_.WaitForConnections(count, timeoutMs);
    }
    std::vector<DecodedRecord> Records() const { return journal_.Records(); }  // empty unless keepRecords
    std::vector<ReceivedRequest> Requests() const { return journal_.Requests(); }
    std::vector<Incident> Incidents() const { return journal_.Incidents(); }
    size_t RecordCount() const { return journal_.RecordCount(); }
    size_t RequestCount() const { return journal_.RequestCount(); }
    size_t IncidentCount() const { return journal_.IncidentCount(); }
    size_t ConnectionCount() const { return journal_.ConnectionCount(); }  // accepted connections
    // Of RecordCount(): the library's own records (reports of dropped records), and the drops
    // they told of.
    size_t LibraryRecordCount() const { return journal_.LibraryRecordCount(); }
    uint64_t ReportedDropCount() const { return journal_.ReportedDropCount(); }
    void ClearReceived() { journal_.Clear(); }

private:
    class CInstance;
    friend class CInstance;

    bool StartInstances(std::string* error);
    void StopInstances();

    // Called by the instance threads.
    uint64_t OnAccepted() { return journal_.AddConnection(); }
    Faults FaultsNow() override { return CurrentFaults(); }
    ReplyContent Answer(const ReceivedRequest& request, bool wellFormed) override;
    void OnRecord(DecodedRecord&& record) override;
    void OnRequest(ReceivedRequest&& request) override;
    void OnIncident(Incident&& incident) override;

    const StandInOptions options_;
    CReceivedJournal journal_;  // before the instances, whose threads add to it
    mutable std::mutex lock_;   // faults_ and settings_
    std::mutex controlLock_;  // serialises Start, Stop, SetListening and SetState
    UniqueHandle stateEvent_;
    UniqueHandle stopEvent_;  // raised to end the current instance threads
    std::vector<std::unique_ptr<CInstance>> instances_;
    bool running_ = false;
    Faults faults_;
    CSettingsTable settings_;
};

} // namespace tslog::standin
