// The worker's side of the logging call's capture (ArgCapture.h): formats the text from the copy
// the call made, exactly as the formatter would have formatted it from the call's own arguments.
// A capture is the library's own data, but it is read defensively all the same: a read past its
// end yields zero or null (and is remembered), never a read outside it.
// Any thread; no lock, no heap. Builds natively as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/format/ArgSource.h"

namespace tslog::format {

// The arguments of a capture, in the order the call took them: from the end of their bytes down.
class CapturedArgs final : public ArgSource {
public:
    // `textUnits`: the capture's (the text's units, without the NUL).
    CapturedArgs(const uint8_t* args, size_t bytes, size_t textUnits)
        : at_(args + bytes), bottom_(args), textUnits_(textUnits) {}

    int32_t NextInt() override { return Take<int32_t>(); }
    int64_t NextInt64() override { return Take<int64_t>(); }
    uintptr_t NextPointer() override { return Take<uintptr_t>(); }
    uint64_t NextDoubleBits() override { return Take<uint64_t>(); }
    TextArg<char> NextNarrowString(size_t bound) override { return TakeText<char>(bound); }
    TextArg<char16_t> NextWideString(size_t bound) override { return TakeText<char16_t>(bound); }
    const CountedString* NextCountedString(bool wide) override;
    size_t CountedReadable() override { return countedCopied_; }

    // A value was asked for past the capture's end (the capture and the format disagree).
    bool Overrun() const { return overrun_; }
    // Bytes not taken.
    size_t Left() const { return static_cast<size_t>(at_ - bottom_); }

private:
    template <class T>
    T Take();
    template <class Unit>
    TextArg<Unit> TakeText(size_t bound);
    template <class Unit>
    const Unit* TakeUnits(size_t count);
    void AlignTo2();

    const uint8_t* at_;  // the next value ends here
    const uint8_t* bottom_;
    size_t textUnits_;
    bool overrun_ = false;
    size_t countedCopied_ = 0;  // units of counted_'s buffer the capture holds
    CountedString counted_{};  // the record a %Z is handed; its buffer points into the capture
};

// Formats the capture `capture` of `bytes` bytes, made for a text of `limit` - 1 units, into
// `buffer` (`limit` units with the NUL), as FormatWide would have from the call's arguments.
// False, with the empty text, when the capture is malformed; `overrun`, when given, tells
// whether formatting asked for more arguments than were captured.
bool FormatCaptured(char16_t* buffer, size_t limit, const uint8_t* capture, size_t bytes,
                    bool* overrun = nullptr);

} // namespace tslog::format
