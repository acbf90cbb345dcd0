// A consumer thread's loop for the ring tests: takes values until every producer has finished and
// the ring is empty, handing each to `take`.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace tslog::core {

template <class Ring, class Value, class Take>
void ConsumeUntilDrained(Ring& ring, const std::atomic<uint32_t>& producersDone, uint32_t producers, Take&& take)
{
    Value value;
    for (;;) {
        if (ring.TryPop(value))
            take(value);
        else if (producersDone == producers && ring.SizeHint() == 0)
            return;
        else
            std::this_thread::yield();
    }
}

} // namespace tslog::core
