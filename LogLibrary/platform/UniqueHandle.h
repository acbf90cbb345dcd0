// One owner for every kind of system handle: it closes what it holds when it goes, and each kind
// is named once below with how it is closed and which value means "none". Header-only.
//
// Vocabulary: get() reads the handle, reset() closes it (and takes another), release() gives it
// up unclosed; bool conversion says whether a handle is held. After a close the owner holds the
// kind's "none" again. Moves hand the handle on; copies do not exist.
//
// Threads: an owner is used by one thread at a time, like the raw handle it stands for.
#pragma once

#include <windows.h>

namespace tslog {

// Policy: the kind's handle type, its "none", whether a value is a real handle, and its close.
// CreateEventW, CreateThread and OpenSCManagerW fail with null; CreateFileW and CreateNamedPipeW
// with INVALID_HANDLE_VALUE. A file-kind owner treats null as "none" too, so it never closes
// either value.
template <class Policy>
class UniqueAny {
public:
    using Handle = typename Policy::Handle;

    UniqueAny() noexcept : handle_(Policy::None()) {}
    explicit UniqueAny(Handle handle) noexcept : handle_(handle) {}
    ~UniqueAny() { Close(); }
    UniqueAny(UniqueAny&& other) noexcept : handle_(other.release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;

    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return Policy::IsHandle(handle_); }

    void reset(Handle handle = Policy::None()) noexcept
    {
        Close();
        handle_ = handle;
    }
    [[nodiscard]] Handle release() noexcept
    {
        const Handle handle = handle_;
        handle_ = Policy::None();
        return handle;
    }
    // Closes what is held and gives the slot to a call that writes a handle out.
    Handle* put() noexcept
    {
        reset();
        return &handle_;
    }

private:
    void Close() noexcept
    {
        if (Policy::IsHandle(handle_))
            Policy::Close(handle_);
        handle_ = Policy::None();
    }

    Handle handle_;
};

namespace handle_policy {

// null is "none": events, threads, processes, mutexes.
struct Kernel {
    using Handle = HANDLE;
    static Handle None() noexcept { return nullptr; }
    static bool IsHandle(Handle h) noexcept { return h != nullptr; }
    static void Close(Handle h) noexcept { CloseHandle(h); }
};

// INVALID_HANDLE_VALUE is "none" (null is not a handle either): files and pipes.
struct File {
    using Handle = HANDLE;
    static Handle None() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsHandle(Handle h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Handle h) noexcept { CloseHandle(h); }
};

// The service control manager's handles: null is "none".
struct Service {
    using Handle = SC_HANDLE;
    static Handle None() noexcept { return nullptr; }
    static bool IsHandle(Handle h) noexcept { return h != nullptr; }
    static void Close(Handle h) noexcept { CloseServiceHandle(h); }
};

} // namespace handle_policy

using UniqueHandle = UniqueAny<handle_policy::Kernel>;
using UniqueFile = UniqueAny<handle_policy::File>;
using UniqueServiceHandle = UniqueAny<handle_policy::Service>;

} // namespace tslog
