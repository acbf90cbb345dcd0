// Replies that do not come, or come late: each part has 3000 ms of its own, and a call that waits
// in vain reports RESULT_NO_REPLY only once its limit has passed. The four calls run at once,
// each on its own connection, so each suite waits out its limits only once.
#include "ConfigSession.h"

#include <iterator>

namespace tslog::e2e {
namespace {

std::vector<Outcome> CallAllAtOnce()
{
    std::vector<Outcome> outcomes(std::size(kAllExports));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < outcomes.size(); ++i)
        threads.emplace_back([&outcomes, i] { outcomes[i] = Call(kAllExports[i]); });
    for (std::thread& thread : threads)
        thread.join();
    return outcomes;
}

void ExpectNoReplyAfter(double limitMs, const std::vector<Outcome>& outcomes)
{
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const Export e = kAllExports[i];
        EXPECT_EQ(outcomes[i].result, RESULT_NO_REPLY) << NameOf(e);
        EXPECT_GE(outcomes[i].ms, limitMs - kLimitSlackMs) << NameOf(e);
        EXPECT_LT(outcomes[i].ms, limitMs + kLateMs) << NameOf(e);
        ExpectOutputsUntouched(outcomes[i], e);
    }
}

// A read on a pipe the service has closed fails at once, again and again: the call keeps trying
// until its limit, not shorter.
using ConfigClosedWithoutReply = ConfigSession;
TEST_F(ConfigClosedWithoutReply, EveryCallReportsNoReplyAfterTheLimit)
{
    Faults faults;
    faults.requests = standin::RequestHandling::CloseWithoutReply;
    service_.SetFaults(faults);
    ExpectNoReplyAfter(kReplyLimitMs, CallAllAtOnce());
    EXPECT_EQ(service_.RequestCount(), 4u) << "every request arrived whole";
}

using ConfigSilentService = ConfigSession;
TEST_F(ConfigSilentService, EveryCallReportsNoReplyAfterTheLimit)
{
    Faults faults;
    faults.requests = standin::RequestHandling::KeepOpenWithoutReply;
    service_.SetFaults(faults);
    ExpectNoReplyAfter(kReplyLimitMs, CallAllAtOnce());
}

// Five bytes of the prefix, then nothing: a partial prefix is no prefix.
using ConfigPartialPrefix = ConfigSession;
TEST_F(ConfigPartialPrefix, EveryCallReportsNoReplyAfterTheLimit)
{
    std::vector<uint8_t> reply = Reply(28, 16, 0, Bytes({1, 0, 0, 0}));
    reply.resize(5);
    service_.SetFaults(Scripted(reply));
    ExpectNoReplyAfter(kReplyLimitMs, CallAllAtOnce());
}

// The body's limit starts when the prefix is in: a prefix at 1000 ms with no body after it ends
// the call at about 4000 ms; a prefix at 2000 ms and its body 2000 ms later (4000 ms in all, more
// than one limit) is a whole reply.
using ConfigReplyParts = ConfigSession;
TEST_F(ConfigReplyParts, BodyHasALimitOfItsOwnAfterThePrefix)
{
    const std::vector<uint8_t> reply = Reply(28, 16, 0, Bytes({7, 0, 0, 0}));
    const std::vector<uint8_t> prefix(reply.begin(), reply.begin() + 12), body(reply.begin() + 12, reply.end());

    service_.SetFaults(Scripted({ReplyChunk{1000, prefix}}));
    ExpectNoReplyAfter(1000 + kReplyLimitMs, CallAllAtOnce());

    service_.SetFaults(Scripted({ReplyChunk{2000, prefix}, ReplyChunk{2000, body}}));
    const Outcome o = Call(Export::GetNum);
    EXPECT_EQ(o.result, RESULT_OK);
    EXPECT_EQ(o.value, 7);
    EXPECT_GE(o.ms, 4000 - kLimitSlackMs);
}

// A service that accepts the connection but never reads: it gets 3000 ms to take the request
// (the flush waits for that), then the reply has its own 3000 ms. A request larger than the
// pipe's buffer blocks its write instead, within the same 3000 ms.
using ConfigUnreadRequest = ConfigSession;
TEST_F(ConfigUnreadRequest, ACallEndsAfterTheRequestsLimitAndTheReplysLimit)
{
    Faults faults;
    faults.neverRead = true;
    service_.SetFaults(faults);
    const std::wstring big(200 * 1024, L'x');
    Outcome small, large;
    std::thread smallCall([&] { small = Call(Export::GetNum); });
    std::thread largeCall([&] {
        Stopwatch watch;
        large.result = TSLog_SetStringConfig(2, big.c_str());
        large.ms = watch.Ms();
    });
    smallCall.join();
    largeCall.join();
    for (const Outcome* o : {&small, &large}) {
        EXPECT_EQ(o->result, RESULT_NO_REPLY);
        EXPECT_GE(o->ms, 2 * kReplyLimitMs - kLimitSlackMs);
        EXPECT_LT(o->ms, 2 * kReplyLimitMs + kLateMs);
    }
    EXPECT_EQ(small.value, kValueGuard);
}

} // namespace
} // namespace tslog::e2e
