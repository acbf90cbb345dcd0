// e E f g G a A: a double, correctly rounded, spelled as the current Microsoft runtime spells it
// (exponent of at least two digits, "inf", "nan", "nan(ind)", "nan(snan)", %a with 13 digits).
#pragma once

#include <cstdint>

#include "core/format/ConversionSpec.h"
#include "core/format/FormatSink.h"

namespace tslog::format {

void WriteFloat(FormatSink& sink, const ConversionSpec& spec, char16_t type, uint64_t bits);

} // namespace tslog::format
