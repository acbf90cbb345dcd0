// Fault modes of the stand-in service, switchable at any time while it runs. A connection takes
// a snapshot of them when it is accepted (neverRead is also watched while it holds a connection).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tslog::standin {

// What the state event says.
enum class ServiceState {
    Up,      // exists, non-signaled: the service accepts connections
    Down,    // exists, signaled: the service reports itself down
    Absent,  // the stand-in holds no handle: the event does not exist
};

enum class RequestHandling {
    Answer,                // reply from the settings table, changed by the reply fields below
    CloseWithoutReply,     // read the request, then disconnect at once
    KeepOpenWithoutReply,  // read the request, then hold the connection until the client leaves
};

struct ReplyChunk {
    uint32_t delayMs = 0;  // pause before these bytes are written
    std::vector<uint8_t> bytes;
};

// Faults drawn per connection from a seed (RandomFaults.h): reproducible for a client that
// connects in the same order. They override breakAfterBytes and replyScript for the connections
// they hit.
struct RandomFaults {
    uint64_t seed = 1;
    // On average one connection in breakOneIn (0: none) is broken after a number of bytes drawn
    // uniformly from 0 to breakWithinBytes - 1. With the size of the records sent as
    // breakWithinBytes, every break falls inside a record, header included.
    uint32_t breakOneIn = 0;
    uint32_t breakWithinBytes = 0;
    // Non-zero: every reply is replaced by 0 to replyMaxBytes random bytes; half of them announce
    // their true length in their first four bytes, and half of those report success with a
    // bodyLength near the body's size.
    uint32_t replyMaxBytes = 0;
};

struct Faults {
    // Accept connections but read nothing: the client's writes fill the pipe buffer and its flush
    // blocks. Clearing it lets held connections go on reading.
    bool neverRead = false;
    // Read slowly: at most readChunkBytes per read (0: no limit), each read after readPauseMs.
    uint32_t readChunkBytes = 0;
    uint32_t readPauseMs = 0;
    // Disconnect once this many bytes of a message have arrived; below 48 that is during a
    // record's header, 0 is right after accepting. Negative: never.
    int32_t breakAfterBytes = -1;

    RequestHandling requests = RequestHandling::Answer;
    uint32_t replyDelayMs = 0;  // pause between reading a request and replying
    // Replace single fields of the reply that the settings table gives. A payload replaces the
    // table's payload and sets bodyLength and totalLength from its size, unless those are given too.
    std::optional<uint32_t> replyStatus;
    std::optional<uint32_t> replyTotalLength;
    std::optional<uint32_t> replyBodyLength;
    std::optional<std::vector<uint8_t>> replyPayload;
    // Non-empty: exactly these bytes, with these pauses, instead of the reply (the table is not
    // consulted). For replies cut short, split or spread out in time.
    std::vector<ReplyChunk> replyScript;
    // Only the first replyCutAfterBytes bytes of the reply (the table's or the script's) go out;
    // then the connection is held as after a whole reply, until the client leaves.
    std::optional<uint32_t> replyCutAfterBytes;
    std::optional<RandomFaults> random;
};

} // namespace tslog::standin
