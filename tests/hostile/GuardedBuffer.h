// An output buffer for an export, with guard zones before and after it, so that a write outside
// the capacity the caller stated shows. The buffer starts out filled with the guard pattern too,
// so a write inside it shows as well.
//
// Threads: one thread at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

namespace tslog::test {

template <class T>
class CGuardedBuffer {
public:
    static constexpr size_t kGuardElements = 64;

    explicit CGuardedBuffer(size_t capacity) : capacity_(capacity), storage_(capacity + 2 * kGuardElements)
    {
        std::memset(static_cast<void*>(storage_.data()), kPattern, storage_.size() * sizeof(T));
    }

    T* Data() { return storage_.data() + kGuardElements; }
    size_t Capacity() const { return capacity_; }

    bool GuardsIntact() const
    {
        for (size_t i = 0; i < kGuardElements; ++i) {
            if (!IsPattern(storage_[i]) || !IsPattern(storage_[kGuardElements + capacity_ + i]))
                return false;
        }
        return true;
    }

    // One past the last element written, 0 when none was.
    size_t Written() const
    {
        for (size_t n = capacity_; n > 0; --n) {
            if (!IsPattern(storage_[kGuardElements + n - 1]))
                return n;
        }
        return 0;
    }

    std::vector<T> Contents(size_t count) const
    {
        const T* at = storage_.data() + kGuardElements;
        return std::vector<T>(at, at + (count < capacity_ ? count : capacity_));
    }

private:
    static constexpr unsigned char kPattern = 0xA5;

    static bool IsPattern(const T& element)
    {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&element);
        for (size_t i = 0; i < sizeof(T); ++i) {
            if (bytes[i] != kPattern)
                return false;
        }
        return true;
    }

    size_t capacity_;
    std::vector<T> storage_;
};

} // namespace tslog::test
