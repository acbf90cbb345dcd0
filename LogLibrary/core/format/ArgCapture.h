// The logging call's capture: what formatting its text will need, copied so that the text can be
// formatted later, on another thread, byte for byte as the call would have formatted it.
//
// One pass over the format copies its units and takes every argument its conversions take, by
// the type the formatter would ask for (FormatParse.h is the grammar both read), with the `*`
// widths and precisions, and copies the units of each string as far as the formatter could read
// them (its precision, its NUL, and no further than the widest of its field's width and the room
// the text can have left; the length up to there is kept to size the padding, and no more than
// `textUnits` of its units are copied). The caller may then free or
// change everything it passed. Nothing is formatted and nothing is dereferenced but the format,
// the strings and the counted-string records, which the formatter would read too: a bad pointer
// faults here, in the caller's thread.
//
// The capture stops where the text is full for certain: it keeps a lower bound of the units the
// formatter has written (each literal unit, at least the width of each field); once that reaches
// `textUnits` the formatter takes no more arguments, and reads no more of the format; inside a
// literal that overfills the text the pass stops where the text is full. So the copy of the format
// is bounded by the text, however long the format. It may take arguments the formatter would not
// reach (the bound is low), never fewer.
//
// The capture fills the block it is given from both ends:
//   u32 format units copied, the top bit set when each unit is copied as one byte (all below 0x100)
//   u32 argument bytes
//   u32 the capture's bytes: the whole block, so that a capture cut short or run on is refused
//   the format's units up to where the pass stopped, and a NUL unit
//   ... (unused) ...
//   the arguments, from the block's end down, in the order they are taken: int 4 bytes, long long
//   and double bits 8, pointer its own size, a string a u32 length (~0: null), a u32 count of the
//   units copied and those units, a counted string a tag byte (0 null record, 1 null buffer, 2
//   bytes, 3 16-bit units), its u16 length, a u16 count of the units copied and those units; 16-bit
//   units at even addresses. Native byte order. A string's units are copied only as far as the room
//   the text can have left, and that room shrinks by each field's units: all a call's strings
//   together take no more than the text's units.
// The block must lie at an even address and stay where it is until it is formatted.
//
// Any thread; no lock, no heap. Builds natively as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
#define TSLOG_CAPTURE_SSE2 1
#endif

#include "core/format/ArgSource.h"
#include "core/format/ConversionSpec.h"
#include "core/format/FormatParse.h"

namespace tslog::format {

constexpr uint32_t kCaptureNarrowFormat = 0x80000000u;
constexpr size_t kCaptureHeadBytes = 12;
constexpr uint32_t kCapturedNull = ~uint32_t{0};
enum : uint8_t { kCountedNullRecord = 0, kCountedNullBuffer = 1, kCountedNarrow = 2, kCountedWide = 3 };

namespace capture {

inline size_t Saturated(size_t a, size_t b) { return a + b < a ? SIZE_MAX : a + b; }

#if defined(TSLOG_CAPTURE_SSE2) && (defined(__clang__) || defined(__GNUC__))
#define TSLOG_WHOLE_GROUPS __attribute__((no_sanitize_address))
#elif defined(TSLOG_CAPTURE_SSE2) && defined(_MSC_VER) && defined(__SANITIZE_ADDRESS__)
#define TSLOG_WHOLE_GROUPS __declspec(no_sanitize_address)
#else
#define TSLOG_WHOLE_GROUPS
#endif

// The first unit at or after `f` that is a NUL or a %, looked for among the first `limit` units
// (f + limit when none is there, limit at least 1). Eight units at a time where it can: whole
// aligned 16-byte groups, which never reach into a page the format does not reach (they may read
// units after its NUL in the same group, which decide nothing; the address sanitizer is told).
TSLOG_WHOLE_GROUPS inline const char16_t* LiteralEnd(const char16_t* f, size_t limit)
{
#if defined(TSLOG_CAPTURE_SSE2)
    const uintptr_t address = reinterpret_cast<uintptr_t>(f);
    if ((address & 1) == 0) {
        const uintptr_t skip = address & 15;
        const char* group = reinterpret_cast<const char*>(f) - skip;
        const __m128i zero = _mm_setzero_si128();
        const __m128i percent = _mm_set1_epi16(u'%');
        __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(group));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, zero), _mm_cmpeq_epi16(v, percent))));
        mask &= ~0u << skip;
        // Groups after the first while fewer than `limit` units lie before them.
        size_t looked = (16 - skip) / 2;
        while (mask == 0) {
            if (looked >= limit)
                return f + limit;
            looked += 8;
            group += 16;
            v = _mm_load_si128(reinterpret_cast<const __m128i*>(group));
            mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, zero), _mm_cmpeq_epi16(v, percent))));
        }
