// The logging call's capture: what formatting its text will need, copied so that the text can be
// formatted later, on another thread, byte for byte as the call would have formatted it.
//
// One pass over a copy of the format takes every argument its conversions take, by the type the
// formatter would ask for (FormatParse.h is the grammar both read), with the `*` widths and
// precisions, and copies the units of each string as far as the formatter could read them (its
// precision, its NUL, and no further than the widest of its field's width and the room the text
// can have left; the length up to there is kept to size the padding, and no more than `textUnits`
// of its units are copied). The caller may then free or
// change everything it passed. Nothing is formatted and nothing is dereferenced but the format,
// the strings and the counted-string records, which the formatter would read too: a bad pointer
// faults here, in the caller's thread.
//
// The capture stops where the text is full for certain: it keeps a lower bound of the units the
// formatter has written (each literal unit, at least the width of each field); once that reaches
// `textUnits` the formatter takes no more arguments. It may take arguments the formatter would
// not reach (the bound is low), never fewer. The format is copied only as far as that point, so
// a capture made in a second pass (below) is sized by the text, however long the format.
//
// The capture, as CaptureFormat writes it into one block of the caller's:
//   u32 format units, the top bit set when each unit is copied as one byte (all below 0x100)
//   u32 argument bytes
//   the format's units and a NUL unit, then the arguments in the order they are taken: int 4
//   bytes, long long and double bits 8, pointer its own size, a string a u32 length (~0: null)
//   and its units, a counted string a tag byte (0 null record, 1 null buffer, 2 bytes, 3 16-bit
//   units), its u16 length and its units; 16-bit units at even addresses. Native byte order.
//
// Any thread; no lock, no heap. Builds natively as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/format/ArgSource.h"
#include "core/format/ConversionSpec.h"
#include "core/format/FormatParse.h"

namespace tslog::format {

constexpr uint32_t kCaptureNarrowFormat = 0x80000000u;
constexpr size_t kCaptureHeadBytes = 8;
constexpr uint32_t kCapturedNull = ~uint32_t{0};
enum : uint8_t { kCountedNullRecord = 0, kCountedNullBuffer = 1, kCountedNarrow = 2, kCountedWide = 3 };

namespace capture {

// Fills [begin, begin + capacity) in order; what does not fit is counted, not written, so a pass
// that overflows still tells the size the next one needs.
class Writer {
public:
    Writer(uint8_t* begin, size_t capacity, size_t used) : begin_(begin), capacity_(capacity), used_(used) {}

    bool Fits() const { return used_ <= capacity_; }
    size_t Used() const { return used_; }
    // Alignments that took no pad byte here: each may take one where the units land elsewhere.
    size_t Unpadded() const { return unpadded_; }
    size_t Room() const { return used_ <= capacity_ ? capacity_ - used_ : 0; }
    void Skip(size_t bytes) { used_ += bytes; }  // written by the caller, where there was room
    uint8_t* At(size_t offset) const { return begin_ + offset; }

    template <class T>
    void Put(const T& value)
    {
        if (Room() >= sizeof value)
            std::memcpy(begin_ + used_, &value, sizeof value);
        used_ += sizeof value;
    }
    // 16-bit units go to even addresses, where the worker reads them in place.
    void AlignTo2()
    {
        const size_t pad = reinterpret_cast<uintptr_t>(begin_ + used_) & 1;
        used_ += pad;
        unpadded_ += pad ^ 1;
    }

    template <class Unit>
    void PutUnits(const Unit* units, size_t count)
    {
        const size_t bytes = count * sizeof(Unit);
        if (Room() >= bytes && count != 0)
            std::memcpy(begin_ + used_, units, bytes);
        used_ += bytes;
    }

private:
    uint8_t* begin_;
    size_t capacity_;
    size_t used_;
    size_t unpadded_ = 0;
};

// The argument source the walk reads, recording each value it hands out.
template <class Source>
class Recorder {
public:
    Recorder(Source& in, Writer& out, size_t textUnits) : in_(in), out_(out), textUnits_(textUnits) {}

