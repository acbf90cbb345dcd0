// A queue with its stop event, and the check that ends every queue test: once the queue is
// cleared, every block of every entry made by the test has been freed exactly once.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "TestHeap.h"
#include "platform/CEvent.h"
#include "pipeline/CLogQueue.h"

class QueueFixture {
protected:
    QueueFixture() { testheap::ResetCounters(); }

    void CheckEveryBlockFreedOnce()
    {
        queue.Clear();
        EXPECT_EQ(testheap::LiveBlocks(), 0u) << "blocks leaked";
        EXPECT_EQ(testheap::BadFrees(), 0u) << "blocks freed twice";
    }

    bool ItemSignaled() { return WaitForSingleObject(queue.ItemEvent().GetHandle(), 0) == WAIT_OBJECT_0; }

    // The consumer's sleep, as the worker's: announced, then up to `timeoutMs` on the item event;
    // false when it did not sleep (an entry was ready). `lost`: entries waited and no wake-up came,
    // seen again once any push between its publication and its event has long finished.
    bool SleepUntilWoken(DWORD timeoutMs, bool& lost)
    {
        lost = false;
        const bool slept = queue.BeginWait();
        if (slept && !Woken(timeoutMs) && queue.Count() != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            lost = !Woken(0) && queue.Count() != 0;
        }
        queue.EndWait();
        return slept;
    }

    void PushRange(uint32_t first, uint32_t count)
    {
        for (uint32_t id = first; id < first + count; ++id)
            queue.Push(testheap::MakeEntry(id));
    }

    bool Woken(DWORD ms) { return WaitForSingleObject(queue.ItemEvent().GetHandle(), ms) == WAIT_OBJECT_0; }

    // Pops everything, releasing each entry; the ids in the order they came.
    std::vector<uint32_t> Drain()
    {
        std::vector<uint32_t> ids;
        tslog::LogEntry entry;
        while (queue.Pop(entry)) {
            ids.push_back(entry.dataBytes);
            tslog::ReleaseLogEntry(entry);
        }
        return ids;
    }

    tslog::CEvent stop;
    tslog::CLogQueue queue{&stop};
};

inline std::vector<uint32_t> Iota(uint32_t first, uint32_t count)
{
    std::vector<uint32_t> ids;
    for (uint32_t id = first; id < first + count; ++id)
        ids.push_back(id);
    return ids;
}

// The free log that releasing these entries gives: text, source, data, header of each in turn.
inline std::vector<uint32_t> ReleaseTags(const std::vector<uint32_t>& ids)
{
    using namespace testheap;
    std::vector<uint32_t> tags;
    for (uint32_t id : ids)
        for (Field f : {kText, kSource, kData, kHeader})
            tags.push_back(TagOf(id, f));
    return tags;
}
