#include "core/format/CapturedFormat.h"

#include <cstring>

#include "core/format/ArgCapture.h"
#include "core/format/WideFormat.h"

namespace tslog::format {

template <class T>
T CapturedArgs::Take()
{
    T value{};
    if (static_cast<size_t>(end_ - at_) < sizeof value) {
        overrun_ = true;
        at_ = end_;
        return value;
    }
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
}

void CapturedArgs::AlignTo2()
{
    if ((reinterpret_cast<uintptr_t>(at_) & 1) != 0 && at_ != end_)
        ++at_;
}

template <class Unit>
const Unit* CapturedArgs::TakeUnits(size_t count)
{
    if (sizeof(Unit) == 2)
        AlignTo2();
    if (static_cast<size_t>(end_ - at_) / sizeof(Unit) < count) {
        overrun_ = true;
        at_ = end_;
        return nullptr;
    }
    const Unit* units = reinterpret_cast<const Unit*>(at_);
    at_ += count * sizeof(Unit);
    return units;
}

template <class Unit>
TextArg<Unit> CapturedArgs::TakeText(size_t bound)
{
    const uint32_t length = Take<uint32_t>();
    if (length == kCapturedNull || overrun_)
        return {nullptr, 0};
    // The call copied the units the text can show; the length beyond them sizes padding only,
    // and the formatter, which never has more room than the text, reads no unit past the copy.
    const size_t copied = length < textUnits_ ? length : textUnits_;
    const Unit* units = TakeUnits<Unit>(copied);
    if (units == nullptr)
        return {nullptr, 0};
    return {units, length < bound ? length : bound};
}

const CountedString* CapturedArgs::NextCountedString()
{
    const uint8_t tag = Take<uint8_t>();
    if (overrun_ || tag == kCountedNullRecord)
        return nullptr;
    counted_ = CountedString{};
    if (tag == kCountedNullBuffer)
        return &counted_;
    counted_.length = Take<uint16_t>();
    countedWide_ = tag == kCountedWide;
    const size_t count = countedWide_ ? counted_.length / 2u : counted_.length;
    const size_t copied = count < textUnits_ ? count : textUnits_;
    if (tag == kCountedWide)
        counted_.buffer = TakeUnits<char16_t>(copied);
    else
        counted_.buffer = TakeUnits<char>(copied);
    // A capture cut short: the record is not handed out with a buffer it does not hold.
    return overrun_ ? nullptr : &counted_;
}

namespace {

// The capture's own walk over its format, replayed over its arguments: the formatter reads a %Z
// record's units as bytes or as 16-bit units by the format alone, so a record of the other kind
// (a corrupted capture) would be read past. Checks each counted string against its conversion.
class CountedCheck {
public:
    CountedCheck(const uint8_t* args, size_t bytes, size_t textUnits) : args_(args, bytes, textUnits) {}

    int32_t NextInt() { return args_.NextInt(); }
    void TakeInt64() { (void)args_.NextInt64(); }
    void TakePointer() { (void)args_.NextPointer(); }
    void TakeDoubleBits() { (void)args_.NextDoubleBits(); }
    void TakeString(const ConversionSpec& spec, bool narrow, size_t room)
    {
        if (narrow)
            (void)args_.NextNarrowString(StringReadBound(spec, room));
        else
            (void)args_.NextWideString(StringReadBound(spec, room));
    }
    void TakeCounted(bool wide)
    {
        const CountedString* record = args_.NextCountedString();
        if (record != nullptr && record->buffer != nullptr && args_.CountedWide() != wide)
            mismatched_ = true;
    }

    bool Sound() const { return !mismatched_ && !args_.Overrun(); }

private:
    CapturedArgs args_;
    bool mismatched_ = false;
};

template <class Unit>
bool CountedStringsSound(const Unit* format, size_t units, const uint8_t* args, size_t bytes, size_t textUnits)
{
    size_t i = 0;
    while (i < units && format[i] != u'Z')
        ++i;
    if (i == units)
        return true;  // no %Z: nothing to check, the usual case
    CountedCheck check(args, bytes, textUnits);
    (void)capture::Walk(format, check, textUnits);
    return check.Sound();
}

} // namespace

bool FormatCaptured(char16_t* buffer, size_t limit, const uint8_t* capture, size_t bytes, bool* overrun)
{
    if (buffer == nullptr || limit == 0)
        return false;
    buffer[0] = 0;
    if (bytes < kCaptureHeadBytes)
        return false;
    uint32_t head[2];
    std::memcpy(head, capture, sizeof head);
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
    const bool sound = narrow ? CountedStringsSound(format, units, format + formatBytes, head[1], limit - 1)
                              : CountedStringsSound(reinterpret_cast<const char16_t*>(format), units,
                                                    format + formatBytes, head[1], limit - 1);
    if (!sound)
        return false;
    CapturedArgs args(format + formatBytes, head[1], limit - 1);
    if (narrow)
        FormatWide(buffer, limit, format, args);
    else
        FormatWide(buffer, limit, reinterpret_cast<const char16_t*>(format), args);
    if (overrun != nullptr)
        *overrun = args.Overrun();
    return true;
}

} // namespace tslog::format
