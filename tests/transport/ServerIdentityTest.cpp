// The pipe server check and its remembered answer, over the real pipe with the stand-in serving it
// from this process, and the service control manager's answer scripted behind its seam. That seam
// is what counts the manager's queries; the real manager is met end to end in
// tests/e2e/service.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "CStandInService.h"
#include "TransportTestSupport.h"
#include "pipeline/CLogOutput.h"
#include "transport/ServerIdentity.h"

namespace tslog {
namespace {

using standin::CStandInService;
using standin::IncidentKind;

// The manager's scripted answers: the first `answers` in turn, the last one repeated.
std::vector<ServiceLookup> g_answers;
std::atomic<size_t> g_lookups{0};

ServiceLookup ScriptedLookup() noexcept
{
    const size_t n = g_lookups++;
    return g_answers[n < g_answers.size() ? n : g_answers.size() - 1];
}

class ScopedLookup {
public:
    explicit ScopedLookup(std::vector<ServiceLookup> answers) : saved_(g_lookUpLogService)
    {
        g_answers = std::move(answers);
        g_lookups = 0;
        ForgetServiceAnswer();
        g_lookUpLogService = &ScriptedLookup;
    }
    ~ScopedLookup()
    {
        g_lookUpLogService = saved_;
        ForgetServiceAnswer();
    }
    ScopedLookup(const ScopedLookup&) = delete;
    ScopedLookup& operator=(const ScopedLookup&) = delete;

private:
    LookUpLogServiceFn saved_;
};

const ServiceLookup kNotInstalled = {ServiceLookup::kNotInstalled, 0};
const ServiceLookup kStopped = {ServiceLookup::kInstalled, 0};
const ServiceLookup kUnknown = {ServiceLookup::kUnknown, 0};
ServiceLookup RunningAs(DWORD processId) { return {ServiceLookup::kInstalled, processId}; }
// The stand-in serves the pipe from this process.
ServiceLookup RunningHere() { return RunningAs(GetCurrentProcessId()); }
// Process ids are multiples of 4 on Windows: this one is no process's.
ServiceLookup RunningElsewhere() { return RunningAs(GetCurrentProcessId() + 1); }

// Opens `count` log-mode connections one after another; how many were kept.
int Connections(int count, ConnectMode mode = ConnectMode::Log)
{
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        UniqueConnection connection;
        const TransportStatus status = ConnectToService(mode, connection);
        if (status == TransportStatus::Ok) {
            ++kept;
        } else {
            EXPECT_EQ(status, TransportStatus::Failed) << "a refused server";
            EXPECT_FALSE(connection) << "a refused connection must be closed";
        }
    }
    return kept;
}

class ServerIdentity : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(service_.Start(&error)) << error;
    }

    void ExpectNothingReceived()
    {
        // Every refused connection reached the server and carried nothing.
        ASSERT_TRUE(service_.WaitForIncidents(service_.ConnectionCount(), 2000));
        EXPECT_EQ(service_.RecordCount(), 0u);
        EXPECT_EQ(service_.RequestCount(), 0u);
        for (const auto& incident : service_.Incidents()) {
            EXPECT_EQ(incident.kind, IncidentKind::EmptyConnection) << incident.detail;
            EXPECT_TRUE(incident.received.empty());
        }
    }

    CStandInService service_;
};

struct AnswerCase {
    const char* name;
    std::vector<ServiceLookup> answers;
    bool kept;       // every connection kept, or every one refused
    bool askedOnce;  // the manager asked once for the lot, or once per connection
};

