// What the ring tests share: the pause of a thread that meets a busy slot, and a consumer
// thread's loop that takes values until every producer has finished and the ring is empty,
// handing each to `take`.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "core/queue/DropOldestRing.h"

namespace tslog::core {

struct YieldPause {
    static void Pause(unsigned) noexcept { std::this_thread::yield(); }
};

template <class Ring, class Value, class Take>
void ConsumeUntilDrained(Ring& ring, const std::atomic<uint32_t>& producersDone, uint32_t producers, Take&& take)
{
    Value value;
    for (;;) {
        if (ring.TryPop(value) == RingPop::kPopped)
            take(value);
        else if (producersDone == producers && ring.SizeHint() == 0)
            return;
        else
            std::this_thread::yield();
    }
}

} // namespace tslog::core
