#include "core/format/ArrayArgs.h"

#include <cstring>

namespace tslog::format {

FormatArg FormatArg::Double(double v)
{
    FormatArg a(Kind::Double);
    std::memcpy(&a.doubleBits, &v, sizeof v);
    return a;
}

const FormatArg* ArrayArgs::Take(FormatArg::Kind kind)
{
    const size_t index = next_++;
    if (index >= count_ || args_[index].kind != kind) {
        mismatched_ = true;
        return nullptr;
    }
    return &args_[index];
}

int32_t ArrayArgs::NextInt()
{
    const FormatArg* a = Take(FormatArg::Kind::Int);
    return a ? a->int32 : 0;
}

int64_t ArrayArgs::NextInt64()
{
    const FormatArg* a = Take(FormatArg::Kind::Int64);
    return a ? a->int64 : 0;
}

uintptr_t ArrayArgs::NextPointer()
{
    const FormatArg* a = Take(FormatArg::Kind::Pointer);
    return a ? a->pointer : 0;
}

uint64_t ArrayArgs::NextDoubleBits()
{
    const FormatArg* a = Take(FormatArg::Kind::Double);
    return a ? a->doubleBits : 0;
}

const char* ArrayArgs::NextNarrowString()
{
    const FormatArg* a = Take(FormatArg::Kind::NarrowString);
    return a ? a->narrow : nullptr;
}

const char16_t* ArrayArgs::NextWideString()
{
    const FormatArg* a = Take(FormatArg::Kind::WideString);
    return a ? a->wide : nullptr;
}

const CountedString* ArrayArgs::NextCountedString()
{
    const FormatArg* a = Take(FormatArg::Kind::CountedString);
    return a ? a->counted : nullptr;
}

} // namespace tslog::format
