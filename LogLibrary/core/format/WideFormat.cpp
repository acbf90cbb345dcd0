#include "core/format/WideFormat.h"

#include <cstdint>

#include "core/format/ConversionSpec.h"
#include "core/format/FloatConversion.h"
#include "core/format/FormatParse.h"
#include "core/format/FormatSink.h"
#include "core/format/IntegerConversion.h"
#include "core/format/TextConversion.h"

namespace tslog::format {
namespace {

using parse::ParseFlags;
using parse::ParsePrecision;
using parse::ParseSize;
using parse::ParseWidth;

template <class Unit>
void Format(FormatSink& sink, const Unit* f, ArgSource& args)
{
    while (!sink.Full()) {
        f = sink.CopyLiteral(f);
        if (*f != u'%')
            return;  // the end of the format, or a full buffer

        ConversionSpec spec;
        f = ParseFlags(f + 1, spec);
        f = ParseWidth(f, spec, args);
        f = ParsePrecision(f, spec, args);
        if (!ParseSize(f, spec)) {
            sink.Put(u'I');  // and what follows it is plain text
            ++f;
            continue;
        }
        const char16_t type = static_cast<char16_t>(*f);
        if (type == 0)
            return;
        ++f;

        switch (parse::ConversionOf(type)) {
        case parse::Conversion::kInteger:
            WriteInteger(sink, spec, type, args);
            break;
        case parse::Conversion::kCharacter:
            WriteCharacter(sink, spec, type, args);
            break;
        case parse::Conversion::kString:
            WriteString(sink, spec, type, args);
            break;
        case parse::Conversion::kCounted:
            WriteCountedString(sink, spec, args);
            break;
        case parse::Conversion::kCount:
            // Takes its pointer and writes nothing: a format from outside must not write memory.
            (void)args.NextPointer();
            break;
        case parse::Conversion::kFloat:
            WriteFloat(sink, spec, type, args.NextDoubleBits());
            break;
        case parse::Conversion::kLetter:
            sink.Put(type);
            break;
        }
    }
}

template <class Unit>
void FormatInto(char16_t* buffer, size_t limit, const Unit* format, ArgSource& args)
{
    if (buffer == nullptr || limit == 0)
        return;
    FormatSink sink(buffer, limit);
    if (format != nullptr)
        Format(sink, format, args);
    sink.Terminate();
}

} // namespace

void FormatWide(char16_t* buffer, size_t limit, const char16_t* format, ArgSource& args)
{
    FormatInto(buffer, limit, format, args);
}

void FormatWide(char16_t* buffer, size_t limit, const uint8_t* format, ArgSource& args)
{
    FormatInto(buffer, limit, format, args);
}

} // namespace tslog::format
