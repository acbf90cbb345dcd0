#include "CStandInService.h"

#include <chrono>

#include "CServerPipe.h"
#include "core/wire/ServiceProtocol.h"

namespace tslog::standin {

// One pipe instance and the thread that serves it, connection after connection.
class CStandInService::CInstance {
public:
    CInstance(CStandInService& service, HANDLE stopEvent) : service_(service), pipe_(stopEvent) {}
    ~CInstance() { Join(); }

    bool Create(bool first) { return pipe_.Create(wire::kServicePipeName, first, service_.options_.pipeBufferBytes); }
    void Run() { thread_ = std::thread([this] { Loop(); }); }
    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    void Loop()
    {
        const StandInOptions& o = service_.options_;
        const SessionLimits limits{o.idleTimeoutMs, o.replyLingerMs, o.maxDataBytes, o.maxRequestBytes};
        // A connection cut short by the stop is still connected: Accept would take it again.
        while (!pipe_.Stopping()) {
            const IoResult accepted = pipe_.Accept();
            if (accepted == IoResult::Stopped)
                return;
            // A client that came and left before the accept is served too: the session
            // reports the empty connection.
            if (accepted == IoResult::Ok || accepted == IoResult::PeerGone) {
                ServeConnection(pipe_, service_.OnAccepted(), limits, service_);
                continue;
            }
            pipe_.Disconnect();
            if (accepted == IoResult::Failed && !pipe_.Pause(10))
                return;
        }
    }

    CStandInService& service_;
    CServerPipe pipe_;
    std::thread thread_;
};

CStandInService::CStandInService(StandInOptions options) : options_(std::move(options)) {}

CStandInService::~CStandInService() { Stop(); }

bool CStandInService::Start(std::string* error)
{
    std::lock_guard<std::mutex> control(controlLock_);
    if (running_)
        return true;
    stopEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stopEvent_ || !StartInstances(error)) {
        stopEvent_.reset();
        return false;
    }
    // Existing already (a client's check holds it for a moment): its initial state does not apply.
    stateEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, wire::kServiceStateEventName));
    if (stateEvent_)
        ResetEvent(stateEvent_.get());
    running_ = true;
    return true;
}

void CStandInService::Stop()
{
    std::lock_guard<std::mutex> control(controlLock_);
    if (!running_)
        return;
    if (stateEvent_)
        SetEvent(stateEvent_.get());
    StopInstances();
    stateEvent_.reset();
    stopEvent_.reset();
    running_ = false;
}

bool CStandInService::StartInstances(std::string* error)
{
    // FILE_FLAG_FIRST_PIPE_INSTANCE refuses a pipe served already on Windows; Wine ignores it,
    // so look for an instance first as well.
    if (WaitNamedPipeW(wire::kServicePipeName, 1) || GetLastError() != ERROR_FILE_NOT_FOUND) {
        if (error)
            *error = "the service pipe is served by another process already";
        return false;
    }
    const uint32_t count = options_.instances ? options_.instances : 1;
    for (uint32_t i = 0; i < count; ++i) {
        auto instance = std::make_unique<CInstance>(*this, stopEvent_.get());
        if (!instance->Create(i == 0)) {
            const DWORD code = GetLastError();
            if (error) {
                *error = code == ERROR_ACCESS_DENIED ? "the service pipe is served by another process already"
                                                     : "CreateNamedPipeW failed with error " + std::to_string(code);
            }
            instances_.clear();
            return false;
        }
        instances_.push_back(std::move(instance));
    }
    for (auto& instance : instances_)
        instance->Run();
    return true;
}

void CStandInService::StopInstances()
{
    SetEvent(stopEvent_.get());
    for (auto& instance : instances_)
        instance->Join();
    instances_.clear();
    ResetEvent(stopEvent_.get());
}

void CStandInService::SetState(ServiceState state)
{
    std::lock_guard<std::mutex> control(controlLock_);
    if (state == ServiceState::Absent) {
        stateEvent_.reset();
        return;
    }
    if (!stateEvent_)
        stateEvent_.reset(CreateEventW(nullptr, TRUE, state == ServiceState::Down, wire::kServiceStateEventName));
    if (stateEvent_) {
        if (state == ServiceState::Down)
            SetEvent(stateEvent_.get());
        else
            ResetEvent(stateEvent_.get());
    }
}

