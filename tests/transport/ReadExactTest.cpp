// ReadExact on the blocking request-mode handle: pieces assembled, the 3000 ms limit on a closed
// pipe, a silent service and a reply cut short, and never a partial count.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "CStandInService.h"
#include "TransportTestSupport.h"

namespace tslog {
namespace {

using standin::CStandInService;
using standin::Faults;
using test::Stopwatch;

// A request connection whose request the service has read (flush returned).
class RequestConnection {
public:
    RequestConnection()
    {
        const std::vector<uint8_t> request = test::GetRequest(0);
        ok_ = ConnectToService(ConnectMode::Request, connection_) == TransportStatus::Ok &&
              WriteAll(connection_.get(), request.data(), request.size()) == TransportStatus::Ok;
        FlushConnection(connection_.get());  // may fail once the service has disconnected
    }
    bool Ok() const { return ok_; }
    HANDLE Get() const { return connection_.get(); }

private:
    UniqueConnection connection_;
    bool ok_ = false;
};

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> list) { return list; }

TEST(ReadExact, AssemblesPiecesSentApart)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    Faults faults;
    faults.replyScript = {{0, Bytes({1, 2, 3, 4, 5})}, {100, Bytes({6, 7, 8, 9, 10, 11, 12})}};
    service.SetFaults(faults);
    RequestConnection connection;
    ASSERT_TRUE(connection.Ok());
    uint8_t buffer[13];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    Stopwatch watch;
    ASSERT_EQ(ReadExact(connection.Get(), buffer, 12), TransportStatus::Ok);
    EXPECT_GE(watch.Ms(), 80);
    EXPECT_LT(watch.Ms(), 2000);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(buffer[i], i + 1);
    EXPECT_EQ(buffer[12], 0xEE) << "read past the length";
}

TEST(ReadExact, ReadsAWholeReplyInTwoSteps)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    const std::vector<uint8_t> reply = test::Exchange(test::GetRequest(0));
    ASSERT_TRUE(service.WaitForRequests(1, 5000));
    ASSERT_EQ(reply.size(), 28u);
    EXPECT_EQ(reply, service.Requests()[0].reply);
}

TEST(ReadExact, ZeroLengthReturnsAtOnce)
{
    uint8_t byte;
    EXPECT_EQ(ReadExact(INVALID_HANDLE_VALUE, &byte, 0), TransportStatus::Ok);
}

// Each case gives -1 when the limit has passed, not earlier and not much later.
struct LimitCase {
    const char* name;
    Faults faults;
};

Faults ClosesWithoutReply()
{
    Faults f;
    f.requests = standin::RequestHandling::CloseWithoutReply;
    return f;
}

Faults StaysSilent()
{
    Faults f;
    f.requests = standin::RequestHandling::KeepOpenWithoutReply;
    return f;
}

Faults SendsFiveOfTwelve()
{
    Faults f;
    f.replyScript = {{0, Bytes({1, 2, 3, 4, 5})}};
    return f;
}

class ReadExactLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ReadExactLimit, TimesOutAfter3000ms)
{
    standin::StandInOptions options;
    options.replyLingerMs = 10000;  // the stand-in keeps the connection after a short reply
    CStandInService service(options);
    ASSERT_TRUE(service.Start());
    service.SetFaults(GetParam().faults);
    RequestConnection connection;
    ASSERT_TRUE(connection.Ok());
    ASSERT_TRUE(service.WaitForRequests(1, 5000));
    uint8_t buffer[12];
    Stopwatch watch;
    EXPECT_EQ(ReadExact(connection.Get(), buffer, sizeof buffer), TransportStatus::TimedOut);
    EXPECT_GE(watch.Ms(), 2950);
    EXPECT_LT(watch.Ms(), 6000);
}

INSTANTIATE_TEST_SUITE_P(ClosedPipe, ReadExactLimit, ::testing::Values(LimitCase{"closed", ClosesWithoutReply()}));
INSTANTIATE_TEST_SUITE_P(SilentService, ReadExactLimit, ::testing::Values(LimitCase{"silent", StaysSilent()}));
INSTANTIATE_TEST_SUITE_P(ShortReply, ReadExactLimit, ::testing::Values(LimitCase{"short", SendsFiveOfTwelve()}));

} // namespace
} // namespace tslog
