// What the formatter's fuzzers share: how an input becomes a limit, typed arguments and a format,
// and the formatting run that checks what must hold whatever the format.
// Input: a limit selector, an argument count, nine bytes per argument (kind, then eight value
// bytes), then the format as UTF-16LE. Every string an argument points to is an exact-size heap
// block, so that a read past any of them shows under ASan.
// One fuzzing thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/format/WideFormat.h"
#include "support/ArrayArgs.h"

namespace tslog::format::fuzz {

constexpr char16_t kGuard = 0xBEEF;
constexpr size_t kGuardUnits = 32;
constexpr size_t kLargeLimit = 2304;  // beyond the logging calls' 2048
constexpr size_t kLogLimit = 2048;
constexpr size_t kMaxArgs = 15;
constexpr size_t kCountedBytes = 64;

// The checks scan thousands of units a run; traced for coverage they would cost far more than
// the formatting they check, and tell the fuzzer nothing.
#define TSLOG_NOT_TRACED __attribute__((no_sanitize("coverage")))

// A failed check names its line before it stops the run (the fuzzers build with clang only).
inline void Check(bool ok, unsigned line = __builtin_LINE())
{
    if (!ok) {
        std::fprintf(stderr, "check failed at line %u\n", line);
        __builtin_trap();
    }
}

template <class Unit>
std::unique_ptr<Unit[]> Block(const Unit* text, size_t units)
{
    std::unique_ptr<Unit[]> block(new Unit[units]);
    std::memcpy(block.get(), text, units * sizeof(Unit));
    return block;
}

// The strings the arguments choose from: empty, short, Latin-1 / a surrogate pair, and long.
struct Pools {
    static constexpr size_t kStrings = 4;
    std::unique_ptr<char[]> narrow[kStrings];
    size_t narrowUnits[kStrings] = {1, 4, 4, 300};  // with the NUL
    std::unique_ptr<char16_t[]> wide[kStrings];
    size_t wideUnits[kStrings] = {1, 4, 4, 300};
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

inline uint64_t Value(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

struct Input {
    size_t limit = 0;
    std::vector<CountedString> records;  // the %Z records the arguments point to
    std::vector<FormatArg> args;
    std::unique_ptr<char16_t[]> format;  // NUL-terminated
};

// False when the input is too short to choose anything.
inline bool Decode(const uint8_t* data, size_t size, const Pools& pools, Input& in)
{
    if (size < 2)
        return false;
    in.limit = data[0] >= 200 ? kLogLimit : data[0] % 70;
    size_t count = data[1] % (kMaxArgs + 1);
    data += 2;
    size -= 2;
    if (count * 9 > size)
        count = size / 9;

    in.records.assign(count, CountedString{});
    in.args.clear();
    for (size_t i = 0; i < count; ++i, data += 9, size -= 9) {
        const uint64_t v = Value(data + 1);
        switch (data[0] % 7) {
        case 0: in.args.push_back(FormatArg::Int(static_cast<int32_t>(v))); break;
        case 1: in.args.push_back(FormatArg::Int64(static_cast<int64_t>(v))); break;
        case 2: in.args.push_back(FormatArg::Pointer(static_cast<uintptr_t>(v))); break;
        case 3: in.args.push_back(FormatArg::DoubleBits(v)); break;
        case 4: in.args.push_back(FormatArg::Narrow(v % 5 == 4 ? nullptr : pools.narrow[v % 5].get())); break;
        case 5: in.args.push_back(FormatArg::Wide(v % 5 == 4 ? nullptr : pools.wide[v % 5].get())); break;
        default: {
            CountedString& record = in.records[i];
            record.length = static_cast<uint16_t>(v % (kCountedBytes + 1));
            record.maximumLength = static_cast<uint16_t>(kCountedBytes);
            record.buffer = (v >> 8) % 8 == 0 ? nullptr : pools.counted.get();
            in.args.push_back(FormatArg::Counted((v >> 16) % 8 == 0 ? nullptr : &record));
        }
        }
    }

    const size_t units = size / 2;
    in.format.reset(new char16_t[units + 1]);
    for (size_t i = 0; i < units; ++i)
        in.format[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    in.format[units] = 0;
    return true;
}

struct Result {
    std::unique_ptr<char16_t[]> buffer;  // limit + kGuardUnits, exact size
    size_t units = 0;                    // of the buffer
    size_t terminator = 0;
    size_t consumed = 0;
};

// A buffer of `limit` units and a guard after it, all of it the guard value.
TSLOG_NOT_TRACED inline Result GuardedBuffer(size_t limit)
{
    Result r;
    r.units = limit + kGuardUnits;
    r.buffer.reset(new char16_t[r.units]);
    for (size_t i = 0; i < r.units; ++i)
        r.buffer[i] = kGuard;
    return r;
}

// What must hold whatever the format, once formatted into a GuardedBuffer: one NUL within the
// limit ends the text, nothing after it is touched. Records where the terminator is.
TSLOG_NOT_TRACED inline void CheckTerminated(Result& r, size_t limit)
{
    size_t end = limit;
    while (end > 0 && r.buffer[end - 1] != 0)
        --end;
    Check(limit == 0 || end > 0);
    r.terminator = end > 0 ? end - 1 : 0;
    for (size_t i = end; i < r.units; ++i)
        Check(r.buffer[i] == kGuard);
}

// Formats from the call's own arguments with `limit`, checked as above.
TSLOG_NOT_TRACED inline Result FormatChecked(const char16_t* format, const std::vector<FormatArg>& args, size_t limit)
{
    Result r = GuardedBuffer(limit);
    ArrayArgs source(args.data(), args.size());
    FormatWide(r.buffer.get(), limit, format, source);
    r.consumed = source.Consumed();
    CheckTerminated(r, limit);
    return r;
}

} // namespace tslog::format::fuzz
