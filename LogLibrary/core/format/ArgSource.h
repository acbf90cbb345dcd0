// Where the formatter takes its arguments from. Each call consumes the next argument as the
// named type; the formatter makes exactly one call per argument its format consumes, in order,
// and none for an argument it does not reach (a full buffer stops it). The same contract serves
// the call's capture of its arguments (ArgCapture.h), which reads them as the formatter would.
// Any thread; no lock: an argument source belongs to one formatting call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tslog::format {

// The record behind %Z and %wZ, laid out as the host lays it out: a 16-bit length in bytes, a
// 16-bit maximum length, then the characters' pointer at the next pointer-aligned offset.
struct CountedString {
    uint16_t length;
    uint16_t maximumLength;
    const void* buffer;
};
static_assert(offsetof(CountedString, buffer) == sizeof(void*),
              "the character pointer sits at the first pointer-aligned offset after the lengths");

template <class Unit>
struct TextArg {
    const Unit* units;           // null: a null pointer
    size_t length;               // units before the NUL, at most the bound asked for; 0 for null
    size_t readable = SIZE_MAX;  // units that may be read from `units`, when fewer than `length`
};

// The units before the NUL of `text`, at most `bound`; reads none past either.
template <class Unit>
size_t BoundedLength(const Unit* text, size_t bound)
{
    size_t n = 0;
    while (n < bound && text[n] != 0)
        ++n;
    return n;
}

// A string as a source that holds the caller's pointer hands it out: its length read up to `bound`.
template <class Unit>
TextArg<Unit> TextOf(const Unit* units, size_t bound)
{
    return {units, units != nullptr ? BoundedLength(units, bound) : 0};
}

class ArgSource {
public:
    virtual int32_t NextInt() = 0;     // int, and the char and short types promoted to it
    virtual int64_t NextInt64() = 0;   // long long, __int64
    virtual uintptr_t NextPointer() = 0;  // %p and %n: the value only, never dereferenced
    // A double's bits (float is promoted to double; long double is double). Bits, not a double:
    // on x86 returning a double goes through the x87 unit, which would quiet a signalling NaN.
    virtual uint64_t NextDoubleBits() = 0;
    // A NUL-terminated string: its units (null prints as "(null)") and how many come before its
    // NUL, counted no further than `bound`. The formatter reads no unit of it past that count.
    virtual TextArg<char> NextNarrowString(size_t bound) = 0;
    virtual TextArg<char16_t> NextWideString(size_t bound) = 0;
    // `wide`: the conversion reads the record's buffer as 16-bit units (%wZ), else as bytes; a source
    // whose record is of the other kind gives none.
    virtual const CountedString* NextCountedString(bool wide) = 0;
    // Units of the last counted string's buffer that may be read: all its length, unless the
    // source holds fewer (a copy of what the text can show).
    virtual size_t CountedReadable() { return SIZE_MAX; }

protected:
    ~ArgSource() = default;
};

} // namespace tslog::format
