#include "RandomFaults.h"

#include "core/wire/LittleEndian.h"

namespace tslog::standin {

CSeededRandom::CSeededRandom(uint64_t seed, uint64_t stream) noexcept
    : state_(seed ^ (stream * 0xD1B54A32D192ED03ull))
{
}

uint64_t CSeededRandom::Next() noexcept
{
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint32_t CSeededRandom::Below(uint32_t bound) noexcept
{
    return bound ? static_cast<uint32_t>(Next() % bound) : 0;
}

std::vector<uint8_t> CSeededRandom::Bytes(size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(Next() >> 56);
    return bytes;
}

void DrawRandomFaults(Faults& faults, uint64_t connection)
{
    if (!faults.random)
        return;
    const RandomFaults& r = *faults.random;
    CSeededRandom random(r.seed, connection);
    // Every draw is made whether or not it is used, so changing one knob leaves the others'
    // outcomes per connection as they were.
    const bool breaks = r.breakOneIn != 0 && random.Below(r.breakOneIn) == 0;
    const uint32_t breakAt = random.Below(r.breakWithinBytes);
    const uint32_t replyBytes = random.Below(r.replyMaxBytes + 1);
    const uint32_t shape = random.Below(4);
    const uint32_t bodyLength = random.Below(replyBytes + 4);
    if (breaks && r.breakWithinBytes != 0)
        faults.breakAfterBytes = static_cast<int32_t>(breakAt);
    if (r.replyMaxBytes == 0)
        return;
    std::vector<uint8_t> reply = random.Bytes(replyBytes);
    // Half the replies are bytes and nothing else. The others say their true length, so that
    // the rest is judged as a body; of those, half also report success with a bodyLength near
    // the body's size, so that the payload is judged too.
    if (shape >= 2 && reply.size() >= 4)
        wire::PutU32(reply.data(), static_cast<uint32_t>(reply.size()));
    if (shape == 3 && reply.size() >= 20) {
        wire::PutU32(reply.data() + 12, bodyLength);
        wire::PutU32(reply.data() + 16, 0);
    }
    faults.replyScript = {{0, std::move(reply)}};
}

} // namespace tslog::standin
