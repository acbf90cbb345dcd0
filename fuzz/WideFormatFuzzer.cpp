// Arbitrary formats with generated argument arrays. Input: a limit selector, an argument count,
// nine bytes per argument (kind, then eight value bytes), then the format as UTF-16LE.
// Every run formats twice, into a large buffer and into one of the chosen limit, and checks the
// NUL, the limit, the guard after the terminator, and that the cut result is a prefix of the
// whole one, one unit shorter exactly when the cut would end in the first half of a surrogate
// pair.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/format/Utf16Cut.h"
#include "core/format/WideFormat.h"
#include "support/ArrayArgs.h"

using namespace tslog::format;

namespace {

constexpr char16_t kGuard = 0xBEEF;
constexpr size_t kGuardUnits = 32;
constexpr size_t kLargeLimit = 2304;  // beyond the logging calls' 2048
constexpr size_t kMaxArgs = 15;
constexpr size_t kCountedBytes = 64;

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Exact-size heap blocks, so that a read past any of them shows under ASan.
template <class Unit>
std::unique_ptr<Unit[]> Block(const Unit* text, size_t units)
{
    std::unique_ptr<Unit[]> block(new Unit[units]);
    std::memcpy(block.get(), text, units * sizeof(Unit));
    return block;
}

struct Pools {
    std::unique_ptr<char[]> narrow[4];
    std::unique_ptr<char16_t[]> wide[4];
    std::unique_ptr<char[]> counted;  // no terminator: only its length may be read

    Pools()
    {
        const std::vector<char> longNarrow(300, 'n');
        const std::vector<char16_t> longWide(300, u'w');
        narrow[0] = Block("", 1);
        narrow[1] = Block("abc", 4);
        narrow[2] = Block("\xE9\x80\xFF", 4);
        narrow[3] = Block(longNarrow.data(), longNarrow.size());
        narrow[3][299] = 0;
        wide[0] = Block(u"", 1);
        wide[1] = Block(u"xyz", 4);
        wide[2] = Block(u"\U0001F600\u00E9", 4);
        wide[3] = Block(longWide.data(), longWide.size());
        wide[3][299] = 0;
        std::vector<char> bytes(kCountedBytes);
        for (size_t i = 0; i < kCountedBytes; ++i)
            bytes[i] = static_cast<char>(i * 37);
        counted = Block(bytes.data(), bytes.size());
    }
};

uint64_t Value(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

struct Result {
    std::unique_ptr<char16_t[]> buffer;  // limit + kGuardUnits, exact size
    size_t terminator = 0;
    size_t consumed = 0;
};

// The checks scan thousands of units a run; traced for coverage they would cost far more than
// the formatting they check, and tell the fuzzer nothing.
#define TSLOG_NOT_TRACED __attribute__((no_sanitize("coverage")))

// Formats with `limit` and checks what must hold whatever the format: one NUL within the limit
// ends the text, nothing after it is touched.
TSLOG_NOT_TRACED Result FormatChecked(const char16_t* format, const std::vector<FormatArg>& args, size_t limit)
{
    Result r;
    const size_t units = limit + kGuardUnits;
    r.buffer.reset(new char16_t[units]);
    for (size_t i = 0; i < units; ++i)
        r.buffer[i] = kGuard;
    ArrayArgs source(args.data(), args.size());
    FormatWide(r.buffer.get(), limit, format, source);
    r.consumed = source.Consumed();
    size_t end = limit;
    while (end > 0 && r.buffer[end - 1] != 0)
        --end;
    Check(limit == 0 || end > 0);
    r.terminator = end > 0 ? end - 1 : 0;
    for (size_t i = end; i < units; ++i)
        Check(r.buffer[i] == kGuard);
    return r;
}

} // namespace

extern "C" TSLOG_NOT_TRACED int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Pools pools;
    if (size < 2)
        return 0;
    const size_t limit = data[0] >= 200 ? 2048 : data[0] % 70;
    size_t count = data[1] % (kMaxArgs + 1);
    data += 2;
    size -= 2;
    if (count * 9 > size)
        count = size / 9;

    std::vector<CountedString> records(count);
    std::vector<FormatArg> args;
    for (size_t i = 0; i < count; ++i, data += 9, size -= 9) {
        const uint64_t v = Value(data + 1);
        switch (data[0] % 7) {
        case 0: args.push_back(FormatArg::Int(static_cast<int32_t>(v))); break;
        case 1: args.push_back(FormatArg::Int64(static_cast<int64_t>(v))); break;
        case 2: args.push_back(FormatArg::Pointer(static_cast<uintptr_t>(v))); break;
        case 3: args.push_back(FormatArg::DoubleBits(v)); break;
        case 4: args.push_back(FormatArg::Narrow(v % 5 == 4 ? nullptr : pools.narrow[v % 5].get())); break;
        case 5: args.push_back(FormatArg::Wide(v % 5 == 4 ? nullptr : pools.wide[v % 5].get())); break;
        default: {
            CountedString& record = records[i];
            record.length = static_cast<uint16_t>(v % (kCountedBytes + 1));
            record.maximumLength = static_cast<uint16_t>(kCountedBytes);
            record.buffer = (v >> 8) % 8 == 0 ? nullptr : pools.counted.get();
            args.push_back(FormatArg::Counted((v >> 16) % 8 == 0 ? nullptr : &record));
        }
        }
    }

    const size_t units = size / 2;
    std::unique_ptr<char16_t[]> format(new char16_t[units + 1]);
    for (size_t i = 0; i < units; ++i)
        format[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    format[units] = 0;

    const Result whole = FormatChecked(format.get(), args, kLargeLimit);
    const Result cut = FormatChecked(format.get(), args, limit);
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
