// A manual-reset, unnamed Windows event. Any thread may call any operation: the kernel object is
// the only state, so no lock is needed.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/UniqueHandle.h"

namespace tslog {

class CEvent {
public:
    // Creates the event non-signaled. A failed creation is not reported: the handle stays null,
    // Set and Reset then do nothing and Wait returns true at once.
    CEvent() noexcept;
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Signals the event, so that a waiter still holding its handle is released, then closes it.
    virtual ~CEvent();
    // on: SetEvent; off: ResetEvent.
    virtual void Set(bool on);
    virtual void Reset();
    // True unless the time limit passed (INFINITE for none): a failed wait also gives true.
    virtual bool Wait(uint32_t milliseconds);
    // Goes through Wait virtually, so a class that overrides Wait changes this with it.
    virtual bool IsSignaled(uint32_t milliseconds);
    virtual HANDLE GetHandle();

private:
    UniqueHandle handle_;
};

} // namespace tslog
