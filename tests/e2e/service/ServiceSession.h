// What the service tests share: the stand-in registered as the log service (StandInServiceCommands.h),
// its records file, and one TSLog_Initialize that the test's end balances.
//
// Threads: the test's thread only.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "StandInServiceCommands.h"
#include "TessaraLog.h"
#include "support/TestTiming.h"

namespace tslog::test {

constexpr uint32_t kArrivalMs = 10000;
constexpr double kSlackMs = 1500;  // loose: Wine under a loaded machine

// The JSON lines of the records whose text starts with `prefix` and that came from this process.
inline size_t RecordsFromUs(const std::wstring& file, const std::string& prefix)
{
    const std::string pid = "\"pid\":" + std::to_string(GetCurrentProcessId()) + ",";
    std::istringstream lines(ReadWholeFile(file));
    size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find("\"text\":\"" + prefix) != std::string::npos && line.find(pid) != std::string::npos;
    return count;
}

inline void LogNumbered(const wchar_t* prefix, int first, int count)
{
    for (int i = first; i < first + count; ++i)
        TSLog_Log(L"IDENT", L"%s %03d password=hunter2", prefix, i);
}

class ServiceSession : public ::testing::Test {
protected:
    // The registration's constructor removed one that an earlier program left behind.
    void SetUp() override { ASSERT_TRUE(registration_.Problem().empty()) << registration_.Problem(); }

    void TearDown() override
    {
        if (initialized_)
            TSLog_Terminate();
        DeleteFileW(records_.c_str());
    }

    void Initialize()
    {
        ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
        initialized_ = true;
    }

    double TerminateMs()
    {
        const Stopwatch watch;
        EXPECT_EQ(TSLog_Terminate(), RESULT_OK);
        initialized_ = false;
        return watch.Ms();
    }

    bool Arrived(const std::string& prefix, size_t count)
    {
        return Eventually([&] { return RecordsFromUs(records_, prefix) >= count; },
                          std::chrono::milliseconds(kArrivalMs));
    }

    CStandInServiceRegistration registration_;  // removes a stale one first
    const std::wstring records_ = NewTempFile(L"svc");
    bool initialized_ = false;
};

} // namespace tslog::test