    int32_t NextInt()
    {
        const int32_t v = in_.NextInt();
        out_.Put(v);
        return v;
    }
    void TakeInt64() { out_.Put(in_.NextInt64()); }
    void TakePointer() { out_.Put(in_.NextPointer()); }
    void TakeDoubleBits() { out_.Put(in_.NextDoubleBits()); }

    // `room`: the most the text can have left (the formatter's own room is no larger), so the
    // string is read no further than the formatter reads it.
    void TakeString(const ConversionSpec& spec, bool narrow, size_t room)
    {
        const size_t bound = StringReadBound(spec, room);
        if (narrow)
            PutText(in_.NextNarrowString(bound));
        else
            PutText(in_.NextWideString(bound));
    }

    void TakeCounted(bool wide)
    {
        const CountedString* record = in_.NextCountedString();
        if (record == nullptr) {
            out_.Put(uint8_t{kCountedNullRecord});
            return;
        }
        // Read once each: the formatter reads the length and the buffer, never the maximum.
        const uint16_t length = record->length;
        const void* buffer = record->buffer;
        if (buffer == nullptr) {
            out_.Put(uint8_t{kCountedNullBuffer});
            return;
        }
        out_.Put(uint8_t{wide ? kCountedWide : kCountedNarrow});
        out_.Put(length);
        if (wide) {
            out_.AlignTo2();
            out_.PutUnits(static_cast<const char16_t*>(buffer), Shown(length / 2u));
        } else {
            out_.PutUnits(static_cast<const char*>(buffer), Shown(length));
        }
    }

private:
    size_t Shown(size_t count) const { return count < textUnits_ ? count : textUnits_; }

    template <class Unit>
    void PutText(TextArg<Unit> text)
    {
        if (text.units == nullptr) {
            out_.Put(kCapturedNull);
            return;
        }
        out_.Put(static_cast<uint32_t>(text.length));
        if (sizeof(Unit) == 2)
            out_.AlignTo2();
        out_.PutUnits(text.units, Shown(text.length));
    }

