#include "core/format/TextConversion.h"

#include <cstdint>

namespace tslog::format {
namespace {

const char kNullText[] = "(null)";
constexpr size_t kNullTextLength = sizeof(kNullText) - 1;

template <class Unit>
size_t BoundedLength(const Unit* text, size_t max)
{
    size_t n = 0;
    while (n < max && text[n] != 0)
        ++n;
    return n;
}

// A string is read no further than its NUL, its precision, or (to size the padding) its width.
template <class Unit>
void WriteTerminated(FormatSink& sink, const ConversionSpec& spec, const Unit* text)
{
    const size_t max = spec.precision < 0 ? SIZE_MAX : static_cast<size_t>(spec.precision);
    const size_t width = static_cast<size_t>(spec.width);
    if (width != 0 && !spec.left) {
        const size_t length = BoundedLength(text, max < width ? max : width);
        OpenField(sink, spec, nullptr, 0, length, spec.zero);
    }
    const size_t written = sink.CopyText(text, max);
    if (spec.left && width > written)
        CloseField(sink, width - written);
}

void WriteUnits(FormatSink& sink, const char16_t* units, size_t count) { sink.Write(units, count); }
void WriteUnits(FormatSink& sink, const char* bytes, size_t count) { sink.WriteBytes(bytes, count); }

// Every unit of a counted string is printed, NULs included.
template <class Unit>
void WriteCounted(FormatSink& sink, const ConversionSpec& spec, const Unit* text, size_t count)
{
    const uint64_t padding = OpenField(sink, spec, nullptr, 0, count, spec.zero);
    WriteUnits(sink, text, count);
    CloseField(sink, padding);
}

} // namespace

void WriteCharacter(FormatSink& sink, const ConversionSpec& spec, char16_t type, ArgSource& args)
{
    const int32_t value = args.NextInt();
    const char16_t unit = IsNarrowText(spec, type) ? static_cast<char16_t>(value & 0xFF)
                                                   : static_cast<char16_t>(value);
    const uint64_t padding = OpenField(sink, spec, nullptr, 0, 1, spec.zero);
    sink.Put(unit);
    CloseField(sink, padding);
}

void WriteString(FormatSink& sink, const ConversionSpec& spec, char16_t type, ArgSource& args)
{
    if (IsNarrowText(spec, type)) {
        const char* text = args.NextNarrowString();
        WriteTerminated(sink, spec, text ? text : kNullText);
    } else {
        const char16_t* text = args.NextWideString();
        if (text)
            WriteTerminated(sink, spec, text);
        else
            WriteTerminated(sink, spec, kNullText);
    }
}

void WriteCountedString(FormatSink& sink, const ConversionSpec& spec, ArgSource& args)
{
    // Only w makes it wide; the precision does not apply.
    const CountedString* record = args.NextCountedString();
    if (record == nullptr) {
        WriteCounted(sink, spec, kNullText, kNullTextLength);
        return;
    }
    const uint16_t length = record->length;
    const void* buffer = record->buffer;
    if (buffer == nullptr)
        WriteCounted(sink, spec, kNullText, kNullTextLength);
    else if (spec.size & kSizeWide)
        WriteCounted(sink, spec, static_cast<const char16_t*>(buffer), length / 2u);
    else
        WriteCounted(sink, spec, static_cast<const char*>(buffer), length);
}

} // namespace tslog::format
