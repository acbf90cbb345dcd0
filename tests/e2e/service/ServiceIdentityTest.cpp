// The check of the pipe server's process against the service control manager, end to end through
// the DLL: the stand-in registered as the log service under Wine's real manager receives records
// and answers settings; a process that owns the pipe and the state event while the registered
// service is stopped receives nothing; a restarted service (a new process) is trusted again; with
// nothing registered every server is served as before, until a registration appears.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CServerPipe.h"
#include "core/wire/ServiceProtocol.h"
#include "CStandInService.h"
#include "ServiceSession.h"
#include "transport/ServerIdentity.h"  // kAnswerLifetimeMs

namespace tslog::test {
namespace {

using standin::CStandInService;
using standin::IncidentKind;

// The squatter was reached, so the library did connect, and got no byte on any connection.
void ExpectNoByteReached(const CStandInService& squatter)
{
    EXPECT_GT(squatter.ConnectionCount(), 0u) << "the library never connected: the check was not what stopped it";
    EXPECT_EQ(squatter.RecordCount(), 0u);
    EXPECT_EQ(squatter.RequestCount(), 0u);
    for (const auto& incident : squatter.Incidents()) {
        EXPECT_EQ(incident.kind, IncidentKind::EmptyConnection) << incident.detail;
        EXPECT_TRUE(incident.received.empty());
    }
}

using InstalledService = ServiceSession;

TEST_F(InstalledService, RecordsAndSettingsFlowToTheRunningService)
{
    ASSERT_TRUE(registration_.Install(records_));
    ASSERT_NE(registration_.Start(), 0u);
    Initialize();

    LogNumbered(L"flow", 0, 20);
    EXPECT_TRUE(Arrived("flow ", 20)) << RecordsFromUs(records_, "flow ") << " of 20 arrived";
    EXPECT_EQ(TSLog_SetNumConfig(0, 4), RESULT_OK);
    int32_t level = -1;
    EXPECT_EQ(TSLog_GetNumConfig(0, &level), RESULT_OK);
    EXPECT_EQ(level, 4);
    wchar_t version[16] = {};
    uint32_t length = 16;
    EXPECT_EQ(TSLog_GetStringConfig(3, &length, version), RESULT_OK);
    EXPECT_STREQ(version, L"3.16.0.0");  // zero-filled beforehand
    EXPECT_LT(TerminateMs(), 2000 + kSlackMs);
}

TEST_F(InstalledService, DeliveryResumesWhenTheServiceComesBackAsANewProcess)
{
    ASSERT_TRUE(registration_.Install(records_));
    const DWORD first = registration_.Start();
    ASSERT_NE(first, 0u);
    Initialize();
    LogNumbered(L"before", 0, 5);
    ASSERT_TRUE(Arrived("before ", 5));

    ASSERT_TRUE(registration_.Stop());
    LogNumbered(L"between", 0, 5);  // queued: the service is down
    int32_t level = -1;
    EXPECT_EQ(TSLog_GetNumConfig(0, &level), RESULT_CONNECT_FAILED);
    Sleep(300);
    const DWORD second = registration_.Start();
    ASSERT_NE(second, 0u);
    ASSERT_NE(second, first) << "the restarted service kept its process id: nothing new to learn";

    LogNumbered(L"after", 0, 5);
    EXPECT_TRUE(Arrived("between ", 5)) << RecordsFromUs(records_, "between ") << " of 5 arrived";
    EXPECT_TRUE(Arrived("after ", 5)) << RecordsFromUs(records_, "after ") << " of 5 arrived";
    EXPECT_EQ(TSLog_GetNumConfig(0, &level), RESULT_OK);
    EXPECT_EQ(level, 2);  // the new process starts from the defaults
}

using SquattedPipe = ServiceSession;

TEST_F(SquattedPipe, AProcessServingThePipeOfTheStoppedServiceGetsNoByte)
{
    ASSERT_TRUE(registration_.Install(records_));  // installed, never started
    CStandInService squatter;                      // this process: pipe, state event, settings
    std::string error;
    ASSERT_TRUE(squatter.Start(&error)) << error;
    ASSERT_TRUE(squatter.Assign(0, L"5"));
    // The service cannot take the pipe from it, and says so instead of waiting out its limit.
    const Stopwatch start;
    EXPECT_EQ(registration_.Start(), 0u);
    EXPECT_LT(start.Ms(), 5000);
    Initialize();

    LogNumbered(L"squat", 0, 10);
    int32_t level = -1;
    const Stopwatch get;
    EXPECT_EQ(TSLog_GetNumConfig(0, &level), RESULT_CONNECT_FAILED);
    EXPECT_LT(get.Ms(), 1000 + kSlackMs);
    EXPECT_EQ(level, -1) << "the squatter's value reached the caller";
    EXPECT_EQ(TSLog_SetNumConfig(1, 7), RESULT_CONNECT_FAILED);
    wchar_t text[16];
    uint32_t length = 16;
    EXPECT_EQ(TSLog_GetStringConfig(2, &length, text), RESULT_CONNECT_FAILED);
    Sleep(1500);  // several delivery attempts, 500 ms apart

    // Records stay queued (refused, not delivered): the terminate drains its 5 s and discards them.
    const double terminateMs = TerminateMs();
    EXPECT_GT(terminateMs, 5000 - 200);
    EXPECT_LT(terminateMs, 5000 + 1000 + kSlackMs);
    ExpectNoByteReached(squatter);
    squatter.Stop();
}

// A squatter's instance beside the service's own: every connection is accepted, counted, and read
// until the client leaves, counting the bytes.
class CSquatterInstance {
public:
    CSquatterInstance() : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), pipe_(stop_.get()) {}
    ~CSquatterInstance() { Stop(); }