bool CStandInService::SetListening(bool listening)
{
    std::lock_guard<std::mutex> control(controlLock_);
    if (!running_ || listening == !instances_.empty())
        return true;
    if (!listening) {
        StopInstances();
        return true;
    }
    return StartInstances(nullptr);
}

void CStandInService::SetFaults(const Faults& faults)
{
    std::lock_guard<std::mutex> guard(lock_);
    faults_ = faults;
}

Faults CStandInService::CurrentFaults() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return faults_;
}

int32_t CStandInService::Number(uint32_t id) const
{
    std::lock_guard<std::mutex> guard(lock_);
    const Setting* s = settings_.Find(id);
    return s ? s->number : 0;
}

std::wstring CStandInService::Text(uint32_t id) const
{
    std::lock_guard<std::mutex> guard(lock_);
    const Setting* s = settings_.Find(id);
    return s ? s->text : std::wstring();
}

bool CStandInService::Assign(uint32_t id, const std::wstring& value, std::string* problem)
{
    std::lock_guard<std::mutex> guard(lock_);
    std::string why;
    const bool ok = settings_.Assign(id, value, why);
    if (problem)
        *problem = why;
    return ok;
}

std::string CStandInService::DescribeSettings() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return settings_.Describe();
}

bool CStandInService::WaitFor(const size_t& counter, size_t count, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return counter >= count; });
}

bool CStandInService::WaitForRecords(size_t count, uint32_t timeoutMs) const { return WaitFor(recordCount_, count, timeoutMs); }
bool CStandInService::WaitForRequests(size_t count, uint32_t timeoutMs) const { return WaitFor(requestCount_, count, timeoutMs); }
bool CStandInService::WaitForIncidents(size_t count, uint32_t timeoutMs) const { return WaitFor(incidentCount_, count, timeoutMs); }
bool CStandInService::WaitForConnections(size_t count, uint32_t timeoutMs) const { return WaitFor(connectionCount_, count, timeoutMs); }

std::vector<DecodedRecord> CStandInService::Records() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
}

std::vector<ReceivedRequest> CStandInService::Requests() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

std::vector<Incident> CStandInService::Incidents() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return incidents_;
}

size_t CStandInService::RecordCount() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return recordCount_;
}

size_t CStandInService::RequestCount() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return requestCount_;
}

size_t CStandInService::IncidentCount() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return incidentCount_;
}

size_t CStandInService::ConnectionCount() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return connectionCount_;
}

void CStandInService::ClearReceived()
{
    std::lock_guard<std::mutex> guard(lock_);
    records_.clear();
    requests_.clear();
    incidents_.clear();
    recordCount_ = requestCount_ = incidentCount_ = connectionCount_ = 0;
}

uint64_t CStandInService::OnAccepted()
{
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t number = ++connectionCount_;
    changed_.notify_all();
    return number;
}

ReplyContent CStandInService::Answer(const ReceivedRequest& request, bool wellFormed)
{
    std::lock_guard<std::mutex> guard(lock_);
    return settings_.Answer(request, wellFormed);
}

void CStandInService::OnRecord(DecodedRecord&& record)
{
    if (options_.onRecord)
        options_.onRecord(record);
    std::lock_guard<std::mutex> guard(lock_);
    ++recordCount_;
    if (options_.keepRecords)
        records_.push_back(std::move(record));
    changed_.notify_all();
}

void CStandInService::OnRequest(ReceivedRequest&& request)
{
    if (options_.onRequest)
        options_.onRequest(request);
    std::lock_guard<std::mutex> guard(lock_);
    ++requestCount_;
    requests_.push_back(std::move(request));
    changed_.notify_all();
}

void CStandInService::OnIncident(Incident&& incident)
{
    if (options_.onIncident)
        options_.onIncident(incident);
    std::lock_guard<std::mutex> guard(lock_);
    ++incidentCount_;
    incidents_.push_back(std::move(incident));
    changed_.notify_all();
}

} // namespace tslog::standin
