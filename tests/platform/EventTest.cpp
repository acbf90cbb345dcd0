#include "platform/CEvent.h"
#include "platform/CThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tslog;
using namespace std::chrono_literals;

namespace {

// The kernel's view of an event, bypassing the class under test.
bool KernelSignaled(HANDLE event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

enum class Op { SetOn, SetOff, Reset };

struct EventCase {
    const char* name;
    bool thread;  // the own event of a CThread rather than a plain CEvent
    std::vector<std::pair<Op, bool>> steps;  // operation, then whether the event is signaled
};

class EventStates : public testing::TestWithParam<EventCase> {};

TEST_P(EventStates, FollowTheOperations)
{
    const EventCase& c = GetParam();
    std::unique_ptr<CEvent> object;
    if (c.thread)
        object = std::make_unique<CThread>();
    else
        object = std::make_unique<CEvent>();
    // On a CThread the virtual GetHandle gives the thread; the own event is the CEvent part's.
    HANDLE own = object->CEvent::GetHandle();
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(KernelSignaled(own)) << "created signaled";
    int index = 0;
    for (const auto& [op, signaled] : c.steps) {
        switch (op) {
        case Op::SetOn: object->Set(true); break;
        case Op::SetOff: object->Set(false); break;
        case Op::Reset: object->Reset(); break;
        }
        EXPECT_EQ(KernelSignaled(own), signaled) << "after step " << index;
        if (!c.thread) {
            // Manual reset: asking does not consume the signal.
            EXPECT_EQ(object->IsSignaled(0), signaled) << "after step " << index;
            EXPECT_EQ(object->IsSignaled(0), signaled) << "after step " << index;
        }
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(CEvent, EventStates, testing::Values(
    EventCase{"EventSetAndReset", false,
              {{Op::SetOn, true}, {Op::SetOn, true}, {Op::Reset, false}, {Op::SetOn, true},
               {Op::SetOff, false}, {Op::SetOff, false}}},
    EventCase{"ThreadSetOffDoesNotReset", true,
              {{Op::SetOn, true}, {Op::SetOff, true}, {Op::Reset, false}, {Op::SetOff, false}}}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// Answers Wait from a script and records the limit it was given.
class ScriptedEvent : public CEvent {
public:
    bool Wait(uint32_t milliseconds) override
    {
        limits.push_back(milliseconds);
        return answer;
    }
    bool answer = false;
    std::vector<uint32_t> limits;
};

TEST(CEvent, IsSignaledGoesThroughTheVirtualWait)
{
    ScriptedEvent event;
    event.Set(true);  // the kernel event is signaled, but the override decides
    CEvent& base = event;
    EXPECT_FALSE(base.IsSignaled(0));
    event.answer = true;
    EXPECT_TRUE(base.IsSignaled(1234));
    EXPECT_EQ(event.limits, (std::vector<uint32_t>{0, 1234}));
}

TEST(CEvent, WaitTimesOutThenSeesASetFromAnotherThread)
{
    CEvent event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(100));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);

    std::thread setter([&] { std::this_thread::sleep_for(50ms); event.Set(true); });
    EXPECT_TRUE(event.Wait(INFINITE));
    setter.join();
}

TEST(CEvent, DestructorSignalsBeforeClosing)
{
    // A waiter still holding the handle is released rather than left waiting for ever.
    UniqueHandle copy;
    {
        CEvent event;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event.GetHandle(), GetCurrentProcess(), copy.put(),
                                    0, FALSE, DUPLICATE_SAME_ACCESS));
        EXPECT_FALSE(KernelSignaled(copy.get()));
    }
    EXPECT_TRUE(KernelSignaled(copy.get()));
}

} // namespace
