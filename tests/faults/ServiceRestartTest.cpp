// The service killed in the middle of a stream of records and started again. The service is the
// console program in a child process, ended with TerminateProcess: that is what a crash looks like
// to the library (no orderly stop, no state event signaled, pipe instances torn down by the
// system while a delivery may be half written), which stopping the in-process fixture is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "ChildService.h"
#include "FaultTestSupport.h"

namespace tslog::faults {
namespace {

constexpr wchar_t kMarker[] = L"stream end";

// The numbers of the "stream NNNNN" records in a file of JSON lines, in the order written; -1
// stands for the marker. A line cut short by the kill is not counted.
std::vector<int> StreamNumbers(const std::wstring& file)
{
    std::vector<int> numbers;
    std::istringstream lines(ReadWholeFile(file));
    for (std::string line; std::getline(lines, line);) {
        const std::string key = "\"text\":\"";
        const size_t at = line.find(key);
        if (at == std::string::npos || line.find("\"}", at) == std::string::npos)
            continue;
        const std::string text = line.substr(at + key.size(), line.find('"', at + key.size()) - at - key.size());
        if (text == "stream end")
            numbers.push_back(-1);
        else if (text.rfind("stream ", 0) == 0)
            numbers.push_back(std::stoi(text.substr(7)));
    }
    return numbers;
}

// The length of the longest strictly increasing subsequence: what is left in order once the
// records that arrived out of place are taken out.
size_t LongestIncreasingRun(const std::vector<int>& numbers)
{
    std::vector<int> tails;  // tails[k]: the smallest last element of an increasing run of k + 1
    for (int n : numbers) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), n);
        if (at == tails.end())
            tails.push_back(n);
        else
            *at = n;
    }
    return tails.size();
}

template <class Done>
bool WaitUntil(Done done, uint32_t limitMs)
{
    for (Stopwatch watch; watch.Ms() < limitMs; Sleep(20)) {
        if (done())
            return true;
    }
    return false;
}

size_t Markers(const std::wstring& file)
{
    const std::vector<int> numbers = StreamNumbers(file);
    return static_cast<size_t>(std::count(numbers.begin(), numbers.end(), -1));
}

class ServiceRestart : public ::testing::Test {
protected:
    void TearDown() override
    {
        service_.Kill();
        for (const std::wstring* f : {&before_, &after_})
            DeleteFileW(f->c_str());
    }

    // Logs `count` records numbered on from the last, `pauseMs` apart; returns the longest call.
    double LogStream(int count, uint32_t pauseMs = 0)
    {
        double longest = 0;
        for (int i = 0; i < count; ++i) {
            const int n = next_++;
            longest = std::max(longest, TimeMs([n] { TSLog_Log(L"STREAM", L"stream %05d", n); }));
            if (pauseMs)
                Sleep(pauseMs);
        }
        return longest;
    }

    CChildService service_;
    const std::wstring before_ = NewTempFile(L"bef");
    const std::wstring after_ = NewTempFile(L"aft");
    int next_ = 0;
};

TEST_F(ServiceRestart, RecordsLoggedWhileTheServiceWasDeadArriveAfterItsRestart)
{
    ASSERT_TRUE(service_.Start(before_, L"--set 0=4"));
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);

    // A backlog, so that the kill finds the worker in the middle of delivering it.
    constexpr int kBacklog = 400;
    LogStream(kBacklog);
    ASSERT_TRUE(WaitUntil([&] { return StreamNumbers(before_).size() >= 20; }, kArrivalMs));
    service_.Kill();
    const Stopwatch dead;
    const std::vector<int> delivered = StreamNumbers(before_);
    ASSERT_LT(delivered.size(), static_cast<size_t>(kBacklog)) << "the kill came after the backlog: nothing was in flight";
    const int firstWhileDead = next_;

    // While it is dead: logging goes on without waiting, a configuration call fails at once.
    constexpr int kWhileDead = 150;
    EXPECT_LT(LogStream(kWhileDead, 2), 1000.0) << "a logging call waited for the dead service";
    int32_t level = -1;
    uint32_t result = 0;
    const double deadConfigMs = TimeMs([&] { result = TSLog_GetNumConfig(0, &level); });
    EXPECT_EQ(result, RESULT_CONNECT_FAILED);
    EXPECT_LT(deadConfigMs, 1000 + kSlackMs);
    Sleep(1000);  // the worker keeps trying the dead service meanwhile

    ASSERT_TRUE(service_.Start(after_, L"--set 0=4"));
    const double deadMs = dead.Ms();
    constexpr int kAfter = 100;
    LogStream(kAfter, 1);
    const double liveConfigMs = TimeMs([&] { result = TSLog_GetNumConfig(0, &level); });
    EXPECT_EQ(result, RESULT_OK);
    EXPECT_EQ(level, 4);
    EXPECT_LT(liveConfigMs, kConfigBoundMs);
    TSLog_Log(L"STREAM", L"%s", kMarker);
    EXPECT_TRUE(WaitUntil([&] { return Markers(after_) == 1; }, 60000)) << "the marker did not arrive after the restart";
    ExpectTerminateWithinBound("after the restart");

    // Every record arrives once, but for the one in flight at the kill: the last one the dead
    // service wrote (its delivery may have been retried) or the next (lost). Each attempt that
    // failed while the service was dead put its record back at the queue's tail, so that many
    // records may arrive after later ones; all the others keep their order.
    std::vector<int> all = StreamNumbers(before_);
    const std::vector<int> later = StreamNumbers(after_);
    all.insert(all.end(), later.begin(), later.end());
    ASSERT_FALSE(all.empty());
    ASSERT_EQ(all.back(), -1) << "the marker came last";
    all.pop_back();
    const int lastBefore = delivered.empty() ? -1 : delivered.back();
    std::map<int, int> seen;
    for (int n : all)
        ++seen[n];
    int lost = 0, extra = 0;
    for (int n = 0; n < next_; ++n) {
        const int count = seen.count(n) ? seen[n] : 0;
        if (n == lastBefore || n == lastBefore + 1) {
            lost += count == 0;
            extra += count > 1 ? count - 1 : 0;
        } else {
            EXPECT_EQ(count, 1) << "record " << n
                                << (n >= firstWhileDead && n < firstWhileDead + kWhileDead ? ", logged while the service was dead"
                                                                                          : "");
        }
    }
    const size_t failedAttempts = static_cast<size_t>(deadMs / 500) + 2;  // one per retry pause, and the one at the kill
    const size_t outOfPlace = all.size() - LongestIncreasingRun(all);
    EXPECT_LE(outOfPlace, failedAttempts) << "records out of order beyond those put back by failed attempts";
    std::printf("killed after %zu of %d backlog records, dead for %.0f ms; %d lost, %d sent twice, %zu out of place\n",
                delivered.size(), kBacklog, deadMs, lost, extra, outOfPlace);
    EXPECT_LE(lost + extra, 1) << "more than the record in flight was lost or repeated";

    // A fresh round trip with the restarted service.
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    TSLog_Log(L"STREAM", L"%s", kMarker);
    EXPECT_EQ(TSLog_GetNumConfig(0, &level), RESULT_OK);
    EXPECT_TRUE(WaitUntil([&] { return Markers(after_) == 2; }, kArrivalMs)) << "the second marker";
    ExpectTerminateWithinBound("the round trip after the restart");
}

} // namespace
} // namespace tslog::faults