TEST_F(ServerIdentity, TheManagersAnswerDecidesAndIsAskedOnlyWhenItMust)
{
    constexpr int kCount = 40;
    const AnswerCase cases[] = {
        {"running as the pipe's server", {RunningHere()}, true, true},
        {"not installed: anyone, as before", {kNotInstalled}, true, true},
        {"installed and stopped", {kStopped}, false, false},
        {"running in another process", {RunningElsewhere()}, false, false},
        {"the manager cannot be asked", {kUnknown}, false, false},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        service_.ClearReceived();
        ScopedLookup lookup(c.answers);
        EXPECT_EQ(Connections(kCount), c.kept ? kCount : 0);
        EXPECT_EQ(g_lookups.load(), c.askedOnce ? 1u : static_cast<size_t>(kCount));
        if (!c.kept)
            ExpectNothingReceived();
    }
}

TEST_F(ServerIdentity, AServerThatDiffersMakesTheManagerBeAskedOnceMore)
{
    // The service restarted: the remembered process is gone, the manager names the new one.
    ScopedLookup lookup({RunningElsewhere(), RunningHere()});
    EXPECT_EQ(Connections(1), 0);  // first answer: someone else's pipe
    EXPECT_EQ(Connections(10), 10);
    EXPECT_EQ(g_lookups.load(), 2u);
}

TEST_F(ServerIdentity, AnAnswerIsBelievedForItsLifetimeOnly)
{
    for (const ServiceLookup& first : {kNotInstalled, RunningHere()}) {
        ScopedLookup lookup({first, kStopped});
        EXPECT_EQ(Connections(5), 5);
        EXPECT_EQ(g_lookups.load(), 1u);
        Sleep(kAnswerLifetimeMs + 100);
        // Installed meanwhile (or the service stopped): the next connection learns it.
        service_.ClearReceived();
        EXPECT_EQ(Connections(2), 0);
        EXPECT_EQ(g_lookups.load(), 3u);
        ExpectNothingReceived();
    }
}

TEST_F(ServerIdentity, ARefusedRecordIsNotDeliveredAndARefusedRequestGetsNoReply)
{
    ScopedLookup lookup({kStopped, kStopped, kStopped, RunningHere()});
    const test::RecordParts record = test::MakeRecord(L"ID", L"password=hunter2");
    LogEntry entry;
    entry.header = std::malloc(record.header.size());
    entry.source = static_cast<wchar_t*>(std::calloc(7, sizeof(wchar_t)));
    entry.text = static_cast<wchar_t*>(std::calloc(32, sizeof(wchar_t)));
    ASSERT_TRUE(entry.header && entry.source && entry.text);
    std::memcpy(entry.header, record.header.data(), record.header.size());
    std::wcscpy(entry.source, L"ID");
    std::wcscpy(entry.text, L"password=hunter2");

    CLogOutput output;
    EXPECT_FALSE(output.SendLogEntry(entry)) << "refused: to be tried again";
    EXPECT_TRUE(test::Exchange(test::GetRequest(0)).empty());
    EXPECT_TRUE(test::Exchange(test::SetNumRequest(0, 5)).empty());
    ExpectNothingReceived();
    EXPECT_TRUE(output.SendLogEntry(entry)) << "the service now runs as the pipe's server";
    ASSERT_TRUE(service_.WaitForRecords(1, 5000));
    EXPECT_EQ(service_.Records()[0].text, L"password=hunter2");
    ReleaseLogEntry(entry);
}

} // namespace
} // namespace tslog

namespace tslog {
namespace {

// The real manager, asked from several threads at once as concurrent configuration calls do.
// Under Wine such queries now and then fail with ERROR_INVALID_HANDLE; a failure refuses the
// connection, so the lookup must ride one out rather than report the manager unreachable.
TEST(ServiceLookupTest, ConcurrentQueriesOfTheRealManagerAllAnswer)
{
    constexpr int kThreads = 4, kQueries = 300;
    std::atomic<int> unknown{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&unknown] {
            for (int i = 0; i < kQueries; ++i)
                unknown += LookUpLogService().outcome == ServiceLookup::kUnknown;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(unknown.load(), 0) << "of " << kThreads * kQueries << " queries";
}

} // namespace
} // namespace tslog
