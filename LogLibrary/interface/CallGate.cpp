#include "interface/CallGate.h"

namespace tslog {
namespace {

constexpr DWORD kPollMs = 10;

} // namespace

// On a cache line of its own: the owner's writes take no line from another thread.
struct alignas(64) CCallGate::CSeat : core::CAdoptable<CSeat> {
    CSeat() noexcept = default;
    ~CSeat()
    {
        if (const HANDLE owner = thread.load(std::memory_order_relaxed))
            CloseHandle(owner);
    }
    CSeat(const CSeat&) = delete;
    CSeat& operator=(const CSeat&) = delete;

    // Shared entries the owner is inside: written by the owner, or, once the owner has ended, by
    // whoever takes the seat back.
    std::atomic<LONG> count{0};
    // The owner's thread (SYNCHRONIZE access), owned by the seat; null while the seat is free or
    // when no handle could be had. Stored by the binding thread, taken off under seatLock_.
    std::atomic<HANDLE> thread{nullptr};
};

CCallGate::CCallGate() noexcept : open_(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}

CCallGate::~CCallGate()
{
    if (!seatsLeft_)
        FreeSeats();
    else
        (void)open_.release();  // with the seats: nothing a call still inside may reach is destroyed
}

// Once per thread, on its first call: the handle is what tells later whether the thread has ended.
CCallGate::CSeat* CCallGate::BindSeat() noexcept
{
    CSeat* seat = seats_.Acquire();
    if (seat == nullptr)
        return nullptr;
    HANDLE owner = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &owner, SYNCHRONIZE, FALSE, 0))
        seat->thread.store(owner, std::memory_order_release);
    return seat;
}

void CCallGate::ReleaseSeat(CSeat* seat) noexcept
{
    HANDLE owner = nullptr;
    {
        CriticalSectionGuard guard(seatLock_);
        owner = seat->thread.exchange(nullptr, std::memory_order_acq_rel);
    }
    if (owner != nullptr)
        CloseHandle(owner);
    seat->count.store(0, std::memory_order_release);
    seats_.Release(seat);
}

CCallGate::CSeat* CCallGate::EnterShared() noexcept
{
    // The binding and its undoing are calls of their own: the look-up stays inline.
    CSeat* seat = slot_.Current([this] { return BindSeat(); }, [this](CSeat* bound) { ReleaseSeat(bound); });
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
    // either its wait sees this count, or this read sees its flag.
    for (;;) {
        seat->count.store(1, std::memory_order_seq_cst);
        if (exclusive_.load(std::memory_order_seq_cst) == 0)
            return seat;
        seat->count.store(0, std::memory_order_release);
        WaitWhileExclusive();
    }
}

void CCallGate::EnterWithoutSeat() noexcept
{
    for (;;) {
        withoutSeat_.fetch_add(1, std::memory_order_seq_cst);
        if (exclusive_.load(std::memory_order_seq_cst) == 0)
            return;
        withoutSeat_.fetch_sub(1, std::memory_order_release);
        WaitWhileExclusive();
    }
}

// No lock: a thread ended while it waits holds nothing, and one ended as it gets in holds only its
// own count, which is taken back.
void CCallGate::WaitWhileExclusive() noexcept
{
    const DWORD lastError = GetLastError();
    while (exclusive_.load(std::memory_order_acquire) != 0) {
        if (open_)
            WaitForSingleObject(open_.get(), INFINITE);
        else
            Sleep(1);
    }
    SetLastError(lastError);
}

void CCallGate::LeaveShared(CSeat* seat) noexcept
{
    // Release: what the call read under the gate comes before an exclusive holder's change.
    if (seat != nullptr)
        seat->count.store(seat->count.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    else
        withoutSeat_.fetch_sub(1, std::memory_order_release);
}

bool CCallGate::EnterExclusive(DWORD limitMs) noexcept
{
    lock_.Enter();  // held until LeaveExclusive
    // Closed before the flag goes up: a shared caller that sees the flag finds the event reset.
    if (open_)
        ResetEvent(open_.get());
    exclusive_.store(1, std::memory_order_seq_cst);
    return WaitForCalls(limitMs);
}

void CCallGate::LeaveExclusive() noexcept
{
    exclusive_.store(0, std::memory_order_seq_cst);
    if (open_)
        SetEvent(open_.get());
    lock_.Leave();
}

LONG CCallGate::InFlight() const noexcept
{
    LONG count = withoutSeat_.load(std::memory_order_seq_cst);
    seats_.ForEach([&](const CSeat& seat) { count += seat.count.load(std::memory_order_seq_cst); });
    return count;
}

bool CCallGate::WaitUntilIdle(DWORD limitMs) noexcept
{
    return WaitForCalls(limitMs);
}

bool CCallGate::WaitForCalls(DWORD limitMs) noexcept
{
    const DWORD start = GetTickCount();
    // The first look also takes back idle seats of threads ended without notice, so that they
    // can be adopted; after it only the seats that hold the wait up are looked at.
    for (bool insideOnly = false;; insideOnly = true) {
        ReclaimEndedSeats(insideOnly);
        if (InFlight() <= 0)
            return true;
        if (GetTickCount() - start >= limitMs)
            return false;
        Sleep(kPollMs);
    }
}

void CCallGate::ReclaimEndedSeats(bool insideOnly) noexcept
{
    CriticalSectionGuard guard(seatLock_);
    seats_.ForEach([&](CSeat& seat) {
        if (insideOnly && seat.count.load(std::memory_order_relaxed) == 0)
            return;
        const HANDLE owner = seat.thread.load(std::memory_order_acquire);
        if (owner == nullptr || WaitForSingleObject(owner, 0) != WAIT_OBJECT_0)
            return;
        // The thread has ended: nothing runs on it any more, inside a call or not.
        seat.thread.store(nullptr, std::memory_order_relaxed);
        CloseHandle(owner);
        seat.count.store(0, std::memory_order_release);
        seats_.Release(&seat);
    });
}

void CCallGate::ReleaseThreadSeat() noexcept
{
    // A thread that ends inside a call (ExitThread from an exception handler, say) never leaves
    // it: its count goes with the seat.
    if (CSeat* seat = slot_.Take())
        ReleaseSeat(seat);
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
