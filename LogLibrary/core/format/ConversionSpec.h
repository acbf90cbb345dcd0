// One parsed conversion: flags, width, precision and size prefixes, as the type sees them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tslog::format {

enum SizePrefix : uint32_t {
    kSizeShort = 1u << 0,     // h
    kSizeLong = 1u << 1,      // l
    kSizeLongLong = 1u << 2,  // ll
    kSizeInt64 = 1u << 3,     // I64, and I on 64-bit targets; I32 clears it
    kSizeWide = 1u << 4,      // w
};

struct ConversionSpec {
    bool left = false;       // -
    bool plus = false;       // +
    bool space = false;      // ' '
    bool zero = false;       // 0
    bool alternate = false;  // #
    int width = 0;           // 0 to INT_MAX (larger values saturate)
    int precision = -1;      // -1: none given
    uint32_t size = 0;       // SizePrefix bits
};

// Whether a character or string conversion takes narrow (8-bit) text: h forces narrow; %C and
// %S are narrow unless l or w makes them wide.
inline bool IsNarrowText(const ConversionSpec& spec, char16_t type)
{
    if (spec.size & kSizeShort)
        return true;
    return (type == u'C' || type == u'S') && !(spec.size & (kSizeLong | kSizeWide));
}

// How far a %s or %S reads its string, with `room` units left for the text: the precision caps it;
// within that, the field's width (to size the padding before a right-justified string) or the
// room, whichever is more.
inline size_t StringReadBound(const ConversionSpec& spec, size_t room)
{
    const size_t max = spec.precision < 0 ? SIZE_MAX : static_cast<size_t>(spec.precision);
    const size_t sizing = spec.left ? 0 : static_cast<size_t>(spec.width);
    const size_t reach = sizing > room ? sizing : room;
    return reach < max ? reach : max;
}

} // namespace tslog::format
