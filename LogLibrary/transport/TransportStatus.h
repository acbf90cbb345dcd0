// What a transport call reports: what happened on the pipe, never what it means for the caller.
// The record sender and the configuration exchange each decide what a status means for them.
#pragma once

#include <cstdint>

namespace tslog {

enum class TransportStatus : uint8_t {
    Ok,         // connected; every byte written, read or flushed
    PeerGone,   // the service is not there: it reports itself down, or it broke the connection
                // (a write that failed with ERROR_PIPE_NOT_CONNECTED having written nothing)
    Cancelled,  // the caller's cancellation was raised
    TimedOut,   // the call's own time limit passed
    Failed,     // anything else: a system call failed, no timer could be had, a server was refused
};

} // namespace tslog
