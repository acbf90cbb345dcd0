// What the stand-in's service commands and its by-hand start tell a developer, against Wine's
// real service control manager: nothing installed, options in any order, a second install, what
// stop and remove did, and the warning of a stand-in started by hand while the service is registered.
#include <gtest/gtest.h>

#include <string>

#include "CStandInService.h"
#include "StandInServiceCommands.h"

namespace tslog::test {
namespace {

using standin::CStandInService;

void ExpectSays(const CommandResult& result, DWORD exitCode, const std::string& text)
{
    EXPECT_EQ(result.exitCode, exitCode) << result.output;
    EXPECT_NE(result.output.find(text), std::string::npos) << "expected: " << text << "\ngot: " << result.output;
}

TEST(StandInCommands, StartAndStopSayNotInstalledWhenNothingIsRegistered)
{
    const CStandInServiceRegistration registration;  // removes any, and says so
    ExpectSays(RunStandIn(L"--service stop"), 4, "not installed: no service QUARVO_Tessara_Log_Service in this prefix\r\n");
    ExpectSays(RunStandIn(L"--service start"), 4,
               "not installed: no service QUARVO_Tessara_Log_Service in this prefix; --service install first\r\n");
    ExpectSays(RunStandIn(L"--service remove"), 0, "not installed: nothing to remove\r\n");
}

TEST(StandInCommands, InstallTakesItsOptionsInAnyOrderOnce)
{
    CStandInServiceRegistration registration;
    const std::wstring records = NewTempFile(L"svc");
    const CommandResult installed = RunStandIn(L"--instances 2 --service install --output \"" + records + L"\"");
    ExpectSays(installed, 0, " --service run --output ");
    EXPECT_NE(installed.output.find(" --instances 2\r\n"), std::string::npos) << installed.output;
    ExpectSays(RunStandIn(L"--service install"), 2, "already installed: --service remove first, then install again\r\n");
    EXPECT_NE(registration.Start(), 0u) << "the options written into the registration do not run";
    EXPECT_TRUE(registration.Stop());
    DeleteFileW(records.c_str());
}

// Each command says what it did, a stop or remove of a service already stopped included.
TEST(StandInCommands, StopAndRemoveSayWhatTheyDid)
{
    CStandInServiceRegistration registration;
    const std::wstring records = NewTempFile(L"svc");
    ASSERT_TRUE(registration.Install(records));
    ExpectSays(RunStandIn(L"--service stop"), 0, "not running: it was stopped already\r\n");
    ASSERT_NE(registration.Start(), 0u);
    ExpectSays(RunStandIn(L"--service stop"), 0, "stopped\r\n");
    ExpectSays(RunStandIn(L"--service remove"), 0, "removed\r\n");
    std::string problem;
    ASSERT_TRUE(WaitUntilTheManagerForgetsTheService(problem)) << problem;
    ASSERT_TRUE(registration.Install(records));
    ASSERT_NE(registration.Start(), 0u);
    ExpectSays(RunStandIn(L"--service remove"), 0, "stopped, then removed\r\n");
    DeleteFileW(records.c_str());
}

// The library writes only to the registered service's process, so a stand-in started by hand
// would get empty connections and nothing else: it says so before it starts serving.
TEST(StandInCommands, AStandInStartedByHandWarnsWhileTheServiceIsRegistered)
{
    CStandInServiceRegistration registration;
    const std::wstring records = NewTempFile(L"svc");
    ASSERT_TRUE(registration.Install(records));
    {
        CStandInService holder;  // holds the pipe, so that the one started by hand stops at once
        ASSERT_TRUE(holder.Start());
        const CommandResult byHand = RunStandIn(L"--quiet");
        ExpectSays(byHand, 2, "warning: QUARVO_Tessara_Log_Service is registered in this prefix (stopped): the library "
                              "writes only to that\r\nservice's process");
        ExpectSays(byHand, 2, "cannot start: the service pipe is served by another process already");
    }
    const DWORD processId = registration.Start();
    ASSERT_NE(processId, 0u);
    ExpectSays(RunStandIn(L"--quiet"), 2,
               "registered in this prefix (running as process " + std::to_string(processId) + ")");
    DeleteFileW(records.c_str());
}

} // namespace
} // namespace tslog::test
