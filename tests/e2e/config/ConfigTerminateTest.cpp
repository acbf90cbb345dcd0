// A configuration call and the last TSLog_Terminate from another thread: an exchange whose
// service has taken the request completes first; a call that waits for a pipe instance, or whose
// write the service does not take, gives way at once: the terminate never waits for ever.
#include "ConfigSession.h"


namespace tslog::e2e {
namespace {

struct Timeline {
    Outcome call;
    double callEndMs = 0;  // from the start of the call
    double terminateStartMs = 0;
    double terminateEndMs = 0;
    double TerminateMs() const { return terminateEndMs - terminateStartMs; }
};

class ConfigAtTerminate : public ConfigSession {
protected:
    ConfigAtTerminate() { startInitialized_ = false; }

    // Starts `call` on a thread, waits until `ready` says it is inside its wait, then runs the
    // last TSLog_Terminate on this thread.
    template <class Body, class Ready>
    Timeline TerminateDuring(Body call, Ready ready)
    {
        Timeline t;
        Stopwatch sinceStart;
        std::thread caller([&] {
            t.call = call();
            t.callEndMs = sinceStart.Ms();
        });
        ready();
        t.terminateStartMs = sinceStart.Ms();
        Terminate();
        t.terminateEndMs = sinceStart.Ms();
        caller.join();
        return t;
    }

    void ExpectLibraryStopped()
    {
        int32_t value = 0;
        EXPECT_EQ(TSLog_GetNumConfig(0, &value), RESULT_NOT_INITIALIZED);
    }
};

TEST_F(ConfigAtTerminate, AGetInFlightCompletesNormallyBeforeTheTerminateProceeds)
{
    Initialize();
    ASSERT_TRUE(service_.Assign(0, L"4"));
    Faults faults;
    faults.replyDelayMs = 800;
    service_.SetFaults(faults);
    const Timeline t = TerminateDuring([] { return Call(Export::GetNum); },
                                       [&] { ASSERT_TRUE(service_.WaitForRequests(1, 10000)); });
    EXPECT_EQ(t.call.result, RESULT_OK);
    EXPECT_EQ(t.call.value, 4);
    EXPECT_GE(t.callEndMs, 800 - kLimitSlackMs) << "the reply came after the delay";
    EXPECT_GE(t.terminateEndMs, t.callEndMs) << "the terminate waited for the call";
    ExpectLibraryStopped();
}

TEST_F(ConfigAtTerminate, ACallWaitingForAPipeInstanceGivesWay)
{
    Initialize();
    ASSERT_TRUE(service_.SetListening(false));  // up, but no instance: the loop would never end
    const Timeline t = TerminateDuring([] { return Call(Export::GetString); }, [] { Sleep(400); });
    EXPECT_EQ(t.call.result, RESULT_CONNECT_FAILED);
    ExpectOutputsUntouched(t.call, Export::GetString);
    EXPECT_LT(t.TerminateMs(), 2 * kPromptMs);
    ExpectLibraryStopped();
}

// A terminate that is not the last does not make the call give way, so the call's own connection
// limit is all that holds the terminate, and every call queued behind its exclusive gate.
TEST_F(ConfigAtTerminate, ANestedTerminateWaitsNoLongerThanTheCallsConnectionLimit)
{
    Initialize();
    Initialize();
    ASSERT_TRUE(service_.SetListening(false));  // up, but no instance
    Stopwatch sinceStart;
    Outcome get;
    double getEndMs = 0, terminateEndMs = 0;
    std::thread caller([&] {
        get = Call(Export::GetNum);
        getEndMs = sinceStart.Ms();
    });
    Sleep(300);
    std::thread nested([&] {
        Terminate();
        terminateEndMs = sinceStart.Ms();
    });
    Sleep(300);  // the terminate now holds the gate, waiting for the get
    TSLog_Log(L"test", L"queued behind the nested terminate %d", 1);
    const double blockedLogEndMs = sinceStart.Ms();
    nested.join();
    caller.join();

    EXPECT_EQ(get.result, RESULT_CONNECT_FAILED);
    ExpectOutputsUntouched(get, Export::GetNum);
    EXPECT_GE(getEndMs, kReplyLimitMs - kLimitSlackMs) << "the connection limit, not an early give-up";
    EXPECT_LT(getEndMs, kReplyLimitMs + kPromptMs);
    EXPECT_LT(terminateEndMs, kReplyLimitMs + kPromptMs);
    EXPECT_LT(blockedLogEndMs, kReplyLimitMs + kPromptMs);

    Stopwatch logCall;
    TSLog_Log(L"test", L"after the nested terminate %d", 2);
    EXPECT_LT(logCall.Ms(), kPromptMs) << "a log call after it returns at once";
    ASSERT_TRUE(service_.SetListening(true));
    EXPECT_EQ(TSLog_SetNumConfig(0, 3), RESULT_OK) << "one initialization left, and served again";
}

class ConfigAtTerminateUnread : public ConfigAtTerminate {
protected:
    void SetUp() override
    {
        ConfigAtTerminate::SetUp();
        Faults faults;
        faults.neverRead = true;
        service_.SetFaults(faults);
        Initialize();
    }

