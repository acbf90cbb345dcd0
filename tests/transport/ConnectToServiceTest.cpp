// ConnectToService and the connection it hands back, over the real pipe, served by the stand-in.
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

TEST_F(ConnectToServiceTest, ServiceDownIsPeerGoneAndOpensNothing)
{
    for (ServiceState state : {ServiceState::Absent, ServiceState::Down}) {
        CStandInService service;
        ASSERT_TRUE(service.Start());
        service.SetState(state);
        UniqueConnection connection;
        EXPECT_EQ(ConnectToService(ConnectMode::Log, connection), TransportStatus::PeerGone);
        EXPECT_FALSE(connection);
        EXPECT_EQ(g_creates.load(), 0);
        EXPECT_EQ(service.ConnectionCount(), 0u);
    }
}

struct ModeCase {
    ConnectMode mode;
    DWORD access;
    DWORD nowait;
};

TEST_F(ConnectToServiceTest, EachModeOpensWithItsAccessStateAndIdentificationOnly)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    for (const ModeCase& c : {ModeCase{ConnectMode::Log, GENERIC_WRITE, PIPE_WAIT},
                              ModeCase{ConnectMode::Request, GENERIC_READ | GENERIC_WRITE, PIPE_WAIT}}) {
        SCOPED_TRACE(c.mode == ConnectMode::Log ? "log mode" : "request mode");
        UniqueConnection connection;
        ASSERT_EQ(ConnectToService(c.mode, connection), TransportStatus::Ok);
        ASSERT_TRUE(connection);
        EXPECT_EQ(g_lastCreate.access, c.access);
        EXPECT_EQ(g_lastCreate.share, 0u);
        EXPECT_EQ(g_lastCreate.security, nullptr);
        EXPECT_EQ(g_lastCreate.disposition, static_cast<DWORD>(OPEN_EXISTING));
        EXPECT_EQ(g_lastCreate.flags, static_cast<DWORD>(SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION));
        EXPECT_EQ(g_lastCreate.templateFile, nullptr);

        DWORD state = 0xFFFF;
        ASSERT_TRUE(GetNamedPipeHandleStateW(connection.get(), &state, nullptr, nullptr, nullptr, nullptr, 0));
        EXPECT_EQ(state & PIPE_NOWAIT, c.nowait);
        EXPECT_EQ(state & PIPE_READMODE_MESSAGE, 0u) << "byte read mode";
        if (c.mode == ConnectMode::Log) {
            char byte;
            DWORD read = 0;
            EXPECT_FALSE(ReadFile(connection.get(), &byte, 1, &read, nullptr)) << "a log connection is write-only";
        }
        connection.reset();
    }
}

TEST_F(ConnectToServiceTest, WithoutAnInstanceRetriesEvery100msUntilTheServiceIsDown)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(service.SetListening(false));
    UniqueConnection connection;
    std::atomic<bool> done{false};
    TransportStatus connected = TransportStatus::Ok;
    std::thread client([&] {
        connected = ConnectToService(ConnectMode::Log, connection);
        done = true;
    });
    Sleep(1000);
    const int attempts = g_creates.load();
    EXPECT_FALSE(done.load());
    service.SetState(ServiceState::Down);
    Stopwatch sinceDown;
    client.join();
    const long long giveUpMs = sinceDown.Ms();

    EXPECT_EQ(connected, TransportStatus::PeerGone);
    EXPECT_FALSE(connection);
    EXPECT_GE(attempts, 3) << "about one open per 100 ms";
    EXPECT_LE(attempts, 12);
    EXPECT_LT(giveUpMs, 1000) << "about 200 ms expected once the event is signaled";
}

// A request's caller is a host thread holding the shared gate: it gives up after its limit. The
// worker's log mode keeps trying until its owner cancels it.
TEST_F(ConnectToServiceTest, WithoutAnInstanceARequestGivesUpAfter3000msAndLogModeKeepsTrying)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(service.SetListening(false));
    CCancellation cancel;
    UniqueConnection request, log;
    std::atomic<bool> logDone{false};
    TransportStatus requestConnected = TransportStatus::Ok, logConnected = TransportStatus::Ok;
    long long requestMs = 0;
    Stopwatch sinceStart;
    std::thread requester([&] {
        requestConnected = ConnectToService(ConnectMode::Request, request);
        requestMs = sinceStart.Ms();
    });
    std::thread logger([&] {
        logConnected = ConnectToService(ConnectMode::Log, log, &cancel);
        logDone = true;
    });
    requester.join();
    Sleep(500);
    EXPECT_FALSE(logDone.load()) << "log mode gave up on its own after " << sinceStart.Ms() << " ms";
    cancel.Cancel();
    logger.join();

    EXPECT_EQ(requestConnected, TransportStatus::TimedOut);
    EXPECT_FALSE(request);
    EXPECT_GE(requestMs, static_cast<long long>(kRequestConnectLimitMs) - 100);
    EXPECT_LT(requestMs, static_cast<long long>(kRequestConnectLimitMs) + 1000);
    EXPECT_EQ(logConnected, TransportStatus::Cancelled);
    EXPECT_FALSE(log);
}

TEST_F(ConnectToServiceTest, WaitsForABusyInstanceAndTakesItWhenFree)
{
    standin::StandInOptions options;
    options.instances = 1;
    CStandInService service(options);
    ASSERT_TRUE(service.Start());
    UniqueConnection first;
    ASSERT_EQ(ConnectToService(ConnectMode::Request, first), TransportStatus::Ok);
    ASSERT_TRUE(service.WaitForConnections(1, 5000));

    UniqueConnection second;
    std::atomic<bool> done{false};
    TransportStatus connected = TransportStatus::Failed;
    std::thread client([&] {
        connected = ConnectToService(ConnectMode::Request, second);
        done = true;
    });
    Sleep(400);
    EXPECT_FALSE(done.load()) << "the only instance is taken";
    first.reset();
    client.join();
    EXPECT_EQ(connected, TransportStatus::Ok);
    EXPECT_TRUE(second);
}

TEST_F(ConnectToServiceTest, TheOwnerOfAFailedConnectMakesNoSystemCall)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());

    // Failed at the first state test, before any open.
    service.SetState(ServiceState::Down);
    UniqueConnection connection;
    ASSERT_NE(ConnectToService(ConnectMode::Log, connection), TransportStatus::Ok);
    ASSERT_FALSE(connection);
    SetLastError(0xC0FFEE);
    connection.reset();
    EXPECT_EQ(GetLastError(), 0xC0FFEEu) << "DisconnectNamedPipe or CloseHandle was called on null";

    // Failed inside the loop, after failed opens: the owner holds the invalid value.
    service.SetState(ServiceState::Up);
    ASSERT_TRUE(service.SetListening(false));
    std::thread down([&] {
        Sleep(250);
        service.SetState(ServiceState::Down);
    });
    const TransportStatus status = ConnectToService(ConnectMode::Log, connection);
    down.join();
    ASSERT_EQ(status, TransportStatus::PeerGone);
    ASSERT_EQ(connection.get(), INVALID_HANDLE_VALUE);
    SetLastError(0xC0FFEE);
    connection.reset();
    EXPECT_EQ(GetLastError(), 0xC0FFEEu) << "DisconnectNamedPipe was called on the invalid handle";
}

} // namespace
} // namespace tslog