#if defined(_MSC_VER) && !defined(__clang__)
        unsigned long first;
        _BitScanForward(&first, mask);
#else
        const unsigned first = static_cast<unsigned>(__builtin_ctz(mask));
#endif
        const char16_t* end = reinterpret_cast<const char16_t*>(group + first);
        return static_cast<size_t>(end - f) < limit ? end : f + limit;
    }
#endif
    const char16_t* end = f;
    while (static_cast<size_t>(end - f) < limit && *end != 0 && *end != u'%')
        ++end;
    return end;
}

// A copy of the few bytes most strings and literals are, in two overlapping moves of a fixed size
// (a library call would cost more than the copy).
inline void CopyBytes(void* to, const void* from, size_t bytes)
{
    unsigned char* t = static_cast<unsigned char*>(to);
    const unsigned char* f = static_cast<const unsigned char*>(from);
    uint64_t a, b;
    if (bytes >= 8 && bytes <= 16) {
        std::memcpy(&a, f, 8);
        std::memcpy(&b, f + bytes - 8, 8);
        std::memcpy(t, &a, 8);
        std::memcpy(t + bytes - 8, &b, 8);
    } else if (bytes >= 4 && bytes < 8) {
        uint32_t c, d;
        std::memcpy(&c, f, 4);
        std::memcpy(&d, f + bytes - 4, 4);
        std::memcpy(t, &c, 4);
        std::memcpy(t + bytes - 4, &d, 4);
    } else if (bytes < 4) {
        for (size_t i = 0; i < bytes; ++i)
            t[i] = f[i];
    } else {
        std::memcpy(t, f, bytes);
    }
}

// Copies `n` units as bytes (each unit's low byte) and returns the units or'ed together, so the
// caller tells whether every unit fitted. Eight units a move where it can.
inline unsigned Narrowed(uint8_t* to, const char16_t* from, size_t n)
{
    size_t i = 0;
    unsigned high = 0;
#if defined(TSLOG_CAPTURE_SSE2)
    if (n >= 8) {
        __m128i any = _mm_setzero_si128();
        const __m128i low = _mm_set1_epi16(0xFF);
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
            any = _mm_or_si128(any, v);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(_mm_and_si128(v, low), v));
        }
        // A unit above 0xFF leaves a bit of its high byte in `any`.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_srli_epi16(any, 8), _mm_setzero_si128())) != 0xFFFF)
            high = 0x100;
    }
#endif
    for (; i < n; ++i) {
        high |= from[i];
        to[i] = static_cast<uint8_t>(from[i]);
    }
    return high;
}

// A type that needs no flag, width, precision or size to be read as the formatter reads it.
inline bool IsPlainType(char16_t c)
{
    switch (c) {
    case u'd':
    case u'i':
    case u'u':
    case u'x':
    case u'X':
    case u'p':
    case u's':
    case u'S':
    case u'c':
    case u'f':
        return true;
    default:
        return false;
    }
}

// What the grammar's `*` width and precision take.
template <class Take>
struct IntSource {
    Take& take;
    int32_t NextInt() { return take(); }
};

