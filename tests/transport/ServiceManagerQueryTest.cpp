// Status queries of the real service control manager through the bounded query: each caller gets
// the answer for the service it asked about, also while callers asking about another service
// share the one query thread, and names the manager cannot hold are refused without asking.
#include "transport/ServiceManagerQuery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/wire/ServiceProtocol.h"

namespace tslog {
namespace {

// A service that every Windows, and every Wine prefix, has.
const wchar_t kSystemService[] = L"RpcSs";

TEST(ServiceManagerQuery, EachCallerGetsTheAnswerForItsOwnService)
{
    const ServiceQueryAnswer present = QueryServiceWithin(kSystemService, kManagerAnswerLimitMs);
    ASSERT_EQ(present.error, 0u);
    EXPECT_NE(present.status.dwCurrentState, 0u);
    ASSERT_EQ(QueryServiceWithin(wire::kLogServiceName, kManagerAnswerLimitMs).error,
              static_cast<uint32_t>(ERROR_SERVICE_DOES_NOT_EXIST))
        << "the log service is installed in this prefix";

    // Threads asking about the two services at once, so that callers find the other service's
    // query outstanding and must wait it out before asking their own.
    constexpr int kThreads = 6, kQueries = 40;
    std::atomic<int> wrong{0}, late{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kQueries; ++i) {
                const bool system = (t + i) % 2 == 0;
                const ServiceQueryAnswer answer =
                    QueryServiceWithin(system ? kSystemService : wire::kLogServiceName, 5000);
                if (answer.error == ERROR_TIMEOUT)
                    ++late;
                else if (answer.error != (system ? 0u : static_cast<uint32_t>(ERROR_SERVICE_DOES_NOT_EXIST)))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << kThreads * kQueries << " queries";
    EXPECT_EQ(late.load(), 0) << "of " << kThreads * kQueries << " queries";
}

TEST(ServiceManagerQuery, NamesTheManagerCannotHoldAreRefusedWithoutAsking)
{
    const std::wstring tooLong(257, L'x');
    const std::wstring longest(256, L'x');
    EXPECT_EQ(QueryServiceWithin(nullptr, 0).error, static_cast<uint32_t>(ERROR_INVALID_NAME));
    EXPECT_EQ(QueryServiceWithin(L"", 0).error, static_cast<uint32_t>(ERROR_INVALID_NAME));
    EXPECT_EQ(QueryServiceWithin(tooLong.c_str(), 0).error, static_cast<uint32_t>(ERROR_INVALID_NAME));
    // The longest name is asked about (and not found).
    const ServiceQueryAnswer longestAnswer = QueryServiceWithin(longest.c_str(), kManagerAnswerLimitMs);
    EXPECT_NE(longestAnswer.error, static_cast<uint32_t>(ERROR_INVALID_NAME));
    EXPECT_NE(longestAnswer.error, 0u);
}

} // namespace
} // namespace tslog
