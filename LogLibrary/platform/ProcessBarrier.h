// The asymmetric barrier of a store-then-load handshake between a frequent side and a rare one:
// each side stores its own word, then reads the other's, and one of the two must see the other's
// store. The frequent side calls FastSideBarrier (a compiler barrier, ~0.5 ns, once the process
// barrier is ready); the rare side calls ProcessBarrier (tens of microseconds) between its store
// and its read.
//
// What ProcessBarrier guarantees: when it returns, every other thread of the process has been
// through a full barrier at some point after the call began: a store such a thread made before
// that point is visible to the caller's later reads, and a read it makes after that point sees
// the caller's earlier stores. So for a fast side (store A; compiler barrier; read B) and the rare
// side (store B; ProcessBarrier; read A): either the fast thread's barrier point falls before its
// read (the read sees B) or after its store (the rare read sees A).
//
// On what it relies: FlushProcessWriteBuffers, which on Windows interrupts every processor running
// one of the process's threads and is documented to flush their write queues; and, since under
// Wine that call returns at once and does nothing, a page of our own whose protection it lowers
// after writing it: the kernel then shoots down the page's translation on every processor that
// may hold it (those that run the process's address space), by an inter-processor interrupt that
// each of them serves with a serializing instruction, and waits for them all. A processor that
// runs none of the process's threads has been through a context switch since it did, which is a
// full barrier too.
//
// The page is reserved and committed by ReserveProcessBarrier (once per process, from any thread,
// however many call it at once; no heap), which every owner of a handshake calls before its fast
// side first runs (the call gate's and the queue's constructors). Until then, and for good if the
// page could not be had, FastSideBarrier is a full barrier (one locked instruction, ~4-5 ns) and
// ProcessBarrier gives what FlushProcessWriteBuffers gives plus a full barrier of its own. Should
// lowering the page's protection ever fail (it cannot, short of another party changing our page),
// FastSideBarrier turns to the full barrier for good from then on; the handshake at hand then has
// FlushProcessWriteBuffers only.
//
// Threads: any; ProcessBarrier calls are serialized among themselves by a lock of their own, taken
// after nothing else (callers may hold theirs). No Win32 error is left behind: the last error is kept.
#pragma once

#include <atomic>

#include "core/memory/FullBarrier.h"

namespace tslog {

namespace detail {
// Set once the page is ready, cleared for good should its protection fail to change.
extern std::atomic<bool> g_processBarrierReady;
} // namespace detail

// True when the page could be had (now or earlier): the fast side may then be a compiler barrier.
bool ReserveProcessBarrier() noexcept;

// The rare side, between its store and its read.
void ProcessBarrier() noexcept;

// The module's unload, once no fast or rare side can run any more: gives the page back, so that a
// DLL loaded and unloaded again and again keeps no page per load.
void FreeProcessBarrier() noexcept;

// The frequent side, between its store and its read.
inline void FastSideBarrier() noexcept
{
    if (detail::g_processBarrierReady.load(std::memory_order_relaxed))
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        core::FullBarrier();
}

} // namespace tslog
