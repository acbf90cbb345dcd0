// Exact 64-bit scaling for clock conversions, in portable C++ (no __int128, no intrinsics):
// a 64x64-bit product kept whole in 128 bits, a 128/64-bit division, and TickRate, the ratio of
// two clocks held as a 64-bit multiplier and a shift so that scaling a count of ticks is one
// product and a shift, with no division.
//
// Every result is rounded down; a result that does not fit in 64 bits saturates to UINT64_MAX.
// Header-only, any thread, no state.
#pragma once

#include <cstdint>

namespace tslog::core {

struct U128 {
    uint64_t hi = 0;
    uint64_t lo = 0;
};

constexpr U128 Multiply64(uint64_t a, uint64_t b) noexcept
{
    const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32;
    const uint64_t bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
    const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    // Three 32-bit halves and a carry: at most 3 * (2^32 - 1), no overflow.
    const uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    return U128{hh + (lh >> 32) + (hl >> 32) + (middle >> 32), (middle << 32) | (ll & 0xFFFFFFFFu)};
}

// floor(n / d); UINT64_MAX when d is 0 or the quotient needs more than 64 bits (n.hi >= d).
constexpr uint64_t Divide128(U128 n, uint64_t d) noexcept
{
    if (d == 0 || n.hi >= d)
        return UINT64_MAX;
    uint64_t remainder = n.hi;  // stays below d
    uint64_t quotient = 0;
    for (int bit = 63; bit >= 0; --bit) {
        const bool carry = (remainder >> 63) != 0;  // the shifted remainder is 2^64 + what is left
        remainder = (remainder << 1) | ((n.lo >> bit) & 1u);
        quotient <<= 1;
        if (carry || remainder >= d) {
            remainder -= d;
            quotient |= 1u;
        }
    }
    return quotient;
}

// floor(a * b / c), saturating.
constexpr uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c) noexcept
{
    return Divide128(Multiply64(a, b), c);
}

constexpr unsigned BitLength(uint64_t v) noexcept
{
    unsigned n = 0;
    for (; v != 0; v >>= 1)
        ++n;
    return n;
}

// units = floor(ticks * multiplier / 2^shift). `multiplier` has its top bit or the next one set
// (62 significant bits at least), so a rate keeps a relative precision of 2^-62.
struct TickRate {
    uint64_t multiplier = 0;
    unsigned shift = 0;  // 0 to 126
    bool known = false;  // false: no two points yet (Scale gives 0)

    // `units` over `ticks`; unknown when ticks is 0. A rate of 0 units is known and scales to 0.
    static constexpr TickRate Of(uint64_t units, uint64_t ticks) noexcept
    {
        TickRate rate;
        if (ticks == 0)
            return rate;
        rate.known = true;
        if (units == 0)
            return rate;
        // units * 2^shift / ticks lies in [2^62, 2^64): a quotient that fits, on a numerator of at
        // most 63 + BitLength(ticks) <= 127 bits.
        rate.shift = 63 + BitLength(ticks) - BitLength(units);
        U128 numerator;
        if (rate.shift >= 64)
            numerator = U128{units << (rate.shift - 64), 0};
        else
            numerator = U128{rate.shift == 0 ? 0 : units >> (64 - rate.shift), units << rate.shift};
        rate.multiplier = Divide128(numerator, ticks);
        return rate;
    }

    constexpr uint64_t Scale(uint64_t ticks) const noexcept
    {
        const U128 p = Multiply64(ticks, multiplier);
        if (shift >= 64)
            return p.hi >> (shift - 64);
        if (shift == 0)
            return p.hi != 0 ? UINT64_MAX : p.lo;
        if ((p.hi >> shift) != 0)
            return UINT64_MAX;
        return (p.lo >> shift) | (p.hi << (64 - shift));
    }
};

} // namespace tslog::core
