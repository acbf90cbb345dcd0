// ConnectToService and CloseConnection over the real pipe, served by the stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CStandInService.h"
#include "TransportTestSupport.h"

namespace tslog {
namespace {

using standin::CStandInService;
using standin::ServiceState;
using test::ScopedPipeApi;
using test::Stopwatch;

// What the last CreateFileW through the seam was asked, and how often it was called.
struct CreateFileCall {
    DWORD access, share, disposition, flags;
    LPSECURITY_ATTRIBUTES security;
    HANDLE templateFile;
};
CreateFileCall g_lastCreate;
std::atomic<int> g_creates{0};

HANDLE WINAPI RecordingCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags, HANDLE templateFile)
{
    g_lastCreate = {access, share, disposition, flags, security, templateFile};
    ++g_creates;
    return CreateFileW(name, access, share, security, disposition, flags, templateFile);
}

class ConnectToServiceTest : public ::testing::Test {
protected:
    ConnectToServiceTest() : seam_({&RecordingCreateFile, &WriteFile}) { g_creates = 0; }
    ScopedPipeApi seam_;
};

TEST_F(ConnectToServiceTest, ServiceDownLeavesTheHandleAsItWasAndOpensNothing)
{
    const HANDLE sentinel = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5A5A));
    for (ServiceState state : {ServiceState::Absent, ServiceState::Down}) {
        CStandInService service;
        ASSERT_TRUE(service.Start());
        service.SetState(state);
        HANDLE connection = sentinel;
        EXPECT_FALSE(ConnectToService(connection, true));
        EXPECT_EQ(connection, sentinel);
        EXPECT_EQ(g_creates.load(), 0);
        EXPECT_EQ(service.ConnectionCount(), 0u);
    }
}

struct ModeCase {
    bool logMode;
    DWORD access;
    DWORD nowait;
};

TEST_F(ConnectToServiceTest, EachModeOpensWithItsAccessStateAndIdentificationOnly)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    for (const ModeCase& c : {ModeCase{true, GENERIC_WRITE, PIPE_NOWAIT},
                              ModeCase{false, GENERIC_READ | GENERIC_WRITE, PIPE_WAIT}}) {
        SCOPED_TRACE(c.logMode ? "log mode" : "request mode");
        HANDLE connection = nullptr;
        ASSERT_TRUE(ConnectToService(connection, c.logMode));
        ASSERT_NE(connection, INVALID_HANDLE_VALUE);
        EXPECT_EQ(g_lastCreate.access, c.access);
        EXPECT_EQ(g_lastCreate.share, 0u);
        EXPECT_EQ(g_lastCreate.security, nullptr);
        EXPECT_EQ(g_lastCreate.disposition, static_cast<DWORD>(OPEN_EXISTING));
        EXPECT_EQ(g_lastCreate.flags, static_cast<DWORD>(SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION));
        EXPECT_EQ(g_lastCreate.templateFile, nullptr);

        DWORD state = 0xFFFF;
        ASSERT_TRUE(GetNamedPipeHandleStateW(connection, &state, nullptr, nullptr, nullptr, nullptr, 0));
        EXPECT_EQ(state & PIPE_NOWAIT, c.nowait);
        EXPECT_EQ(state & PIPE_READMODE_MESSAGE, 0u) << "byte read mode";
        if (c.logMode) {
            char byte;
            DWORD read = 0;
            EXPECT_FALSE(ReadFile(connection, &byte, 1, &read, nullptr)) << "a log connection is write-only";
        }
        CloseConnection(connection);
    }
}

