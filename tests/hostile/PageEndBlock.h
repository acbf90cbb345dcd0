// Read-only bytes placed so that they end exactly where an inaccessible page begins: reading one
// byte past them, or writing any of them, faults at once, so a read outside the caller's buffer
// or a write into an input shows as a crash, not as luck.
//
// Threads: one thread at a time.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>

namespace tslog::test {

class CPageEndBlock {
public:
    CPageEndBlock(const void* bytes, size_t count)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        const size_t page = info.dwPageSize;
        const size_t readable = (count + page - 1) / page * page + (count == 0 ? page : 0);
        base_ = static_cast<unsigned char*>(VirtualAlloc(nullptr, readable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (!base_)
            return;
        data_ = base_ + readable - count;
        std::memcpy(data_, bytes, count);
        DWORD old = 0;
        if (!VirtualProtect(base_, readable, PAGE_READONLY, &old) ||
            !VirtualProtect(base_ + readable, page, PAGE_NOACCESS, &old))
            data_ = nullptr;
    }
    ~CPageEndBlock()
    {
        if (base_)
            VirtualFree(base_, 0, MEM_RELEASE);
    }
    CPageEndBlock(const CPageEndBlock&) = delete;
    CPageEndBlock& operator=(const CPageEndBlock&) = delete;

    template <class T>
    const T* As() const { return reinterpret_cast<const T*>(data_); }
    bool Valid() const { return data_ != nullptr; }

private:
    unsigned char* base_ = nullptr;
    unsigned char* data_ = nullptr;
};

} // namespace tslog::test
