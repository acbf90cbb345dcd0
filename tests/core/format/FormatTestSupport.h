// Runs the formatter from typed arguments into a buffer pre-filled with a guard value, so that a
// write past the terminator, or past the limit, shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "TessaraLogFormat.hpp"
#include "core/format/ArgCapture.h"
#include "core/format/CapturedFormat.h"
#include "core/format/WideFormat.h"
#include "support/ArrayArgs.h"

namespace tslog::format::test {

constexpr char16_t kGuard = 0xBEEF;
constexpr size_t kGuardUnits = 64;
constexpr size_t kLogLimit = 2048;  // the logging calls' buffer
constexpr bool kIs64 = sizeof(void*) == 8;

struct Formatted {
    std::u16string text;   // up to the terminator, NUL units of a %c 0 included
    bool terminated = false;
    bool guardIntact = false;  // nothing written after the terminator
    size_t consumed = 0;
    bool mismatched = false;
    // The same text formatted later from a capture of the format and arguments (as a logging
    // call makes one), the capture's own verdict, and whether formatting asked past it.
    std::u16string captured;
    bool captureFormatted = false;
    bool captureOverrun = false;
};

// Readable form for failure messages: ASCII as is, everything else as \uXXXX.
inline std::string Show(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
            out += hex;
        }
    }
    return out;
}

// Captures as a logging call does: first into a block too small for anything but the plainest
// call, so that the second pass, sized by the first, is exercised too.
inline std::vector<uint8_t> Capture(const char16_t* format, const std::vector<FormatArg>& args, size_t textUnits)
{
    std::vector<uint8_t> block(24);
    CaptureState state;
    for (int pass = 0; pass < 2; ++pass) {  // the first pass's size is enough for the second
        ArrayArgs source(args.data(), args.size());
        const size_t needed = CaptureFormat(format, source, block.data(), block.size(), textUnits, state);
        if (needed == 0)
            return block;
        block.assign(needed, 0xA5);
    }
    ADD_FAILURE() << "a capture sized by the pass before did not fit";
    return {};
}

inline void FormatFromCapture(const char16_t* format, const std::vector<FormatArg>& args, size_t limit, Formatted& out)
{
    if (limit == 0 || format == nullptr || format[0] == 0)
        return;
    const std::vector<uint8_t> capture = Capture(format, args, limit - 1);
    std::vector<char16_t> buffer(limit + kGuardUnits, kGuard);
    out.captureFormatted = FormatCaptured(buffer.data(), limit, capture.data(), capture.size(), &out.captureOverrun);
    size_t end = limit;
    while (end > 0 && buffer[end - 1] != 0)
        --end;
    out.captured.assign(buffer.data(), end > 0 ? end - 1 : 0);
}

inline Formatted FormatRun(const char16_t* format, const std::vector<FormatArg>& args, size_t limit = kLogLimit)
{
    std::vector<char16_t> buffer(limit + kGuardUnits, kGuard);
    ArrayArgs source(args.data(), args.size());
    FormatWide(buffer.data(), limit, format, source);

    Formatted out;
    out.consumed = source.Consumed();
    out.mismatched = source.Mismatched();
    // The guard is never 0, so the last NUL within the limit is the terminator.
    size_t end = limit;
    while (end > 0 && buffer[end - 1] != 0)
        --end;
    out.terminated = end > 0;
    const size_t terminator = out.terminated ? end - 1 : 0;
    out.text.assign(buffer.data(), terminator);
    out.guardIntact = true;
    for (size_t i = out.terminated ? end : 0; i < buffer.size(); ++i)
        out.guardIntact = out.guardIntact && buffer[i] == kGuard;
    // Every formatter case is a case of the capture too: the text must not depend on where it is
    // formatted.
    if (limit != 0 && format != nullptr && format[0] != 0) {
        FormatFromCapture(format, args, limit, out);
        EXPECT_TRUE(out.captureFormatted) << "the capture was refused";
        EXPECT_FALSE(out.captureOverrun) << "formatting asked for more than the capture holds";
        EXPECT_EQ(Show(out.captured), Show(out.text)) << "formatted from the capture";
        EXPECT_TRUE(out.captured == out.text);
    }
    return out;
}

inline FormatArg I(int32_t v) { return FormatArg::Int(v); }
inline FormatArg L(int64_t v) { return FormatArg::Int64(v); }
inline FormatArg P(uintptr_t v) { return FormatArg::Pointer(v); }
inline FormatArg D(double v) { return FormatArg::Double(v); }
inline FormatArg DBits(uint64_t bits) { return FormatArg::DoubleBits(bits); }  // NaN payloads intact
inline FormatArg N(const char* v) { return FormatArg::Narrow(v); }
inline FormatArg W(const char16_t* v) { return FormatArg::Wide(v); }
inline FormatArg Z(const CountedString* v) { return FormatArg::Counted(v); }
// What %Id, %Ix and %Iu take: 64 bits on 64-bit targets, 32 bits on 32-bit ones.
inline FormatArg IPtr(int64_t v) { return kIs64 ? L(v) : I(static_cast<int32_t>(v)); }

struct Row {
    const char16_t* format;
    std::vector<FormatArg> args;
    std::u16string expected;
};

// The argument kind the formatter asks for where the C++ interface's compile-time check expects
// an argument of this sort.
inline FormatArg::Kind KindOf(tslog::detail::takes t)
{
    using tslog::detail::takes;
    switch (t) {
    case takes::int64: return FormatArg::Kind::Int64;
    case takes::pointer: return FormatArg::Kind::Pointer;
    case takes::floating: return FormatArg::Kind::Double;
    case takes::narrow_string: return FormatArg::Kind::NarrowString;
    case takes::wide_string: return FormatArg::Kind::WideString;
    case takes::narrow_counted:
    case takes::wide_counted: return FormatArg::Kind::CountedString;
    default: return FormatArg::Kind::Int;
    }
}

// The compile-time check (TessaraLogFormat.hpp) reads the format as the formatter does: the same
// arguments, in the same order, of the same kinds.
inline void ExpectCheckerAgrees(const char16_t* format, const std::vector<FormatArg>& args)
{
    tslog::detail::takes takes[64] = {};
    const size_t count = tslog::detail::takes_of(format, takes, 64);
    ASSERT_EQ(count, args.size()) << "arguments the compile-time check expects";
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(static_cast<int>(KindOf(takes[i])), static_cast<int>(args[i].kind)) << "argument " << i + 1;
}

// Each row must give exactly its text, take exactly its arguments with the right types, and
// leave the guard alone; the compile-time check must expect those arguments.
inline void ExpectRows(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(Show(row.format));
        const Formatted out = FormatRun(row.format, row.args);
        EXPECT_EQ(Show(out.text), Show(row.expected));
        EXPECT_TRUE(out.text == row.expected);  // Show cannot tell a "\\u" from an escape
        EXPECT_TRUE(out.terminated);
        EXPECT_TRUE(out.guardIntact);
        EXPECT_EQ(out.consumed, row.args.size());
        EXPECT_FALSE(out.mismatched);
        ExpectCheckerAgrees(row.format, row.args);
    }
}

} // namespace tslog::format::test
