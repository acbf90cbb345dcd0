#include "Subjects.h"

#include <cstdarg>

#include "TessaraLog.h"
#include "core/format/WideFormat.h"

namespace bench {
namespace {

constexpr size_t kFormatUnits = 2048;

void FormatOnStack(const char16_t* format, ...)
{
    char16_t buffer[kFormatUnits];
    va_list list;
    va_start(list, format);
    {
        tslog::format::VaListArgs args(list);
        tslog::format::FormatWide(buffer, kFormatUnits, format, args);
    }
    va_end(list);
}

} // namespace

void OurLogOnce()
{
    TSLog_Log(L"app", L"user %s id %d", L"alice", 42);
}

void FormatOnce()
{
    FormatOnStack(u"user %s id %d", u"alice", 42);
}

} // namespace bench