TEST_F(ConnectToServiceTest, WithoutAnInstanceRetriesEvery100msUntilTheServiceIsDown)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(service.SetListening(false));
    HANDLE connection = nullptr;
    std::atomic<bool> done{false};
    bool connected = true;
    std::thread client([&] {
        connected = ConnectToService(connection, true);
        done = true;
    });
    Sleep(1000);
    const int attempts = g_creates.load();
    EXPECT_FALSE(done.load());
    service.SetState(ServiceState::Down);
    Stopwatch sinceDown;
    client.join();
    const long long giveUpMs = sinceDown.Ms();

    EXPECT_FALSE(connected);
    EXPECT_EQ(connection, INVALID_HANDLE_VALUE);
    EXPECT_GE(attempts, 3) << "about one open per 100 ms";
    EXPECT_LE(attempts, 12);
    EXPECT_LT(giveUpMs, 1000) << "about 200 ms expected once the event is signaled";
    CloseConnection(connection);
}

// A request's caller is a host thread holding the shared gate: it gives up after its limit. The
// worker's log mode keeps trying until its owner cancels it.
TEST_F(ConnectToServiceTest, WithoutAnInstanceARequestGivesUpAfter3000msAndLogModeKeepsTrying)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(service.SetListening(false));
    CCancellation cancel;
    HANDLE request = nullptr, log = nullptr;
    std::atomic<bool> logDone{false};
    bool requestConnected = true, logConnected = true;
    long long requestMs = 0;
    Stopwatch sinceStart;
    std::thread requester([&] {
        requestConnected = ConnectToService(request, false);
        requestMs = sinceStart.Ms();
    });
    std::thread logger([&] {
        logConnected = ConnectToService(log, true, &cancel);
        logDone = true;
    });
    requester.join();
    Sleep(500);
    EXPECT_FALSE(logDone.load()) << "log mode gave up on its own after " << sinceStart.Ms() << " ms";
    cancel.Cancel();
    logger.join();

    EXPECT_FALSE(requestConnected);
    EXPECT_EQ(request, INVALID_HANDLE_VALUE);
    EXPECT_GE(requestMs, static_cast<long long>(kRequestConnectLimitMs) - 100);
    EXPECT_LT(requestMs, static_cast<long long>(kRequestConnectLimitMs) + 1000);
    EXPECT_FALSE(logConnected);
    EXPECT_EQ(log, INVALID_HANDLE_VALUE);
}

TEST_F(ConnectToServiceTest, WaitsForABusyInstanceAndTakesItWhenFree)
{
    standin::StandInOptions options;
    options.instances = 1;
    CStandInService service(options);
    ASSERT_TRUE(service.Start());
    HANDLE first = nullptr;
    ASSERT_TRUE(ConnectToService(first, false));
    ASSERT_TRUE(service.WaitForConnections(1, 5000));

    HANDLE second = nullptr;
    std::atomic<bool> done{false};
    bool connected = false;
    std::thread client([&] {
        connected = ConnectToService(second, false);
        done = true;
    });
    Sleep(400);
    EXPECT_FALSE(done.load()) << "the only instance is taken";
    CloseConnection(first);
    client.join();
    EXPECT_TRUE(connected);
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    CloseConnection(second);
}

TEST_F(ConnectToServiceTest, CloseConnectionAfterAFailedConnectMakesNoSystemCall)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());

    // Failed at the first state test: the handle is still null.
    service.SetState(ServiceState::Down);
    HANDLE connection = nullptr;
    ASSERT_FALSE(ConnectToService(connection, true));
    ASSERT_EQ(connection, nullptr);
    SetLastError(0xC0FFEE);
    CloseConnection(connection);
    EXPECT_EQ(GetLastError(), 0xC0FFEEu) << "DisconnectNamedPipe or CloseHandle was called on null";

    // Failed inside the loop: the handle holds the invalid value.
    service.SetState(ServiceState::Up);
    ASSERT_TRUE(service.SetListening(false));
    std::thread down([&] {
        Sleep(250);
        service.SetState(ServiceState::Down);
    });
    ASSERT_FALSE(ConnectToService(connection, true));
    down.join();
    ASSERT_EQ(connection, INVALID_HANDLE_VALUE);
    SetLastError(0xC0FFEE);
    CloseConnection(connection);
    EXPECT_EQ(GetLastError(), 0xC0FFEEu) << "DisconnectNamedPipe was called on the invalid handle";
}

} // namespace
} // namespace tslog