// One pass: the format's copy from the block's front up (bytes, or with kWide 16-bit units), the
// arguments from its back down. What does not fit is counted, not written, so a pass that
// overflows still tells the size the next one needs. All its state is local: a byte stored into
// the block cannot make the compiler reload it.
// Returns 0 when done; otherwise the bytes a block must hold for the next pass (`overflowed`: a
// unit of the format did not fit a byte, so that pass copies 16 bits a unit).
template <bool kWide, class Source>
size_t CapturePass(const char16_t* format, Source& in, uint8_t* const base, const size_t capacity,
                   const size_t textUnits, bool& overflowed, size_t& used)
{
    size_t front = kCaptureHeadBytes;  // the copy's end
    size_t back = 0;                   // the arguments' bytes, from the end down
    size_t aligns = 0;                 // 16-bit runs among them: one byte each, in another block, to align
    unsigned high = 0;                 // every unit of the format copied, or'ed
    const auto fits = [&] { return front <= capacity && back <= capacity - front; };

    const auto units = [&](const char16_t* from, const char16_t* to) {
        const size_t n = static_cast<size_t>(to - from);
        if (fits() && n <= (capacity - back - front) / (kWide ? 2 : 1)) {
            uint8_t* at = base + front;
            if (kWide) {
                CopyBytes(at, from, n * 2);
                for (size_t i = 0; i < n; ++i)
                    high |= from[i];
            } else {
                high |= Narrowed(at, from, n);
            }
        } else {
            for (size_t i = 0; i < n; ++i)
                high |= from[i];
        }
        front += n * (kWide ? 2 : 1);
    };
    const auto putBack = [&](const auto value) {
        back += sizeof value;
        if (fits())
            std::memcpy(base + (capacity - back), &value, sizeof value);
    };
    const auto putBackUnits = [&](const auto* from, size_t count) {
        if (sizeof *from == 2) {
            // 16-bit units go to even addresses, where the worker reads them in place.
            ++aligns;
            back += (reinterpret_cast<uintptr_t>(base) + (capacity - back)) & 1;
        }
        back += count * sizeof *from;
        if (fits())
            CopyBytes(base + (capacity - back), from, count * sizeof *from);
    };
    size_t shown = 0;  // a lower bound of the units the formatter has written
    // Of a string's units, those the formatter may still copy: no more than the room it can have.
    const auto shownOf = [&](size_t count) { return count < textUnits - shown ? count : textUnits - shown; };
    // A string's record; the units it makes at least, for the lower bound.
    const auto putText = [&](const auto text) -> size_t {
        if (text.units == nullptr) {
            putBack(kCapturedNull);
            return 0;
        }
        const size_t copied = shownOf(text.length);
        putBack(static_cast<uint32_t>(text.length));
        putBack(static_cast<uint32_t>(copied));
        putBackUnits(text.units, copied);
        return text.length;
    };
    const auto nextInt = [&] {
        const int32_t v = in.NextInt();
        putBack(v);
        return v;
    };
    IntSource<decltype(nextInt)> ints{nextInt};

    const char16_t* f = format;
    while (shown < textUnits) {
        // The formatter stops inside a literal that overfills the text, at the latest where the
        // text is full: so does the pass, and the copy ends there. After a literal that fills the
        // text exactly the formatter goes on into the conversion.
        const char16_t* literal = f;
        const size_t room = textUnits - shown;
        f = LiteralEnd(f, room + 1);
        if (static_cast<size_t>(f - literal) > room) {
            f = literal + room;
            units(literal, f);
            break;
        }
        units(literal, f);
        shown += static_cast<size_t>(f - literal);
        if (*f == 0)
            break;

        const char16_t* conversion = f;
        ConversionSpec spec;
        char16_t type = f[1];
        if (IsPlainType(type)) {
            f += 2;  // the usual conversion, a type right after the %: nothing of the grammar to read
        } else {
            f = parse::ParseFlags(f + 1, spec);
            f = parse::ParseWidth(f, spec, ints);
            f = parse::ParsePrecision(f, spec, ints);
            if (!parse::ParseSize(f, spec)) {
                ++f;  // an I printed as a letter
                units(conversion, f);
                shown = Saturated(shown, 1);
                continue;
            }
            type = *f;
            if (type == 0) {
                units(conversion, f);
                break;
            }
            ++f;
        }
        units(conversion, f);
        const size_t width = static_cast<size_t>(spec.width);  // every field fills its width
        switch (parse::ConversionOf(type)) {
        case parse::Conversion::kInteger:
            switch (parse::IntegerArgOf(spec, type)) {
            case parse::IntegerArg::kPointer: putBack(in.NextPointer()); break;
            case parse::IntegerArg::kInt64: putBack(in.NextInt64()); break;
            case parse::IntegerArg::kInt: putBack(in.NextInt()); break;
            }
            shown = Saturated(shown, width);
            break;
        case parse::Conversion::kCharacter:
            putBack(in.NextInt());
            shown = Saturated(shown, width > 1 ? width : 1);
            break;
        case parse::Conversion::kString: {
            // Read no further than the formatter reads it: the room it can have left is no less.
            const size_t bound = StringReadBound(spec, textUnits - shown);
            const size_t length =
                IsNarrowText(spec, type) ? putText(in.NextNarrowString(bound)) : putText(in.NextWideString(bound));
            // Its field holds its units up to its length (within the precision) and fills its width.
            shown = Saturated(shown, width > length ? width : length);
            break;
        }
        case parse::Conversion::kCounted: {
            // Read once each: the formatter reads the length and the buffer, never the maximum.
            const bool wide = (spec.size & kSizeWide) != 0;
            const CountedString* record = in.NextCountedString(wide);
            const uint16_t length = record != nullptr ? record->length : 0;
            const void* buffer = record != nullptr ? record->buffer : nullptr;
            if (record == nullptr) {
                putBack(uint8_t{kCountedNullRecord});
            } else if (buffer == nullptr) {
                putBack(uint8_t{kCountedNullBuffer});
            }
            const size_t count = buffer == nullptr ? 0 : wide ? length / 2u : length;
            if (buffer != nullptr) {
                const uint16_t copied = static_cast<uint16_t>(shownOf(count));
                putBack(uint8_t{wide ? kCountedWide : kCountedNarrow});
                putBack(length);
                putBack(copied);
                if (wide)
                    putBackUnits(static_cast<const char16_t*>(buffer), copied);
                else
                    putBackUnits(static_cast<const char*>(buffer), copied);
            }
            // Every unit of a counted string is printed, in a field that fills its width.
            shown = Saturated(shown, width > count ? width : count);
            break;
        }
        case parse::Conversion::kCount:
            putBack(in.NextPointer());  // the formatter takes it and writes nothing
            break;
        case parse::Conversion::kFloat:
            putBack(in.NextDoubleBits());
            shown = Saturated(shown, width);
            break;
        case parse::Conversion::kLetter:
            shown = Saturated(shown, 1);  // printed by itself
            break;
        }
    }
    const size_t copied = static_cast<size_t>(f - format);
    static const char16_t kEnd[1] = {0};
    units(kEnd, kEnd + 1);  // the copy's NUL
    overflowed = !kWide && high >= 0x100;
    if (overflowed)
        return front + back + aligns + (front - kCaptureHeadBytes);  // the copy again, at 16 bits a unit
    if (!fits())
        return front + back + aligns;
    const uint32_t head[3] = {static_cast<uint32_t>(copied) | (kWide ? 0 : kCaptureNarrowFormat),
                              static_cast<uint32_t>(back), static_cast<uint32_t>(capacity)};
    static_assert(sizeof head == kCaptureHeadBytes, "the head as laid out above");
    std::memcpy(base, head, sizeof head);
    used = front + back + aligns;
    return 0;
}

} // namespace capture

// How the next pass of a capture goes: set by the pass before.
struct CaptureState {
    bool wide = false;  // the format has a unit beyond 0xFF: copied 16 bits a unit
    size_t used = 0;    // once done: the bytes a block anywhere must hold for it (a byte per 16-bit run more than here)
};

// Captures `format` (not null, not empty) with the arguments `in` gives into all of [block, block +
// capacity). Returns 0 when done; otherwise nothing usable was written, and the capacity a second
// call needs, with a fresh source and the `state` this call left (unless the caller changed its
// strings meanwhile, when a third may need more).
template <class Source>
size_t CaptureFormat(const char16_t* format, Source& in, uint8_t* block, size_t capacity, size_t textUnits,
                     CaptureState& state)
{
    bool overflowed = false;
    if ((capacity >> 16 >> 16) != 0)
        return SIZE_MAX;  // beyond the head's count: refused (no block of that size is had)
    if (state.wide)
        return capture::CapturePass<true>(format, in, block, capacity, textUnits, overflowed, state.used);
    const size_t needed = capture::CapturePass<false>(format, in, block, capacity, textUnits, overflowed, state.used);
    state.wide = overflowed;
    return needed;
}

} // namespace tslog::format
