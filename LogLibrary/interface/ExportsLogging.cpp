#include "TessaraLog.h"

#include "interface/LibraryState.h"

using namespace tslog;

extern "C" void TSLOG_CDECL TSLog_Log(const wchar_t* source, const wchar_t* format, ...)
{
    SharedGuard guard(Gate());
    if (State().initCount == 0 || format == nullptr || format[0] == L'\0')
        return;
}

extern "C" void TSLOG_CDECL TSLog_LogData(const wchar_t* source, uint32_t dataBytes, const void* data,
                                          const wchar_t* format, ...)
{
    SharedGuard guard(Gate());
    if (State().initCount == 0 || format == nullptr || format[0] == L'\0')
        return;
}
