// Host programs that unload or exit without terminating, terminate from a DllMain, or load and
// unload the library a thousand times: each must end normally and in time. They run as child
// processes in this program's Wine prefix.
#include <gtest/gtest.h>

#include <cstdio>

#include "CStandInService.h"
#include "LifecycleTestSupport.h"

namespace {

using lifecycle::HostResult;
using lifecycle::RunHost;
using tslog::standin::CStandInService;
using tslog::standin::Faults;

void ExpectCleanEnd(const HostResult& host, const char* what)
{
    ASSERT_TRUE(host.started) << what;
    EXPECT_TRUE(host.ended) << what << " still running, killed";
    EXPECT_EQ(host.exitCode, 0u) << what << " exit code 0x" << std::hex << host.exitCode;
}

TEST(HostProcess, FreeLibraryWhileInitializedLeavesTheHostRunning)
{
    const HostResult host = RunHost(L"lifecycle_unload_host.exe", 30000);
    std::printf("unload host: %.0f ms\n", host.ms);
    ExpectCleanEnd(host, "unload host");
}

// The service is absent: the output has nothing to deliver, and no worker anyway.
TEST(HostProcess, FreeLibraryWithACallInsideDestroysNothingTheCallCanReach)
{
    const HostResult host = RunHost(L"lifecycle_held_call_host.exe", 30000);
    std::printf("held-call host: %.0f ms\n", host.ms);
    ExpectCleanEnd(host, "held-call host");
}

// Each cycle's records arrive, and the process keeps no TLS slot, handle or memory per cycle
// (the host checks those itself, against a DLL that does nothing cycled in the same run).
TEST(LoadUnloadCycles, LeaveTlsSlotsHandlesAndMemoryFlat)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    // About 25 s on either architecture on a quiet machine.
    const HostResult host = RunHost(L"lifecycle_cycles_host.exe", 400000);
    std::printf("cycles host: %.0f ms\n", host.ms);
    ExpectCleanEnd(host, "cycles host");
    // 60 warm-up and 1000 measured cycles, 10 records each.
    EXPECT_EQ(service.RecordCount(), 1060u * 10u) << "a record logged before its cycle's terminate was lost";
}

TEST(HostProcess, ExitWhileInitializedWithAStuckServiceIsPrompt)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    Faults faults;
    faults.neverRead = true;
    service.SetFaults(faults);
    const HostResult host = RunHost(L"lifecycle_exit_host.exe", 30000);
    std::printf("exit host: %.0f ms (it sleeps 500 ms itself); its worker %s\n", host.ms,
                service.ConnectionCount() > 0 ? "was stuck in a delivery" : "had nothing to deliver");
    ExpectCleanEnd(host, "exit host");
    // Waiting out the drain would take 5 s, a join on the stuck worker for ever.
    EXPECT_LT(host.ms, 4000);
    EXPECT_EQ(service.RecordCount(), 0u);
}

TEST(HostProcess, TerminateFromAHostsDllMainDoesNotHang)
{
    const HostResult host = RunHost(L"lifecycle_detach_host.exe", 30000);
    std::printf("detach host: %.0f ms\n", host.ms);
    ExpectCleanEnd(host, "detach host");
}

} // namespace
