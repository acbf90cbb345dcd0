// The signal that makes configuration calls give way to the last TSLog_Terminate: when it is
// raised, and what it does to a call in the connection loop and to one exchanging with a
// responsive service. Runs the library's lifecycle on a state and gate of its own.
#include "state/CTerminateSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "CStandInService.h"
#include "core/wire/WireMessages.h"
#include "interface/Lifecycle.h"
#include "transport/PipeTransport.h"

namespace tslog {
namespace {

using standin::CStandInService;
using standin::Faults;

double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

enum class Step { Announce, Withdraw, Settle };

struct Move {
    Step step;
    int32_t count;  // the count the step reads (Announce) or is given (Withdraw, Settle)
    bool raised;    // afterwards
};

TEST(TerminateSignal, RaisedExactlyWhileTheAnnouncedTerminatesWouldEndTheLibrary)
{
    const struct {
        const char* what;
        std::vector<Move> moves;
    } rows[] = {
        {"the last terminate", {{Step::Announce, 1, true}, {Step::Withdraw, 0, false}}},
        {"a nested terminate", {{Step::Announce, 2, false}, {Step::Withdraw, 1, false}}},
        {"terminate without initialize", {{Step::Announce, 0, false}, {Step::Withdraw, 0, false}}},
        {"two terminates for a count of 2",
         {{Step::Announce, 2, false}, {Step::Announce, 2, true}, {Step::Withdraw, 1, true}, {Step::Withdraw, 0, false}}},
        {"an initialize gets in first",
         {{Step::Announce, 1, true}, {Step::Settle, 2, false}, {Step::Withdraw, 1, false}}},
        {"a terminate changes the count while another announces",
         {{Step::Announce, 2, false}, {Step::Announce, 1, true}, {Step::Withdraw, 1, true}, {Step::Withdraw, 0, false}}},
    };
    for (const auto& row : rows) {
        CTerminateSignal signal;
        std::atomic<int32_t> count{0};
        for (size_t i = 0; i < row.moves.size(); ++i) {
            const Move& move = row.moves[i];
            count = move.count;
            if (move.step == Step::Announce)
                signal.Announce(count);
            else if (move.step == Step::Withdraw)
                signal.Withdraw(move.count);
            else
                signal.Settle(move.count);
            EXPECT_EQ(signal.IsRaised(), move.raised) << row.what << ", step " << i;
            EXPECT_EQ(signal.Signal().IsCancelled(), move.raised) << row.what << ", step " << i;
        }
    }
}

// A configuration call as the configuration exports make it: the shared gate for its whole run,
// the terminate signal watched by the connection loop only.
struct ConfigCall {
    bool connected = false;
    bool replied = false;
    double ms = 0;
};

ConfigCall RunConfigCall(LibraryState& state, CCallGate& gate)
{
    ConfigCall call;
    const auto start = std::chrono::steady_clock::now();
    SharedGuard guard(gate);
    UniqueConnection connection;
    call.connected =
        ConnectToService(ConnectMode::Request, connection, &state.terminating.Signal()) == TransportStatus::Ok;
    if (call.connected) {
        uint8_t request[wire::kGetRequestBytes];
        wire::EncodeGetRequest(0, request);
        WriteAll(connection.get(), request, sizeof request);
        FlushConnection(connection.get());
        uint8_t prefix[wire::kPrefixBytes];
        if (ReadExact(connection.get(), prefix, sizeof prefix) == TransportStatus::Ok) {
            std::vector<uint8_t> body(wire::ReplyTotalLength(prefix) - wire::kPrefixBytes);
            call.replied = ReadExact(connection.get(), body.data(), body.size()) == TransportStatus::Ok;
        }
    }
    connection.reset();
    call.ms = MsSince(start);
    return call;
}

TEST(ConfigCallAtTerminate, CallInTheConnectionLoopGivesUpWhenTheLastTerminateBegins)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(service.SetListening(false));  // up, but no pipe instance: the loop never ends
    LibraryState state;
    CCallGate gate;
    ASSERT_EQ(InitializeLibrary(state, gate), 0u);

    ConfigCall call;
    std::thread caller([&] { call = RunConfigCall(state, gate); });
    Sleep(400);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TerminateLibrary(state, gate), 0u);
    const double terminateMs = MsSince(start);
    caller.join();
    std::printf("terminate with a call in the connection loop: %.0f ms; the call gave up after %.0f ms\n",
                terminateMs, call.ms);
    EXPECT_FALSE(call.connected);
    EXPECT_LT(terminateMs, 1000) << "one pipe wait of 100 ms, then the idle worker's stop";
    EXPECT_EQ(state.initCount.load(), 0);
    EXPECT_FALSE(state.output);
    EXPECT_FALSE(state.terminating.IsRaised()) << "lowered for the next start";
}

TEST(ConfigCallAtTerminate, ExchangeWithAResponsiveServiceCompletesFirst)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    Faults faults;
    faults.replyDelayMs = 800;
    service.SetFaults(faults);
    LibraryState state;
    CCallGate gate;
    ASSERT_EQ(InitializeLibrary(state, gate), 0u);

    ConfigCall call;
    std::thread caller([&] { call = RunConfigCall(state, gate); });
    ASSERT_TRUE(service.WaitForConnections(1, 5000));
    Sleep(100);  // the request is in; the reply comes 800 ms after it
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TerminateLibrary(state, gate), 0u);
    const double terminateMs = MsSince(start);
    caller.join();
    EXPECT_TRUE(call.connected);
    EXPECT_TRUE(call.replied) << "the raised signal does not touch an exchange under way";
    EXPECT_GE(terminateMs, 500) << "the terminate waited for the call";
    EXPECT_EQ(state.initCount.load(), 0);
}

