// One server instance of the service pipe, driven with overlapped I/O so that every wait also
// watches the owner's stop event and a time limit. The handle is reused connection after
// connection (accept, exchange, disconnect).
//
// Threads: the instance's own thread only.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/UniqueHandle.h"

namespace tslog::standin {

constexpr uint32_t kWaitForever = INFINITE;

enum class IoResult {
    Ok,
    PeerGone,  // the client closed or disconnected
    TimedOut,
    Stopped,   // the stop event was raised
    Failed,
};

class CServerPipe {
public:
    explicit CServerPipe(HANDLE stopEvent) noexcept;
    ~CServerPipe();
    CServerPipe(const CServerPipe&) = delete;
    CServerPipe& operator=(const CServerPipe&) = delete;

    // Creates the instance; `first` refuses to join a pipe that someone else already serves.
    // False leaves GetLastError readable.
    bool Create(const wchar_t* name, bool first, uint32_t bufferBytes) noexcept;
    bool IsOpen() const noexcept { return static_cast<bool>(pipe_); }

    IoResult Accept() noexcept;
    // Reads what is there, up to `max` bytes, waiting for at least one byte.
    IoResult ReadSome(void* into, uint32_t max, uint32_t& got, uint32_t timeoutMs) noexcept;
    IoResult Write(const void* bytes, uint32_t count, uint32_t timeoutMs) noexcept;
    // Copies up to `max` bytes that have arrived without taking them from the pipe, waiting up
    // to `timeoutMs` for at least one.
    IoResult Peek(void* into, uint32_t max, uint32_t& got, uint32_t timeoutMs) noexcept;
    // Reads and drops bytes until the client closes its end.
    IoResult WaitForPeerToLeave(uint32_t timeoutMs) noexcept;
    // Without reading: true once the client has closed its end, also with unread data left.
    bool PeerHasLeft() noexcept;
    // Pauses, waking at once on the stop event; false when stopped.
    bool Pause(uint32_t milliseconds) noexcept;
    void Disconnect() noexcept;
    bool Stopping() const noexcept;
    uint32_t ClientProcessId() noexcept;

private:
    IoResult Finish(BOOL started, DWORD& bytes, uint32_t timeoutMs) noexcept;

    HANDLE stop_;
    UniqueHandle ioEvent_;  // declared first: the pipe, whose operations signal it, closes first
    UniqueFile pipe_;
    OVERLAPPED overlapped_;
};

} // namespace tslog::standin
