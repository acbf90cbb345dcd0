#include "core/format/TextConversion.h"

#include <cstdint>

namespace tslog::format {
namespace {

const char kNullText[] = "(null)";
constexpr size_t kNullTextLength = sizeof(kNullText) - 1;

void WriteUnits(FormatSink& sink, const char16_t* units, size_t count) { sink.Write(units, count); }
void WriteUnits(FormatSink& sink, const char* bytes, size_t count) { sink.WriteBytes(bytes, count); }

// `length` counts the units before the NUL no further than StringReadBound: as far as the widest
// of the field's width and the room left, within the precision. So the field is sized and the text
// copied from one reading of it, which never goes past the NUL, the precision, or (to size the
// padding) the width.
// No more than `readable` of its units are read (a source that holds fewer than the length).
template <class Unit>
void WriteTerminated(FormatSink& sink, const ConversionSpec& spec, const Unit* text, size_t length,
                     size_t readable = SIZE_MAX)
{
    const size_t width = static_cast<size_t>(spec.width);
    if (width != 0 && !spec.left)
        OpenField(sink, spec, nullptr, 0, length < width ? length : width, spec.zero);
    const size_t room = sink.Room();
    const size_t units = length < readable ? length : readable;
    WriteUnits(sink, text, units);
    const size_t written = units < room ? units : room;
    if (spec.left && width > written)
        CloseField(sink, width - written);
}

template <class Unit>
void WriteTextArg(FormatSink& sink, const ConversionSpec& spec, TextArg<Unit> text, size_t bound)
{
    if (text.units != nullptr)
        WriteTerminated(sink, spec, text.units, text.length, text.readable);
    else
        WriteTerminated(sink, spec, kNullText, BoundedLength(kNullText, bound));
}

// Every unit of a counted string is printed, NULs included (no more than `readable` are read).
template <class Unit>
void WriteCounted(FormatSink& sink, const ConversionSpec& spec, const Unit* text, size_t count,
                  size_t readable = SIZE_MAX)
{
    const uint64_t padding = OpenField(sink, spec, nullptr, 0, count, spec.zero);
    WriteUnits(sink, text, count < readable ? count : readable);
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
    const size_t bound = StringReadBound(spec, sink.Room());
    if (IsNarrowText(spec, type))
        WriteTextArg(sink, spec, args.NextNarrowString(bound), bound);
    else
        WriteTextArg(sink, spec, args.NextWideString(bound), bound);
}

void WriteCountedString(FormatSink& sink, const ConversionSpec& spec, ArgSource& args)
{
    // Only w makes it wide; the precision does not apply.
    const CountedString* record = args.NextCountedString((spec.size & kSizeWide) != 0);
    if (record == nullptr) {
        WriteCounted(sink, spec, kNullText, kNullTextLength);
        return;
    }
    const uint16_t length = record->length;
    const void* buffer = record->buffer;
    if (buffer == nullptr)
        WriteCounted(sink, spec, kNullText, kNullTextLength);
    else if (spec.size & kSizeWide)
        WriteCounted(sink, spec, static_cast<const char16_t*>(buffer), length / 2u, args.CountedReadable());
    else
        WriteCounted(sink, spec, static_cast<const char*>(buffer), length, args.CountedReadable());
}

} // namespace tslog::format
