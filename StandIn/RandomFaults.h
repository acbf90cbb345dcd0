// Seeded faults drawn per connection: where a connection is broken, and the random bytes that
// replace a reply. Connection n draws from the seed and n alone, so a run is reproducible
// whatever the timing, as long as the client connects in the same order (one client sending
// one message after another). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "StandInFaults.h"

namespace tslog::standin {

// A small, fast, well-mixed generator (splitmix64): the same sequence on every compiler.
class CSeededRandom {
public:
    CSeededRandom(uint64_t seed, uint64_t stream) noexcept;
    uint64_t Next() noexcept;
    // Uniform in [0, bound); 0 for a bound of 0.
    uint32_t Below(uint32_t bound) noexcept;
    std::vector<uint8_t> Bytes(size_t count);

private:
    uint64_t state_;
};

// Turns `faults.random` into the plain fault fields for connection `connection` (1-based):
// breakAfterBytes when this connection is to be broken, replyScript when its reply is to be
// random bytes. Faults without `random` are left as they are.
void DrawRandomFaults(Faults& faults, uint64_t connection);

} // namespace tslog::standin
