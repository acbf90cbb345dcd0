#include "CStandInService.h"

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

CStandInService::CStandInService(StandInOptions options)
    : options_(std::move(options)), journal_(options_.keepRecords)
{
}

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

ReplyContent CStandInService::Answer(const ReceivedRequest& request, bool wellFormed)
{
    std::lock_guard<std::mutex> guard(lock_);
    return settings_.Answer(request, wellFormed);
}

void CStandInService::OnRecord(DecodedRecord&& record)
{
    if (options_.onRecord)
        options_.onRecord(record);
    journal_.Add(std::move(record));
}

void CStandInService::OnRequest(ReceivedRequest&& request)
{
    if (options_.onRequest)
        options_.onRequest(request);
    journal_.Add(std::move(request));
}

void CStandInService::OnIncident(Incident&& incident)
{
    if (options_.onIncident)
        options_.onIncident(incident);
    journal_.Add(std::move(incident));
}

} // namespace tslog::standin
