#include "TessaraLog.h"

#include "interface/LibraryState.h"
#include "interface/NoThrow.h"

using namespace tslog;

extern "C" uint32_t TSLOG_CALL TSLog_SetNumConfig(uint32_t id, int32_t value)
{
    SharedGuard guard(Gate());
    if (State().initCount == 0)
        return RESULT_NOT_INITIALIZED;
    if (id > 1)
        return RESULT_INVALID_PARAM;
    return RESULT_CONNECT_FAILED;
}

extern "C" uint32_t TSLOG_CALL TSLog_SetStringConfig(uint32_t id, const wchar_t* value)
{
    SharedGuard guard(Gate());
    if (State().initCount == 0)
        return RESULT_NOT_INITIALIZED;
    if (id != 2)
        return RESULT_INVALID_PARAM;
    return RESULT_CONNECT_FAILED;
}

extern "C" uint32_t TSLOG_CALL TSLog_GetNumConfig(uint32_t id, int32_t* value)
{
    SharedGuard guard(Gate());
    if (value == nullptr)
        return RESULT_INVALID_PARAM;
    if (State().initCount == 0)
        return RESULT_NOT_INITIALIZED;
    if (id > 3)
        return RESULT_INVALID_PARAM;
    return RESULT_CONNECT_FAILED;
}

extern "C" uint32_t TSLOG_CALL TSLog_GetStringConfig(uint32_t id, uint32_t* length, wchar_t* buffer)
{
    SharedGuard guard(Gate());
    if (length == nullptr)
        return RESULT_INVALID_PARAM;
    if (State().initCount == 0)
        return RESULT_NOT_INITIALIZED;
    if (id > 3)
        return RESULT_INVALID_PARAM;
    return RESULT_CONNECT_FAILED;
}
