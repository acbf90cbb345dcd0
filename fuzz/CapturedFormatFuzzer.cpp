// The logging call's capture against the formatter (the input as FormatFuzzInput.h reads it).
// For the chosen limit and for the logging calls' 2048, every run formats from the arguments
// themselves, then captures as a logging call does, first into a small block and then, when that
// was too small, into one of the size it asked for, with the format's units it asked for. The
// capture is made from copies of the format, strings and records that are freed before the text
// is formatted from it, so a capture that still points at the caller's memory shows under ASan as
// a use after free. Checks that the text, terminator and guard are those of the direct run, that
// the capture took no fewer arguments than the formatter, that the second pass fits the size the
// first gave, and that formatting never asked past the capture.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FormatFuzzInput.h"
#include "core/format/ArgCapture.h"
#include "core/format/CapturedFormat.h"

using namespace tslog::format;
using namespace tslog::format::fuzz;

namespace {

// The first block: a logging call's own small one, and one too small for all but the plainest call.
constexpr size_t kFirstBlocks[] = {24, 112};

template <class Unit>
size_t UnitsWithNul(const Unit* text)
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n + 1;
}

// The caller's side of one call: its format, strings and records as exact-size heap blocks of
// their own, alive only while the call captures.
struct CallerCopies {
    std::unique_ptr<char16_t[]> format;
    std::vector<std::unique_ptr<char[]>> narrow;
    std::vector<std::unique_ptr<char16_t[]>> wide;
    std::vector<std::unique_ptr<char[]>> counted;
    std::vector<std::unique_ptr<CountedString>> records;
    std::vector<FormatArg> args;

    TSLOG_NOT_TRACED explicit CallerCopies(const Input& in)
    {
        format = Block(in.format.get(), UnitsWithNul(in.format.get()));
        for (const FormatArg& a : in.args) {
            switch (a.kind) {
            case FormatArg::Kind::NarrowString:
                if (a.narrow != nullptr) {
                    narrow.push_back(Block(a.narrow, UnitsWithNul(a.narrow)));
                    args.push_back(FormatArg::Narrow(narrow.back().get()));
                    continue;
                }
                break;
            case FormatArg::Kind::WideString:
                if (a.wide != nullptr) {
                    wide.push_back(Block(a.wide, UnitsWithNul(a.wide)));
                    args.push_back(FormatArg::Wide(wide.back().get()));
                    continue;
                }
                break;
            case FormatArg::Kind::CountedString:
                if (a.counted != nullptr) {
                    records.push_back(std::make_unique<CountedString>(*a.counted));
                    if (a.counted->buffer != nullptr) {
                        counted.push_back(Block(static_cast<const char*>(a.counted->buffer), kCountedBytes));
                        records.back()->buffer = counted.back().get();
                    }
                    args.push_back(FormatArg::Counted(records.back().get()));
                    continue;
                }
                break;
            default:
                break;
            }
            args.push_back(a);
        }
    }
};

// Captures `in` for a text of `limit` - 1 units, first into a block of `first` bytes; returns the
// capture in an exact-size block, its size in `bytes`, once the caller's copies are gone.
TSLOG_NOT_TRACED std::unique_ptr<uint8_t[]> CaptureAsCall(const Input& in, size_t limit, size_t first,
                                                          size_t consumed, size_t& bytes)
{
    CallerCopies caller(in);
    std::unique_ptr<uint8_t[]> block(new uint8_t[first]);
    std::memset(block.get(), 0xA5, first);
    CaptureState state;
    ArrayArgs firstArgs(caller.args.data(), caller.args.size());
    const size_t needed = CaptureFormat(caller.format.get(), firstArgs, block.get(), first, limit - 1, state);
    Check(firstArgs.Consumed() >= consumed);
    bytes = first;
    if (needed != 0) {
        block.reset(new uint8_t[needed]);
        std::memset(block.get(), 0xA5, needed);
        ArrayArgs secondArgs(caller.args.data(), caller.args.size());
        Check(CaptureFormat(caller.format.get(), secondArgs, block.get(), needed, limit - 1, state) == 0);
        Check(secondArgs.Consumed() == firstArgs.Consumed());
        bytes = needed;
    }
    return Block(block.get(), bytes);
}

TSLOG_NOT_TRACED void CheckCaptured(const Input& in, size_t limit, const Result& direct)
{
    for (size_t first : kFirstBlocks) {
        size_t bytes = 0;
        const std::unique_ptr<uint8_t[]> capture = CaptureAsCall(in, limit, first, direct.consumed, bytes);
        Result r = GuardedBuffer(limit);
        bool overrun = true;
        Check(FormatCaptured(r.buffer.get(), limit, capture.get(), bytes, &overrun));
        Check(!overrun);
        CheckTerminated(r, limit);
        Check(r.terminator == direct.terminator);
        Check(std::memcmp(r.buffer.get(), direct.buffer.get(), r.units * sizeof(char16_t)) == 0);
    }
}

} // namespace

extern "C" TSLOG_NOT_TRACED int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Pools pools;
    Input in;
    if (!Decode(data, size, pools, in) || in.format[0] == 0)
        return 0;  // a logging call captures no empty format: it has no text to make
    if (in.limit != 0)
        CheckCaptured(in, in.limit, FormatChecked(in.format.get(), in.args, in.limit));
    if (in.limit != kLogLimit)
        CheckCaptured(in, kLogLimit, FormatChecked(in.format.get(), in.args, kLogLimit));
    return 0;
}
