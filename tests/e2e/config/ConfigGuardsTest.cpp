// What the configuration calls refuse before sending anything: every call before initialization
// and after the last terminate, identifiers out of range and null pointers; and a service that is
// down, which fails every call at once.
#include "ConfigSession.h"

#include <functional>

namespace tslog::e2e {
namespace {

struct GuardRow {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t expected;
};

// Every row must leave these alone.
int32_t g_value = kValueGuard;
uint32_t g_length = kLengthGuard;
wchar_t g_buffer[kLengthGuard];

void ResetOutputs()
{
    g_value = kValueGuard;
    g_length = kLengthGuard;
    for (wchar_t& c : g_buffer)
        c = kBufferGuard;
}

void ExpectOutputsUntouched(const char* what)
{
    EXPECT_EQ(g_value, kValueGuard) << what;
    EXPECT_EQ(g_length, kLengthGuard) << what;
    EXPECT_EQ(std::wstring(g_buffer, kLengthGuard), std::wstring(kLengthGuard, kBufferGuard)) << what;
}

// Runs the rows and checks that none of them opened a connection.
void RunRows(const std::vector<GuardRow>& rows, CStandInService& service)
{
    for (const GuardRow& row : rows) {
        ResetOutputs();
        EXPECT_EQ(row.call(), row.expected) << row.what;
        ExpectOutputsUntouched(row.what);
    }
    Sleep(50);  // a connection would be accepted by now
    EXPECT_EQ(service.ConnectionCount(), 0u) << "nothing may be sent";
}

// Whatever the identifier or value, except that the gets check their output pointer first.
const std::vector<GuardRow> kUninitializedRows = {
    {"SetNum id 0", [] { return TSLog_SetNumConfig(0, 1); }, RESULT_NOT_INITIALIZED},
    {"SetNum id 2", [] { return TSLog_SetNumConfig(2, 1); }, RESULT_NOT_INITIALIZED},
    {"SetNum id max", [] { return TSLog_SetNumConfig(0xFFFFFFFFu, 1); }, RESULT_NOT_INITIALIZED},
    {"SetString id 2", [] { return TSLog_SetStringConfig(2, L"x"); }, RESULT_NOT_INITIALIZED},
    {"SetString id 0", [] { return TSLog_SetStringConfig(0, L"x"); }, RESULT_NOT_INITIALIZED},
    {"SetString null value", [] { return TSLog_SetStringConfig(2, nullptr); }, RESULT_NOT_INITIALIZED},
    {"GetNum id 0", [] { return TSLog_GetNumConfig(0, &g_value); }, RESULT_NOT_INITIALIZED},
    {"GetNum id 4", [] { return TSLog_GetNumConfig(4, &g_value); }, RESULT_NOT_INITIALIZED},
    {"GetNum null value", [] { return TSLog_GetNumConfig(0, nullptr); }, RESULT_INVALID_PARAM},
    {"GetNum null value, id 4", [] { return TSLog_GetNumConfig(4, nullptr); }, RESULT_INVALID_PARAM},
    {"GetString id 2", [] { return TSLog_GetStringConfig(2, &g_length, g_buffer); }, RESULT_NOT_INITIALIZED},
    {"GetString id 4, null buffer", [] { return TSLog_GetStringConfig(4, &g_length, nullptr); }, RESULT_NOT_INITIALIZED},
    {"GetString null length", [] { return TSLog_GetStringConfig(2, nullptr, g_buffer); }, RESULT_INVALID_PARAM},
    {"GetString null length, id 9", [] { return TSLog_GetStringConfig(9, nullptr, nullptr); }, RESULT_INVALID_PARAM},
};

class ConfigGuards : public ConfigSession {
protected:
    ConfigGuards() { startInitialized_ = false; }
};

TEST_F(ConfigGuards, EveryCallBeforeInitializeAndAfterTheLastTerminateIsRefused)
{
    RunRows(kUninitializedRows, service_);
    Initialize();
    Initialize();
    Terminate();
    int32_t value = 0;
    EXPECT_EQ(TSLog_GetNumConfig(0, &value), RESULT_OK) << "a nested terminate leaves the library running";
    Terminate();
    service_.ClearReceived();
    RunRows(kUninitializedRows, service_);
}

TEST_F(ConfigGuards, IdentifiersOutOfRangeAndNullPointersAreRefusedWithoutConnecting)
{
    Initialize();
    const std::vector<GuardRow> rows = {
        {"SetNum id 2", [] { return TSLog_SetNumConfig(2, 1); }, RESULT_INVALID_PARAM},
        {"SetNum id 3", [] { return TSLog_SetNumConfig(3, 1); }, RESULT_INVALID_PARAM},
        {"SetNum id max", [] { return TSLog_SetNumConfig(0xFFFFFFFFu, 1); }, RESULT_INVALID_PARAM},
        {"SetString id 0", [] { return TSLog_SetStringConfig(0, L"x"); }, RESULT_INVALID_PARAM},
        {"SetString id 1", [] { return TSLog_SetStringConfig(1, L"x"); }, RESULT_INVALID_PARAM},
        {"SetString id 3", [] { return TSLog_SetStringConfig(3, L"x"); }, RESULT_INVALID_PARAM},
        {"SetString id max", [] { return TSLog_SetStringConfig(0xFFFFFFFFu, L"x"); }, RESULT_INVALID_PARAM},
        {"SetString null value", [] { return TSLog_SetStringConfig(2, nullptr); }, RESULT_INVALID_PARAM},
        {"GetNum id 4", [] { return TSLog_GetNumConfig(4, &g_value); }, RESULT_INVALID_PARAM},
        {"GetNum id max", [] { return TSLog_GetNumConfig(0xFFFFFFFFu, &g_value); }, RESULT_INVALID_PARAM},
        {"GetNum null value", [] { return TSLog_GetNumConfig(0, nullptr); }, RESULT_INVALID_PARAM},
        {"GetString id 4", [] { return TSLog_GetStringConfig(4, &g_length, g_buffer); }, RESULT_INVALID_PARAM},
        {"GetString id 2^31", [] { return TSLog_GetStringConfig(0x80000000u, &g_length, nullptr); }, RESULT_INVALID_PARAM},
        {"GetString null length", [] { return TSLog_GetStringConfig(2, nullptr, g_buffer); }, RESULT_INVALID_PARAM},
    };
    RunRows(rows, service_);
}

// The state event alone decides: no pipe wait, no retry.
TEST_F(ConfigGuards, AServiceThatIsDownFailsEveryCallAtOnce)
{
    Initialize();
    for (standin::ServiceState state : {standin::ServiceState::Down, standin::ServiceState::Absent}) {
        service_.SetState(state);
        for (Export e : kAllExports) {
            const Outcome o = Call(e);
            EXPECT_EQ(o.result, RESULT_CONNECT_FAILED) << NameOf(e);
            EXPECT_LT(o.ms, kPromptMs) << NameOf(e);
            ExpectOutputsUntouched(o, e);
        }
    }
    EXPECT_EQ(service_.ConnectionCount(), 0u);
}

} // namespace
} // namespace tslog::e2e
