// A full memory barrier (the store-load order a sequentially consistent fence gives) at the cost
// of one locked instruction. On x86 a locked read-modify-write of the stack top is a full barrier
// and far cheaper than mfence, which clang emits for std::atomic_thread_fence(seq_cst) on x64 and
// which every logging call would pay; GCC and MSVC already emit a locked instruction for the fence.
#pragma once

#include <atomic>

namespace tslog::core {

inline void FullBarrier() noexcept
{
#if defined(__GNUC__) && defined(__x86_64__)
    __asm__ __volatile__("lock orl $0, (%%rsp)" ::: "memory", "cc");
#elif defined(__GNUC__) && defined(__i386__)
    __asm__ __volatile__("lock orl $0, (%%esp)" ::: "memory", "cc");
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

} // namespace tslog::core
