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
// Threads: every member may be called from any thread; one mutex guards the faults, the settings
// and what was received. Callbacks in StandInOptions run on the instance threads, outside that
// mutex, one message at a time per instance (so several at once): they must be thread-safe.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

    // Each waits until at least `count` have arrived since Start (or the last ClearReceived), or
    // the time has passed; true when they have.
    bool WaitForRecords(size_t count, uint32_t timeoutMs) const;
    bool WaitForRequests(size_t count, uint32_t timeoutMs) const;
    bool WaitForIncidents(size_t count, uint32_t timeoutMs) const;
    bool WaitForConnections(size_t count, uint32_t timeoutMs) const;

    std::vector<DecodedRecord> Records() const;  // in order of arrival (empty unless keepRecords)
    std::vector<ReceivedRequest> Requests() const;
    std::vector<Incident> Incidents() const;
    size_t RecordCount() const;
    size_t RequestCount() const;
    size_t IncidentCount() const;
    size_t ConnectionCount() const;  // accepted connections
    void ClearReceived();

private:
    class CInstance;
    friend class CInstance;

    bool StartInstances(std::string* error);
    void StopInstances();
    bool WaitFor(const size_t& counter, size_t count, uint32_t timeoutMs) const;

    // Called by the instance threads.
    uint64_t OnAccepted();
    Faults FaultsNow() override { return CurrentFaults(); }
    ReplyContent Answer(const ReceivedRequest& request, bool wellFormed) override;
    void OnRecord(DecodedRecord&& record) override;
    void OnRequest(ReceivedRequest&& request) override;
    void OnIncident(Incident&& incident) override;

    const StandInOptions options_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::mutex controlLock_;  // serialises Start, Stop, SetListening and SetState
    UniqueHandle stateEvent_;
    UniqueHandle stopEvent_;  // raised to end the current instance threads
    std::vector<std::unique_ptr<CInstance>> instances_;
    bool running_ = false;
    Faults faults_;
    CSettingsTable settings_;
    std::vector<DecodedRecord> records_;
    std::vector<ReceivedRequest> requests_;
    std::vector<Incident> incidents_;
    size_t recordCount_ = 0;
    size_t requestCount_ = 0;
    size_t incidentCount_ = 0;
    size_t connectionCount_ = 0;
};

} // namespace tslog::standin
