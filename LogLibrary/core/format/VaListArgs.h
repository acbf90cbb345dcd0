// Arguments from a C variable argument list, as the logging exports receive them.
// Any thread; no lock: one instance per formatting call, on the caller's stack.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "core/format/ArgSource.h"

namespace tslog::format {

class VaListArgs final : public ArgSource {
public:
    // Works on its own copy, so the caller's list is left as it was and stays the caller's to
    // va_end (va_list is an array type on some ABIs and cannot simply be copied).
    explicit VaListArgs(va_list args) { va_copy(args_, args); }
    ~VaListArgs() { va_end(args_); }
    VaListArgs(const VaListArgs&) = delete;
    VaListArgs& operator=(const VaListArgs&) = delete;

    int32_t NextInt() override { return va_arg(args_, int); }
    int64_t NextInt64() override { return va_arg(args_, long long); }
    uintptr_t NextPointer() override { return reinterpret_cast<uintptr_t>(va_arg(args_, const void*)); }
    uint64_t NextDoubleBits() override
    {
#if defined(__i386__) || defined(_M_IX86)
        // An 8-byte stack slot: read as an integer, it never passes through the x87 unit.
        return va_arg(args_, unsigned long long);
#else
        const double value = va_arg(args_, double);
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
#endif
    }

    TextArg<char> NextNarrowString(size_t bound) override { return TextOf(va_arg(args_, const char*), bound); }
    // A wchar_t string on Windows, where wchar_t is 16 bits wide.
    TextArg<char16_t> NextWideString(size_t bound) override
    {
        return TextOf(static_cast<const char16_t*>(va_arg(args_, const void*)), bound);
    }
    const CountedString* NextCountedString(bool) override { return va_arg(args_, const CountedString*); }

private:

    va_list args_;
};

} // namespace tslog::format
