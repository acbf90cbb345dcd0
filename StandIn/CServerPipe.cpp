#include "CServerPipe.h"

#include <winternl.h>

namespace tslog::standin {
namespace {

// FilePipeLocalInformation from the WDK: the one documented way to see that the client has
// closed its end while unread data is still in the pipe (PeekNamedPipe succeeds then).
struct PipeLocalInformation {
    ULONG type, configuration, maximumInstances, currentInstances, inboundQuota, readDataAvailable, outboundQuota,
        writeQuotaAvailable, state, end;
};
constexpr ULONG kFilePipeLocalInformation = 24;
constexpr ULONG kPipeDisconnectedState = 1;
constexpr ULONG kPipeClosingState = 4;
using QueryInformationFile = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);

QueryInformationFile PipeStateQuery()
{
    static const QueryInformationFile query = reinterpret_cast<QueryInformationFile>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    return query;
}

bool IsPeerGone(DWORD error)
{
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

} // namespace

CServerPipe::CServerPipe(HANDLE stopEvent) noexcept
    : stop_(stopEvent), ioEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), overlapped_{}
{
}

CServerPipe::~CServerPipe()
{
    // An operation still pending must not complete into this object once it is gone.
    if (pipe_)
        CancelIoEx(pipe_.get(), nullptr);
}

bool CServerPipe::Create(const wchar_t* name, bool first, uint32_t bufferBytes) noexcept
{
    if (!ioEvent_)
        return false;
    DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (first)
        openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    pipe_.reset(CreateNamedPipeW(name, openMode,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 PIPE_UNLIMITED_INSTANCES, bufferBytes, bufferBytes, 0, nullptr));
    return static_cast<bool>(pipe_.get());
}

IoResult CServerPipe::Finish(BOOL started, DWORD& bytes, uint32_t timeoutMs) noexcept
{
    bytes = 0;
    if (!started) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING)
            return IsPeerGone(error) ? IoResult::PeerGone : IoResult::Failed;
        HANDLE waits[2] = {ioEvent_.get(), stop_};
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
        if (woke != WAIT_OBJECT_0) {
            CancelIoEx(pipe_.get(), &overlapped_);
            // The operation may have completed after all; then its bytes count.
            if (GetOverlappedResult(pipe_.get(), &overlapped_, &bytes, TRUE))
                return IoResult::Ok;
            bytes = 0;
            return woke == WAIT_OBJECT_0 + 1 ? IoResult::Stopped : woke == WAIT_TIMEOUT ? IoResult::TimedOut : IoResult::Failed;
        }
    }
    if (GetOverlappedResult(pipe_.get(), &overlapped_, &bytes, FALSE))
        return IoResult::Ok;
    return IsPeerGone(GetLastError()) ? IoResult::PeerGone : IoResult::Failed;
}

IoResult CServerPipe::Accept() noexcept
{
    overlapped_ = {};
    overlapped_.hEvent = ioEvent_.get();
    const BOOL started = ConnectNamedPipe(pipe_.get(), &overlapped_);
    if (!started) {
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED)
            return IoResult::Ok;  // the client came between creation and this call
        if (error == ERROR_NO_DATA)
            return IoResult::PeerGone;  // ... and has left already
    }
    DWORD unused;
    return Finish(started, unused, kWaitForever);
}

IoResult CServerPipe::ReadSome(void* into, uint32_t max, uint32_t& got, uint32_t timeoutMs) noexcept
{
    for (;;) {
        overlapped_ = {};
        overlapped_.hEvent = ioEvent_.get();
        DWORD bytes = 0;
        const IoResult result = Finish(ReadFile(pipe_.get(), into, max, nullptr, &overlapped_), bytes, timeoutMs);
        got = bytes;
        // A zero-byte message is not data: wait on for more.
        if (result != IoResult::Ok || bytes > 0)
            return result;
    }
}

IoResult CServerPipe::Write(const void* bytes, uint32_t count, uint32_t timeoutMs) noexcept
{
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        overlapped_ = {};
        overlapped_.hEvent = ioEvent_.get();
        DWORD written = 0;
        const IoResult result = Finish(WriteFile(pipe_.get(), at, count, nullptr, &overlapped_), written, timeoutMs);
        if (result != IoResult::Ok)
            return result;
        at += written;
        count -= written;
    }
    return IoResult::Ok;
}

IoResult CServerPipe::WaitForPeerToLeave(uint32_t timeoutMs) noexcept
{
    uint8_t sink[512];
    for (;;) {
        uint32_t got = 0;
        const IoResult result = ReadSome(sink, sizeof sink, got, timeoutMs);
        if (result != IoResult::Ok)
            return result;
    }
}

IoResult CServerPipe::Peek(void* into, uint32_t max, uint32_t& got, uint32_t timeoutMs) noexcept
{
    // PeekNamedPipe cannot wait; the bytes are nearly always there already, so poll briefly.
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        DWORD read = 0;
        if (!PeekNamedPipe(pipe_.get(), into, max, &read, nullptr, nullptr))
            return IsPeerGone(GetLastError()) ? IoResult::PeerGone : IoResult::Failed;
        got = read;
        if (read > 0)
            return IoResult::Ok;
        if (timeoutMs != kWaitForever && GetTickCount64() - start >= timeoutMs)
            return IoResult::TimedOut;
        if (!Pause(1))
            return IoResult::Stopped;
    }
}

bool CServerPipe::PeerHasLeft() noexcept
{
    if (QueryInformationFile query = PipeStateQuery()) {
        IO_STATUS_BLOCK io{};
        PipeLocalInformation info{};
        if (query(pipe_.get(), &io, &info, sizeof info, kFilePipeLocalInformation) >= 0)
            return info.state == kPipeClosingState || info.state == kPipeDisconnectedState;
    }
    DWORD available = 0;
    if (PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr))
        return false;
    return IsPeerGone(GetLastError());
}

bool CServerPipe::Pause(uint32_t milliseconds) noexcept
{
    return WaitForSingleObject(stop_, milliseconds) == WAIT_TIMEOUT;
}

bool CServerPipe::Stopping() const noexcept
{
    return WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0;
}

void CServerPipe::Disconnect() noexcept
{
    DisconnectNamedPipe(pipe_.get());
}

uint32_t CServerPipe::ClientProcessId() noexcept
{
    ULONG id = 0;
    return GetNamedPipeClientProcessId(pipe_.get(), &id) ? id : 0;
}

} // namespace tslog::standin
