// c C s S and Z: characters, NUL-terminated strings and counted strings, wide or narrow.
#pragma once

#include "core/format/ArgSource.h"
#include "core/format/ConversionSpec.h"
#include "core/format/FormatSink.h"

namespace tslog::format {

void WriteCharacter(FormatSink& sink, const ConversionSpec& spec, char16_t type, ArgSource& args);
void WriteString(FormatSink& sink, const ConversionSpec& spec, char16_t type, ArgSource& args);
void WriteCountedString(FormatSink& sink, const ConversionSpec& spec, ArgSource& args);

} // namespace tslog::format
