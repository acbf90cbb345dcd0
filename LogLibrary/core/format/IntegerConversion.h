// d i u o x X and p: takes the argument the size prefixes call for and writes the number.
#pragma once

#include "core/format/ArgSource.h"
#include "core/format/ConversionSpec.h"
#include "core/format/FormatSink.h"

namespace tslog::format {

void WriteInteger(FormatSink& sink, const ConversionSpec& spec, char16_t type, ArgSource& args);

} // namespace tslog::format