    Source& in_;
    Writer& out_;
    size_t textUnits_;
};

inline size_t Saturated(size_t a, size_t b) { return a + b < a ? SIZE_MAX : a + b; }

// Walks the format from `f` to its NUL or to where the text is full for certain, taking what each
// conversion takes through `args` (a Recorder, or a type with its calls); returns where it stopped.
template <class Unit, class Args>
const Unit* Walk(const Unit* f, Args& args, size_t textUnits)
{
    size_t shown = 0;  // a lower bound of the units the formatter has written
    while (shown < textUnits) {
        // The formatter stops inside a literal that overfills the text, at the latest where the
        // text is full: so does the walk, and the copy ends there. After a literal that fills the
        // text exactly the formatter goes on into the conversion.
        const Unit* literal = f;
        const size_t room = textUnits - shown;
        while (*f != 0 && *f != u'%') {
            if (static_cast<size_t>(f - literal) == room)
                return f;
            ++f;
        }
        shown += static_cast<size_t>(f - literal);
        if (*f == 0)
            return f;

        ConversionSpec spec;
        f = parse::ParseFlags(f + 1, spec);
        f = parse::ParseWidth(f, spec, args);
        f = parse::ParsePrecision(f, spec, args);
        if (!parse::ParseSize(f, spec)) {
            ++f;  // an I printed as a letter
            shown = Saturated(shown, 1);
            continue;
        }
        const char16_t type = static_cast<char16_t>(*f);
        if (type == 0)
            return f;
        ++f;
        const size_t width = static_cast<size_t>(spec.width);  // every field fills its width
        switch (type) {
        case u'd':
        case u'i':
        case u'u':
        case u'o':
        case u'x':
        case u'X':
        case u'p':
            switch (parse::IntegerArgOf(spec, type)) {
            case parse::IntegerArg::kPointer: args.TakePointer(); break;
            case parse::IntegerArg::kInt64: args.TakeInt64(); break;
            case parse::IntegerArg::kInt: (void)args.NextInt(); break;
            }
            shown = Saturated(shown, width);
            break;
        case u'c':
        case u'C':
            (void)args.NextInt();
            shown = Saturated(shown, width > 1 ? width : 1);
            break;
        case u's':
        case u'S':
            args.TakeString(spec, IsNarrowText(spec, type), textUnits - shown);
            shown = Saturated(shown, width);
            break;
        case u'Z':
            args.TakeCounted((spec.size & kSizeWide) != 0);
            shown = Saturated(shown, width);
            break;
        case u'n':
            args.TakePointer();  // the formatter takes it and writes nothing
            break;
        case u'e':
        case u'E':
        case u'f':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            args.TakeDoubleBits();
            shown = Saturated(shown, width);
            break;
        default:
            shown = Saturated(shown, 1);  // printed by itself
            break;
        }
    }
    return f;
}

// Copies up to `limit` units of the format, to its NUL, and a NUL unit: as bytes when every unit
// fits one (the usual format is ASCII), else as 16-bit units. The units copied, in `units`.
inline void CopyFormat(const char16_t* format, size_t limit, Writer& out, bool& narrow, size_t& units)
{
    uint8_t* at = out.At(out.Used());
    const size_t room = out.Room();
    size_t n = 0;
    unsigned high = 0;
    for (; n < limit; ++n) {
        const char16_t c = format[n];
        if (c == 0)
            break;
        high |= c;
        if (n < room)
            at[n] = static_cast<uint8_t>(c);
    }
    units = n;
    narrow = high < 0x100;
    if (narrow) {
        out.Skip(n);
        out.Put(uint8_t{0});
    } else {
        out.PutUnits(format, n);
        out.Put(char16_t{0});
    }
}

} // namespace capture

// Captures `format` (not null, not empty) with the arguments `in` gives into [block, block +
// capacity). Returns the bytes the capture takes: when more than `capacity`, nothing usable was
// written, and a second call with a fresh source, `formatLimit` set to this call's `formatUnits`
// and at least that room succeeds (unless the caller changed its strings meanwhile); the size
// told may then exceed what the second call takes by a byte for each 16-bit string.
// `formatLimit`: units of the format to copy at most, or SIZE_MAX.
template <class Source>
size_t CaptureFormat(const char16_t* format, Source& in, uint8_t* block, size_t capacity, size_t textUnits,
                     size_t& formatUnits, size_t formatLimit = SIZE_MAX)
{
    capture::Writer out(block, capacity, kCaptureHeadBytes);
    bool narrow = false;
    size_t units = 0;
    capture::CopyFormat(format, formatLimit, out, narrow, units);
    const size_t argStart = out.Used();
    capture::Recorder<Source> recorder(in, out, textUnits);
    size_t trimmed = 0;  // bytes of this copy of the format a second call would not copy
    if (out.Fits()) {
        // The walk reads the copy: what it takes is what the formatter, reading the same copy, takes.
        if (narrow)
            formatUnits = static_cast<size_t>(
                capture::Walk(block + kCaptureHeadBytes, recorder, textUnits) - (block + kCaptureHeadBytes));
        else
            formatUnits = static_cast<size_t>(
                capture::Walk(reinterpret_cast<const char16_t*>(block + kCaptureHeadBytes), recorder, textUnits) -
                reinterpret_cast<const char16_t*>(block + kCaptureHeadBytes));
    } else {
        // No room for the copy: the walk reads the format itself, only to count, and tells how
        // much of it the next call need copy.
        formatUnits = static_cast<size_t>(capture::Walk(format, recorder, textUnits) - format);
        trimmed = (units - formatUnits) * (narrow ? 1 : 2);
    }
    if (!out.Fits()) {
        // The second call's copy of the format may be shorter, which moves the 16-bit units after
        // it: count a pad byte for each. And the size told must exceed this block even where the
        // shorter copy would have fitted it, since nothing usable was written here.
        const size_t next = out.Used() - trimmed + out.Unpadded();
        return next > capacity ? next : capacity + 1;
    }
    const uint32_t head[2] = {static_cast<uint32_t>(units) | (narrow ? kCaptureNarrowFormat : 0),
                              static_cast<uint32_t>(out.Used() - argStart)};
    std::memcpy(block, head, sizeof head);
    return out.Used();
}

} // namespace tslog::format
