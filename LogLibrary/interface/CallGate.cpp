#include "interface/CallGate.h"

namespace tslog {

// On a cache line of its own: the owner's writes take no line from another thread.
struct alignas(64) CCallGate::CSeat : core::CAdoptable<CSeat> {
    std::atomic<LONG> count{0};  // shared entries the owner is inside; written by the owner only
};

CCallGate::~CCallGate()
{
    if (!seatsLeft_)
        FreeSeats();
}

CCallGate::CSeat* CCallGate::CurrentSeat() noexcept
{
    return slot_.Current([this] { return seats_.Acquire(); }, [this](CSeat* seat) { seats_.Release(seat); });
}

CCallGate::CSeat* CCallGate::EnterShared() noexcept
{
    CSeat* seat = CurrentSeat();
    if (seat == nullptr) {
        EnterWithoutSeat();
        return nullptr;
    }
    const LONG count = seat->count.load(std::memory_order_relaxed);
    if (count > 0) {
        // Already inside: an exclusive holder that raised its flag since waits for this thread.
        seat->count.store(count + 1, std::memory_order_relaxed);
        return seat;
    }
    // Both sequentially consistent, as the exclusive holder's flag and its reading of the seats:
    // either its wait sees this count, or this read sees its flag. The lock is left to the case
    // where start or stop runs.
    seat->count.store(1, std::memory_order_seq_cst);
    if (exclusive_.load(std::memory_order_seq_cst) == 0)
        return seat;
    seat->count.store(0, std::memory_order_release);
    CriticalSectionGuard guard(lock_);
    seat->count.store(1, std::memory_order_relaxed);  // the next exclusive holder takes the lock after this
    return seat;
}

void CCallGate::EnterWithoutSeat() noexcept
{
    withoutSeat_.fetch_add(1, std::memory_order_seq_cst);
    if (exclusive_.load(std::memory_order_seq_cst) == 0)
        return;
    withoutSeat_.fetch_sub(1, std::memory_order_release);
    CriticalSectionGuard guard(lock_);
    withoutSeat_.fetch_add(1, std::memory_order_relaxed);
}

void CCallGate::LeaveShared(CSeat* seat) noexcept
{
    // Release: what the call read under the gate comes before an exclusive holder's change.
    if (seat != nullptr)
        seat->count.store(seat->count.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    else
        withoutSeat_.fetch_sub(1, std::memory_order_release);
}

void CCallGate::EnterExclusive() noexcept
{
    lock_.Enter();  // held until LeaveExclusive: it stops new shared callers
    exclusive_.store(1, std::memory_order_seq_cst);
    while (InFlight() > 0)
        Sleep(10);
}

void CCallGate::LeaveExclusive() noexcept
{
    exclusive_.store(0, std::memory_order_seq_cst);
    lock_.Leave();
}

LONG CCallGate::InFlight() const noexcept
{
    LONG count = withoutSeat_.load(std::memory_order_seq_cst);
    seats_.ForEach([&](const CSeat& seat) { count += seat.count.load(std::memory_order_seq_cst); });
    return count;
}

bool CCallGate::WaitUntilIdle(DWORD limitMs) const noexcept
{
    const DWORD start = GetTickCount();
    while (InFlight() > 0) {
        if (GetTickCount() - start >= limitMs)
            return false;
        Sleep(10);
    }
    return true;
}

void CCallGate::ReleaseThreadSeat() noexcept
{
    CSeat* seat = slot_.Take();
    // A thread that ends inside a call keeps it counted, as one ended by TerminateThread does.
    if (seat != nullptr && seat->count.load(std::memory_order_relaxed) == 0)
        seats_.Release(seat);
}

void CCallGate::FreeSeats() noexcept
{
    seats_.FreeAll();
    // Freeing the slot clears it in every thread: none keeps a pointer to a freed seat.
    slot_.Free();
}

void CCallGate::LeaveSeatsToProcess() noexcept
{
    seatsLeft_ = true;
}

std::size_t CCallGate::SeatCount() const noexcept
{
    return seats_.Count();
}

} // namespace tslog
