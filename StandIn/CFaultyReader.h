// The incoming side of one accepted connection, as its fault modes shape it (StandInFaults.h):
// held unread while neverRead is set, at most readChunkBytes per read with readPauseMs before
// each, and broken once breakAfterBytes of the message have arrived. Without faults these are
// the pipe's own reads. It keeps the connection's snapshot of the faults, random ones drawn
// (RandomFaults.h), and the bytes of the message taken from the pipe so far.
//
// Threads: the instance's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "CServerPipe.h"
#include "StandInFaults.h"

namespace tslog::standin {

class CFaultyReader {
public:
    enum class Outcome {
        All,            // every byte asked for is there
        PeerGone,       // the client left first
        Silent,         // the client sent nothing for the idle limit
        Stopped,        // the service is stopping
        BrokenByFault,  // the break point came first; the bytes up to it are taken
        Failed,         // a read failed otherwise (GetLastError says why)
    };

    // `faults` as they are when the connection is accepted; `connection` is its 1-based number.
    CFaultyReader(CServerPipe& pipe, const Faults& faults, uint64_t connection, uint32_t idleTimeoutMs);

    const Faults& CurrentFaults() const { return faults_; }

    // While neverRead is set, holds the connection unread, looking at `current` faults every 10 ms:
    // true once it is cleared (the faults are then taken afresh), false when the client leaves or
    // the service stops first.
    bool HoldWhileNeverRead(const std::function<Faults()>& current);

    // Reads until at least `total` bytes of the message are taken, taking up to `readAhead` when
    // they are there already.
    Outcome Receive(size_t total, size_t readAhead);
    // Whether a message of `total` bytes is broken before its end.
    bool BreaksWithin(size_t total) const;
    // Copies into `ahead` what has arrived beyond the bytes taken, up to `upTo` bytes of the
    // message, without taking it, waiting for at least one. Under a read fault only one byte is
    // peeked, so the reads stay as slow, and break where, the fault says.
    Outcome Peek(size_t upTo, std::vector<uint8_t>& ahead);
    // Takes, and drops, `count` bytes that Peek has seen.
    void Drop(size_t count);

    // The message's bytes taken so far.
    std::vector<uint8_t>& Taken() { return taken_; }

private:
    static Outcome ToOutcome(IoResult result);

    CServerPipe& pipe_;
    const uint64_t connection_;
    const uint32_t idleTimeoutMs_;
    Faults faults_;
    std::vector<uint8_t> taken_;
};

} // namespace tslog::standin
