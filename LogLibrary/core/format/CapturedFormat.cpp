#include "core/format/CapturedFormat.h"

#include <cstring>

#include "core/format/ArgCapture.h"
#include "core/format/WideFormat.h"

namespace tslog::format {

template <class T>
T CapturedArgs::Take()
{
    T value{};
    if (static_cast<size_t>(at_ - bottom_) < sizeof value) {
        overrun_ = true;
        at_ = bottom_;
        return value;
    }
    at_ -= sizeof value;
    std::memcpy(&value, at_, sizeof value);
    return value;
}

void CapturedArgs::AlignTo2()
{
    if ((reinterpret_cast<uintptr_t>(at_) & 1) != 0 && at_ != bottom_)
        --at_;
}

template <class Unit>
const Unit* CapturedArgs::TakeUnits(size_t count)
{
    if (sizeof(Unit) == 2)
        AlignTo2();
    if (static_cast<size_t>(at_ - bottom_) / sizeof(Unit) < count) {
        overrun_ = true;
        at_ = bottom_;
        return nullptr;
    }
    at_ -= count * sizeof(Unit);
    return reinterpret_cast<const Unit*>(at_);
}

template <class Unit>
TextArg<Unit> CapturedArgs::TakeText(size_t bound)
{
    const uint32_t length = Take<uint32_t>();
    if (length == kCapturedNull || overrun_)
        return {nullptr, 0};
    // The call copied the units the text can show; the length beyond them sizes padding only,
    // and the formatter, which never has more room than the call saw, reads no unit past the copy.
    const uint32_t copied = Take<uint32_t>();
    if (copied > length || copied > textUnits_) {
        overrun_ = true;
        return {nullptr, 0};
    }
    const Unit* units = TakeUnits<Unit>(copied);
    if (units == nullptr)
        return {nullptr, 0};
    // A corrupted count reads garbage of the capture's own, never past the copy.
    return {units, length < bound ? length : bound, copied};
}

const CountedString* CapturedArgs::NextCountedString(bool wide)
{
    const uint8_t tag = Take<uint8_t>();
    if (overrun_ || tag == kCountedNullRecord)
        return nullptr;
    if (tag != kCountedNullBuffer && (tag == kCountedWide) != wide) {
        // A record of the other kind (a capture that does not match its format): read as the
        // format says, its units would be read past.
        overrun_ = true;
        return nullptr;
    }
    counted_ = CountedString{};
    countedCopied_ = 0;
    if (tag == kCountedNullBuffer)
        return &counted_;
    counted_.length = Take<uint16_t>();
    const size_t count = tag == kCountedWide ? counted_.length / 2u : counted_.length;
    const size_t copied = Take<uint16_t>();
    if (copied > count || copied > textUnits_) {
        overrun_ = true;
        return nullptr;
    }
    countedCopied_ = copied;
    if (tag == kCountedWide)
        counted_.buffer = TakeUnits<char16_t>(copied);
    else
        counted_.buffer = TakeUnits<char>(copied);
    // A capture cut short: the record is not handed out with a buffer it does not hold.
    return overrun_ ? nullptr : &counted_;
}

bool FormatCaptured(char16_t* buffer, size_t limit, const uint8_t* capture, size_t bytes, bool* overrun)
{
    if (buffer == nullptr || limit == 0)
        return false;
    buffer[0] = 0;
    if (bytes < kCaptureHeadBytes)
        return false;
    uint32_t head[3];
    std::memcpy(head, capture, sizeof head);
    if (head[2] != bytes)
        return false;  // cut short, or run on
    const size_t units = head[0] & ~kCaptureNarrowFormat;
    const bool narrow = (head[0] & kCaptureNarrowFormat) != 0;
    const size_t unitBytes = narrow ? 1 : 2;
    // Compared before multiplying: (units + 1) * 2 wraps to 0 in a 32-bit size_t.
    if (units >= (bytes - kCaptureHeadBytes) / unitBytes)
        return false;
    const size_t formatBytes = (units + 1) * unitBytes;
    if (head[1] > bytes - kCaptureHeadBytes - formatBytes)
        return false;
    const uint8_t* format = capture + kCaptureHeadBytes;
    if (narrow ? format[units] != 0 : (format[2 * units] | format[2 * units + 1]) != 0)
        return false;  // the copy ends in its NUL: the formatter reads nothing past it
    CapturedArgs args(capture + (bytes - head[1]), head[1], limit - 1);
    if (narrow)
        FormatWide(buffer, limit, format, args);
    else
        FormatWide(buffer, limit, reinterpret_cast<const char16_t*>(format), args);
    if (overrun != nullptr)
        *overrun = args.Overrun();
    return true;
}

} // namespace tslog::format
