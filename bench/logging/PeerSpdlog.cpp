#include "PeerLogger.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/version.h>

namespace bench::peer {
namespace {

// spdlog's null sink, counting: sink_it_ does nothing but count.
class CountingNullSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    std::atomic<uint64_t> received{0};

protected:
    void sink_it_(const spdlog::details::log_msg&) override { received.fetch_add(1, std::memory_order_relaxed); }
    void flush_() override {}
};

std::shared_ptr<CountingNullSink> g_sink;
std::shared_ptr<spdlog::details::thread_pool> g_pool;
std::shared_ptr<spdlog::async_logger> g_logger;
spdlog::async_logger* g_raw = nullptr;

} // namespace

bool Available() { return true; }

const char* Description()
{
#define PEER_STR2(x) #x
#define PEER_STR(x) PEER_STR2(x)
    return "spdlog " PEER_STR(SPDLOG_VER_MAJOR) "." PEER_STR(SPDLOG_VER_MINOR) "." PEER_STR(SPDLOG_VER_PATCH)
           " async logger (1 worker, overrun_oldest, counting null sink), header-only";
}

void Start(size_t queueItems)
{
    g_sink = std::make_shared<CountingNullSink>();
    g_pool = std::make_shared<spdlog::details::thread_pool>(queueItems, 1);
    g_logger = std::make_shared<spdlog::async_logger>("peer", g_sink, g_pool, spdlog::async_overflow_policy::overrun_oldest);
    g_raw = g_logger.get();
}

void LogOnce()
{
    g_raw->info("user {} id {}", "alice", 42);
}

void LogNumbersOnce()
{
    g_raw->info("Logging int: {}, int: {}, double: {:f}", 1234, -56, 3.14159);
}

uint64_t Finish(uint64_t& overrun)
{
    g_raw = nullptr;
    g_logger.reset();
    overrun = g_pool->overrun_counter();
    // The pool's destructor queues a stop behind the messages and joins its worker.
    g_pool.reset();
    const uint64_t received = g_sink->received.load();
    g_sink.reset();
    return received;
}

} // namespace bench::peer
