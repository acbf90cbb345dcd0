// Arguments from an array of typed values, for the formatter's tests and its fuzzer. A request for
// a kind the next element does not hold, or past the end, yields zero or null and is remembered,
// so a test sees at once which argument type the formatter asked for and how many it took.
// Any thread; no lock: one instance per formatting call. Builds natively too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/format/ArgSource.h"

namespace tslog::format {

struct FormatArg {
    enum class Kind : uint8_t { Int, Int64, Pointer, Double, NarrowString, WideString, CountedString };

    static FormatArg Int(int32_t v) { FormatArg a(Kind::Int); a.int32 = v; return a; }
    static FormatArg Int64(int64_t v) { FormatArg a(Kind::Int64); a.int64 = v; return a; }
    static FormatArg Pointer(uintptr_t v) { FormatArg a(Kind::Pointer); a.pointer = v; return a; }
    static FormatArg Double(double v)
    {
        FormatArg a(Kind::Double);
        std::memcpy(&a.doubleBits, &v, sizeof v);
        return a;
    }
    static FormatArg DoubleBits(uint64_t v) { FormatArg a(Kind::Double); a.doubleBits = v; return a; }
    static FormatArg Narrow(const char* v) { FormatArg a(Kind::NarrowString); a.narrow = v; return a; }
    static FormatArg Wide(const char16_t* v) { FormatArg a(Kind::WideString); a.wide = v; return a; }
    static FormatArg Counted(const CountedString* v) { FormatArg a(Kind::CountedString); a.counted = v; return a; }

    Kind kind;
    union {
        int32_t int32;
        int64_t int64;
        uintptr_t pointer;
        uint64_t doubleBits;
        const char* narrow;
        const char16_t* wide;
        const CountedString* counted;
    };

private:
    explicit FormatArg(Kind k) : kind(k), int64(0) {}
};

class ArrayArgs final : public ArgSource {
public:
    ArrayArgs(const FormatArg* args, size_t count) : args_(args), count_(count) {}

    int32_t NextInt() override
    {
        const FormatArg* a = Take(FormatArg::Kind::Int);
        return a ? a->int32 : 0;
    }
    int64_t NextInt64() override
    {
        const FormatArg* a = Take(FormatArg::Kind::Int64);
        return a ? a->int64 : 0;
    }
    uintptr_t NextPointer() override
    {
        const FormatArg* a = Take(FormatArg::Kind::Pointer);
        return a ? a->pointer : 0;
    }
    uint64_t NextDoubleBits() override
    {
        const FormatArg* a = Take(FormatArg::Kind::Double);
        return a ? a->doubleBits : 0;
    }
    TextArg<char> NextNarrowString(size_t bound) override
    {
        const FormatArg* a = Take(FormatArg::Kind::NarrowString);
        return TextOf(a ? a->narrow : nullptr, bound);
    }
    TextArg<char16_t> NextWideString(size_t bound) override
    {
        const FormatArg* a = Take(FormatArg::Kind::WideString);
        return TextOf(a ? a->wide : nullptr, bound);
    }
    const CountedString* NextCountedString(bool) override
    {
        const FormatArg* a = Take(FormatArg::Kind::CountedString);
        return a ? a->counted : nullptr;
    }

    size_t Consumed() const { return next_; }  // requests made, including those past the end
    bool Mismatched() const { return mismatched_; }

private:

    const FormatArg* Take(FormatArg::Kind kind)
    {
        const size_t index = next_++;
        if (index >= count_ || args_[index].kind != kind) {
            mismatched_ = true;
            return nullptr;
        }
        return &args_[index];
    }

    const FormatArg* args_;
    size_t count_;
    size_t next_ = 0;
    bool mismatched_ = false;
};

} // namespace tslog::format
