// Where UTF-16 text may be cut: never between the two halves of a surrogate pair, so that a
// well-formed text stays well-formed when only its start is kept. Ill-formed text (a lone half)
// is kept as it is, except that a cut never ends in a high surrogate.
// Any thread; no state.
#pragma once

#include <cstddef>

namespace tslog::format {

constexpr bool IsHighSurrogate(char16_t unit) noexcept
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// The length of the NUL-terminated `text` (null: 0), at most `limit` units. When the text goes on
// past the limit and its last kept unit is a high surrogate, that unit is left out as well. Reads
// no unit after the text's NUL, nor after text[limit].
template <typename Unit>
size_t CutLength(const Unit* text, size_t limit) noexcept
{
    static_assert(sizeof(Unit) == sizeof(char16_t), "UTF-16 code units");
    if (text == nullptr)
        return 0;
    size_t length = 0;
    while (length < limit && text[length] != 0)
        ++length;
    if (length == limit && length != 0 && text[length] != 0 &&
        IsHighSurrogate(static_cast<char16_t>(text[length - 1])))
        --length;
    return length;
}

} // namespace tslog::format