    template <class Body>
    Timeline TerminateDuringWait(Body call)
    {
        return TerminateDuring(call, [&] {
            ASSERT_TRUE(service_.WaitForConnections(1, 10000));
            Sleep(300);  // into the write or the flush
        });
    }
};

// A request larger than the pipe's buffer blocks its write until the service reads; the
// terminate ends the write at once, and a request never sent whole gets no reply.
TEST_F(ConfigAtTerminateUnread, AWriteTheServiceDoesNotTakeGivesWayAtOnce)
{
    const std::wstring big(200 * 1024, L'x');
    const Timeline t = TerminateDuringWait([&big] {
        Outcome o;
        o.result = TSLog_SetStringConfig(2, big.c_str());
        return o;
    });
    EXPECT_EQ(t.call.result, RESULT_NO_REPLY);
    EXPECT_LT(t.TerminateMs(), 2 * kPromptMs) << "far below the write's 3000 ms limit";
    EXPECT_EQ(service_.RequestCount(), 0u);
    ExpectLibraryStopped();
}

// A small request is in the pipe and only its flush waits. The terminate ends the flush, but the
// service might have read the request just then, so the reply gets its 3000 ms: the terminate
// waits about one reply limit, not the flush's remaining limit as well (which would be 5700 ms).
TEST_F(ConfigAtTerminateUnread, AFlushTheServiceDoesNotCompleteEndsWithinTheReplysLimit)
{
    const Timeline t = TerminateDuringWait([] { return Call(Export::GetNum); });
    EXPECT_EQ(t.call.result, RESULT_NO_REPLY);
    EXPECT_EQ(t.call.value, kValueGuard);
    EXPECT_GE(t.TerminateMs(), kReplyLimitMs - kLimitSlackMs);
    EXPECT_LT(t.TerminateMs(), 2 * kReplyLimitMs - 1000);
    ExpectLibraryStopped();
}

// A terminate that leaves the library running disturbs no call.
TEST_F(ConfigAtTerminate, ANestedTerminateLeavesCallsAlone)
{
    Initialize();
    Initialize();
    ASSERT_TRUE(service_.SetListening(false));
    std::thread restore([&] {
        Sleep(600);
        service_.SetListening(true);
    });
    const Timeline t = TerminateDuring([] { return Call(Export::GetNum); }, [] { Sleep(300); });
    restore.join();
    EXPECT_EQ(t.call.result, RESULT_OK) << "the call waited for its pipe instance";
    EXPECT_GE(t.callEndMs, 600 - kLimitSlackMs);
}

} // namespace
} // namespace tslog::e2e