    bool Start()
    {
        if (!stop_ || !pipe_.Create(wire::kServicePipeName, false, 64 * 1024))
            return false;
        thread_ = std::thread([this] {
            while (pipe_.Accept() == standin::IoResult::Ok) {
                connections_.fetch_add(1);
                uint8_t buffer[512];
                uint32_t got = 0;
                while (pipe_.ReadSome(buffer, sizeof buffer, got, 30000) == standin::IoResult::Ok)
                    bytes_.fetch_add(got);
                pipe_.Disconnect();
            }
        });
        return true;
    }
    void Stop()
    {
        if (thread_.joinable()) {
            SetEvent(stop_.get());
            thread_.join();
        }
    }
    size_t Connections() const { return connections_.load(); }
    size_t Bytes() const { return bytes_.load(); }

private:
    UniqueHandle stop_;
    standin::CServerPipe pipe_;
    std::thread thread_;
    std::atomic<size_t> connections_{0};
    std::atomic<size_t> bytes_{0};
};

// The running service has one instance, so the connection the worker opens for the next record
// while the service reads the current one can only reach the squatter's: the server check
// refuses it, unwritten, and every record still reaches the service.
TEST_F(SquattedPipe, AConnectionOpenedAheadToASquattersInstanceGetsNoByte)
{
    ASSERT_TRUE(registration_.Install(records_, 1));
    ASSERT_NE(registration_.Start(), 0u);
    CSquatterInstance squatter;  // this process: another instance of the service's pipe
    ASSERT_TRUE(squatter.Start());
    Initialize();

    LogNumbered(L"ahead", 0, 10);
    EXPECT_TRUE(Eventually([&] { return RecordsFromUs(records_, "ahead ") >= 10; }, std::chrono::milliseconds(30000)))
        << RecordsFromUs(records_, "ahead ") << " of 10 arrived";
    EXPECT_LT(TerminateMs(), 2000 + kSlackMs);
    squatter.Stop();
    EXPECT_GT(squatter.Connections(), 0u) << "the squatter's instance was never reached";
    EXPECT_EQ(squatter.Bytes(), 0u);
}

using UninstalledService = ServiceSession;

TEST_F(UninstalledService, EveryServerIsServedAsBeforeUntilTheServiceIsInstalled)
{
    CStandInService standIn;  // nothing registered: this is the only service there is
    std::string error;
    ASSERT_TRUE(standIn.Start(&error)) << error;
    Initialize();
    TSLog_Log(L"DEV", L"to the stand-in");
    ASSERT_TRUE(standIn.WaitForRecords(1, kArrivalMs));
    int32_t level = -1;
    EXPECT_EQ(TSLog_GetNumConfig(0, &level), RESULT_OK);
    EXPECT_EQ(level, 2);

    // Installed now (and stopped): once the library's last answer has aged, the same server is
    // a squatter.
    ASSERT_TRUE(registration_.Install(records_));
    Sleep(kAnswerLifetimeMs + 200);
    standIn.ClearReceived();
    LogNumbered(L"late", 0, 3);
    EXPECT_EQ(TSLog_GetNumConfig(0, &level), RESULT_CONNECT_FAILED);
    Sleep(1200);
    ExpectNoByteReached(standIn);

    // Removed again: the queued records reach it after all.
    ASSERT_TRUE(registration_.Remove()) << registration_.Problem();
    EXPECT_TRUE(standIn.WaitForRecords(3, kArrivalMs));
    EXPECT_EQ(TSLog_GetNumConfig(0, &level), RESULT_OK);
    standIn.Stop();
}

} // namespace
} // namespace tslog::test
