// Owns one thread that runs a CThreadUser's Run, plus an event of its own (the CEvent part) that
// Set(true) and the destructor signal and nothing waits on.
//
// Start, Wait and the destructor read and write the thread handle without a lock: one owner
// thread at a time calls them, never the thread this object runs (a call from that thread does
// not join itself: Wait returns false and the destructor skips the join). The owner makes Run
// return before destroying the object, since the destructor's join has no time limit.
#pragma once

#include "platform/CEvent.h"
#include "platform/CThreadUser.h"

namespace tslog {

// Exit code of a thread whose Run let an exception out; the exception goes no further.
constexpr uint32_t kThreadRunThrewExitCode = 0xFFFFFFFFu;

class CThread : public CEvent {
public:
    CThread() noexcept;

    // Signals the own event and joins the thread.
    ~CThread() override;
    // on: signals the own event. Off never resets it.
    void Set(bool on) override;
    // Waits for the thread to end; false at once when none was started.
    bool Wait(uint32_t milliseconds) override;
    // The thread's handle (null until started), not the event's.
    HANDLE GetHandle() override;

    // Starts `user->Run()` on a new thread through the C runtime (so its per-thread state is set
    // up). False, changing nothing, while the previous thread still runs; false too when the
    // thread cannot be started. A null user gives a thread that ends at once with exit code 0.
    bool Start(CThreadUser* user) noexcept;

private:
    bool IsOwnThread() const noexcept;

    UniqueHandle thread_;  // stays set after the thread ended, until Start or the destructor closes it
};

} // namespace tslog
