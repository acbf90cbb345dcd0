// IsServiceUp against the real named event, as the stand-in and other holders leave it; a denial
// of SYNCHRONIZE, which Wine never gives, through the seam.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CStandInService.h"
#include "TransportTestSupport.h"
#include "transport/ServiceStateSeam.h"

namespace tslog {
namespace {

bool StateEventExists()
{
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, kServiceStateEventName);
    if (event)
        CloseHandle(event);
    return event != nullptr;
}

// An event under the service's name, as a service would create it.
class StateEventHolder {
public:
    explicit StateEventHolder(bool signaled) : event_(CreateEventW(nullptr, TRUE, signaled, kServiceStateEventName)) {}
    ~StateEventHolder()
    {
        if (event_)
            CloseHandle(event_);
    }
    StateEventHolder(const StateEventHolder&) = delete;
    StateEventHolder& operator=(const StateEventHolder&) = delete;
    bool Made() const { return event_ != nullptr; }

private:
    HANDLE event_;
};

DWORD g_openError = 0;
HANDLE WINAPI FailingOpen(DWORD, BOOL, LPCWSTR)
{
    SetLastError(g_openError);
    return nullptr;
}

class ScopedOpenStateEvent {
public:
    explicit ScopedOpenStateEvent(OpenEventFn replacement) : saved_(g_openStateEvent) { g_openStateEvent = replacement; }
    ~ScopedOpenStateEvent() { g_openStateEvent = saved_; }

private:
    OpenEventFn saved_;
};

TEST(IsServiceUp, AbsentEventReadsDownAndIsNotLeftBehind)
{
    ASSERT_FALSE(StateEventExists());
    EXPECT_FALSE(IsServiceUp());
    EXPECT_FALSE(StateEventExists());
}

TEST(IsServiceUp, ReadsTheStateOfAnEventThatExists)
{
    struct Case {
        bool signaled;
        bool up;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        StateEventHolder holder(c.signaled);
        ASSERT_TRUE(holder.Made());
        EXPECT_EQ(IsServiceUp(), c.up) << "signaled " << c.signaled;
    }
}

TEST(IsServiceUp, FailingToOpenTheEventReadsUpOnlyWhenAccessIsDenied)
{
    struct Case {
        DWORD error;
        bool up;
    };
    for (const Case c : {Case{ERROR_ACCESS_DENIED, true}, Case{ERROR_FILE_NOT_FOUND, false},
                         Case{ERROR_INVALID_HANDLE, false}, Case{ERROR_NOT_ENOUGH_MEMORY, false}}) {
        ScopedOpenStateEvent seam(&FailingOpen);
        g_openError = c.error;
        EXPECT_EQ(IsServiceUp(), c.up) << "error " << c.error;
    }
}

TEST(IsServiceUp, AnObjectOfAnotherKindUnderTheNameReadsDown)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kServiceStateEventName);
    ASSERT_NE(mutex, nullptr);
    EXPECT_FALSE(IsServiceUp());
    CloseHandle(mutex);
}

TEST(IsServiceUp, FollowsTheServicesStateEvent)
{
    standin::CStandInService service;
    ASSERT_TRUE(service.Start());
    EXPECT_TRUE(IsServiceUp()) << "present and non-signaled";
    service.SetState(standin::ServiceState::Down);
    EXPECT_FALSE(IsServiceUp()) << "present and signaled";
    service.SetState(standin::ServiceState::Up);
    EXPECT_TRUE(IsServiceUp());
    service.Stop();
    EXPECT_FALSE(IsServiceUp());
    EXPECT_FALSE(StateEventExists());
}

// A service starting while clients check it gets its event in its own initial state: a check
// never makes the event for it. (A check's open handle may keep the service's previous event
// alive for a moment; that one is the service's and non-signaled too.)
TEST(IsServiceUp, AServiceStartingDuringChecksCreatesItsOwnEvent)
{
    std::atomic<bool> stop{false};
    std::thread checker([&] {
        while (!stop)
            IsServiceUp();
    });
    int signaled = 0;
    for (int i = 0; i < 300; ++i) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kServiceStateEventName);
        ASSERT_NE(event, nullptr);
        signaled += WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
        CloseHandle(event);
    }
    stop = true;
    checker.join();
    EXPECT_EQ(signaled, 0) << "starts whose event read down";
    EXPECT_FALSE(StateEventExists());
}

} // namespace
} // namespace tslog