TEST(ConfigCallAtTerminate, NestedTerminateDoesNotDisturbCalls)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    LibraryState state;
    CCallGate gate;
    ASSERT_EQ(InitializeLibrary(state, gate), 0u);
    ASSERT_EQ(InitializeLibrary(state, gate), 0u);
    EXPECT_EQ(TerminateLibrary(state, gate), 0u);
    EXPECT_FALSE(state.terminating.IsRaised());
    EXPECT_TRUE(RunConfigCall(state, gate).replied);
    EXPECT_EQ(TerminateLibrary(state, gate), 0u);
}

TEST(LifecycleState, OutputThatCannotBeBuiltLeavesTheStateAsItWas)
{
    LibraryState state;
    CCallGate gate;
    const OutputFactory noMemory = [] { return std::unique_ptr<CLogOutput>(); };
    EXPECT_EQ(InitializeLibrary(state, gate, noMemory), 0x80000002u) << "RESULT_NOT_INITIALIZED";
    EXPECT_EQ(state.initCount.load(), 0);
    EXPECT_FALSE(state.output);
    EXPECT_EQ(gate.InFlight(), 0);
    // The gate was released: a shared call from another thread gets in, and the library starts
    // normally.
    std::thread([&] { SharedGuard guard(gate); }).join();
    EXPECT_EQ(InitializeLibrary(state, gate), 0u);
    EXPECT_EQ(state.initCount.load(), 1);
    EXPECT_TRUE(state.output);
    EXPECT_EQ(TerminateLibrary(state, gate), 0u);
}

// The output one test's initialize builds, which says whether it was destroyed.
std::atomic<int> g_outputsDestroyed{0};
CLogOutput* g_lastOutput = nullptr;

class CountedOutput : public CLogOutput {
public:
    ~CountedOutput() override { ++g_outputsDestroyed; }
};

std::unique_ptr<CLogOutput> MakeCountedOutput()
{
    auto output = std::make_unique<CountedOutput>();
    g_lastOutput = output.get();
    return output;
}

struct HeldCaller {
    CCallGate* gate;
    HANDLE inside;
};

DWORD WINAPI EnterAndStay(void* context)
{
    auto* caller = static_cast<HeldCaller*>(context);
    caller->gate->EnterShared();
    SetEvent(caller->inside);
    Sleep(INFINITE);
    return 0;
}

// The last terminate frees the output once no call is inside: after a call left, or once a
// thread ended inside is found ended. A live call still inside when the wait's 6 s are up may yet
// use the output: the terminate then returns, stopped, with the output left to the process.
TEST(LifecycleState, LastTerminateFreesTheOutputOnlyWhenNoLiveCallIsInside)
{
    enum class Caller { Leaves, TerminatedInside, StaysInside };
    const struct {
        const char* what;
        Caller caller;
        double minMs, maxMs;
        bool destroyed;
    } rows[] = {
        {"a call that leaves after 300 ms", Caller::Leaves, 250, 3000, true},
        {"a thread terminated inside a call", Caller::TerminatedInside, 0, 1500, true},
        {"a live call that stays inside", Caller::StaysInside, 5900, 8500, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        LibraryState state;
        CCallGate gate;
        ASSERT_EQ(InitializeLibrary(state, gate, &MakeCountedOutput), 0u);
        const int destroyedBefore = g_outputsDestroyed;
        std::atomic<bool> inside{false}, release{false};
        std::thread caller;
        if (row.caller == Caller::TerminatedInside) {
            HeldCaller held{&gate, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
            HANDLE thread = CreateThread(nullptr, 0, &EnterAndStay, &held, 0, nullptr);
            ASSERT_NE(thread, nullptr);
            ASSERT_EQ(WaitForSingleObject(held.inside, 10000), WAIT_OBJECT_0);
            TerminateThread(thread, 1);
            WaitForSingleObject(thread, 10000);
            CloseHandle(thread);
            CloseHandle(held.inside);
        } else {
            caller = std::thread([&] {
                SharedGuard guard(gate);
                inside = true;
                if (row.caller == Caller::Leaves)
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                else
                    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        CLogOutput* output = g_lastOutput;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(TerminateLibrary(state, gate), 0u);
        const double ms = MsSince(start);
        std::printf("%s: the last terminate took %.0f ms\n", row.what, ms);
        EXPECT_GE(ms, row.minMs);
        EXPECT_LT(ms, row.maxMs);
        EXPECT_EQ(state.initCount.load(), 0);
        EXPECT_FALSE(state.output);
        EXPECT_EQ(g_outputsDestroyed - destroyedBefore, row.destroyed ? 1 : 0);
        release = true;
        if (caller.joinable())
            caller.join();
        if (!row.destroyed)
            delete output;  // the call has left: the test may free what the library could not
    }
}

} // namespace
} // namespace tslog
