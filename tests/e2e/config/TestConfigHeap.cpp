#include "TestConfigHeap.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include "config/ConfigHeap.h"

namespace testheap {
namespace {

std::mutex g_lock;
std::vector<Allocation> g_log;
std::set<void*> g_live;
int g_refuseNth = 0;
std::size_t g_refuseAbove = ~std::size_t{0};

} // namespace

std::vector<Allocation> Allocations()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_log;
}

std::size_t LiveBlocks()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_live.size();
}

void RefuseNth(int n)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_refuseNth = n;
}

void RefuseAbove(std::size_t bytes)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_refuseAbove = bytes;
}

void Reset()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_log.clear();
    g_refuseNth = 0;
    g_refuseAbove = ~std::size_t{0};
}

} // namespace testheap

namespace tslog {

void* AllocConfigBlock(std::size_t bytes) noexcept
{
    using namespace testheap;
    std::lock_guard<std::mutex> guard(g_lock);
    const bool refused = (g_refuseNth > 0 && --g_refuseNth == 0) || bytes > g_refuseAbove;
    void* block = refused ? nullptr : std::malloc(bytes);
    g_log.push_back({bytes, g_live.size(), block != nullptr});
    if (block)
        g_live.insert(block);
    return block;
}

void FreeConfigBlock(void* block) noexcept
{
    using namespace testheap;
    std::lock_guard<std::mutex> guard(g_lock);
    g_live.erase(block);
    std::free(block);
}

} // namespace tslog
