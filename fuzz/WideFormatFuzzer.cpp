// Arbitrary formats with generated argument arrays (the input as FormatFuzzInput.h reads it).
// Every run formats twice, into a large buffer and into one of the chosen limit, and checks the
// NUL, the limit, the guard after the terminator, and that the cut result is a prefix of the
// whole one, one unit shorter exactly when the cut would end in the first half of a surrogate
// pair.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FormatFuzzInput.h"
#include "core/format/Utf16Cut.h"

using namespace tslog::format;
using namespace tslog::format::fuzz;

extern "C" TSLOG_NOT_TRACED int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Pools pools;
    Input in;
    if (!Decode(data, size, pools, in))
        return 0;
    const size_t limit = in.limit;

    const Result whole = FormatChecked(in.format.get(), in.args, kLargeLimit);
    const Result cut = FormatChecked(in.format.get(), in.args, limit);
    if (limit == 0) {
        Check(cut.consumed == 0);
        return 0;
    }
    const size_t fits = whole.terminator < limit - 1 ? whole.terminator : limit - 1;
    // A full buffer never ends in a high surrogate: that unit is left out.
    const bool pairSplit = fits == limit - 1 && fits > 0 && IsHighSurrogate(whole.buffer[fits - 1]);
    const size_t expected = pairSplit ? fits - 1 : fits;
    Check(cut.terminator == expected);
    Check(std::memcmp(cut.buffer.get(), whole.buffer.get(), expected * sizeof(char16_t)) == 0);
    Check(cut.consumed <= whole.consumed);
    return 0;
}
