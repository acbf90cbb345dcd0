// The bounded writer under every conversion: it keeps one unit for the NUL, drops whatever does
// not fit, and tells the formatter when the buffer is full so that no more work is done. A cut
// never ends in the first half of a surrogate pair: well-formed text stays well-formed.
// Runs on the formatting thread only; holds no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/format/ConversionSpec.h"
#include "core/format/Utf16Cut.h"

namespace tslog::format {

class FormatSink {
public:
    // limit >= 1; the last unit is reserved for the NUL.
    FormatSink(char16_t* buffer, size_t limit) : begin_(buffer), pos_(buffer), end_(buffer + (limit - 1)) {}

    bool Full() const { return pos_ == end_; }
    size_t Room() const { return static_cast<size_t>(end_ - pos_); }

    void Put(char16_t unit)
    {
        if (pos_ != end_)
            *pos_++ = unit;
    }

    void Repeat(char16_t unit, uint64_t count)
    {
        const size_t n = Fit(count);
        for (size_t i = 0; i < n; ++i)
            pos_[i] = unit;
        pos_ += n;
    }

    void Write(const char16_t* units, size_t count)
    {
        const size_t n = Fit(count);
        if (n > 16) {
            std::memcpy(pos_, units, n * sizeof(char16_t));
        } else {
            for (size_t i = 0; i < n; ++i)  // digits and prefixes: a library call costs more
                pos_[i] = units[i];
        }
        pos_ += n;
    }

    // Narrow text is widened byte by byte: each byte becomes the unit of the same value.
    void WriteBytes(const char* bytes, size_t count)
    {
        const size_t n = Fit(count);
        for (size_t i = 0; i < n; ++i)
            pos_[i] = static_cast<unsigned char>(bytes[i]);
        pos_ += n;
    }

    // Copies format text up to the next % or NUL in the same pass that looks for it; returns
    // where it stopped (early only when the buffer is full).
    template <class Unit>
    const Unit* CopyLiteral(const Unit* f)
    {
        char16_t* p = pos_;
        for (char16_t c = *f; c != 0 && c != u'%' && p != end_; c = *++f)
            *p++ = c;
        pos_ = p;
        return f;
    }

    // A full buffer that ends in a high surrogate has lost its pair's second half (or never had
    // one): that unit is left out. The unit after the NUL is then unspecified.
    void Terminate()
    {
        if (pos_ == end_ && pos_ != begin_ && IsHighSurrogate(pos_[-1]))
            --pos_;
        *pos_ = 0;
    }

private:
    size_t Fit(uint64_t count) const
    {
        const size_t room = Room();
        return count < room ? static_cast<size_t>(count) : room;
    }

    char16_t* begin_;
    char16_t* pos_;
    char16_t* end_;
};

// A field is [spaces][prefix][zeros][content][spaces] to fill the width. OpenField writes what
// goes before the content, whose length the caller gives, and returns the padding that must
// follow it (for CloseField); zeroPad is the conversion's own verdict on the 0 flag.
inline uint64_t OpenField(FormatSink& sink, const ConversionSpec& spec, const char16_t* prefix,
                          size_t prefixLength, uint64_t contentLength, bool zeroPad)
{
    const uint64_t used = prefixLength + contentLength;
    const uint64_t width = static_cast<uint64_t>(spec.width);
    const uint64_t padding = width > used ? width - used : 0;
    if (spec.left) {
        sink.Write(prefix, prefixLength);
        return padding;
    }
    if (zeroPad) {
        sink.Write(prefix, prefixLength);
        sink.Repeat(u'0', padding);
    } else {
        sink.Repeat(u' ', padding);
        sink.Write(prefix, prefixLength);
    }
    return 0;
}

inline void CloseField(FormatSink& sink, uint64_t padding)
{
    sink.Repeat(u' ', padding);
}

} // namespace tslog::format
