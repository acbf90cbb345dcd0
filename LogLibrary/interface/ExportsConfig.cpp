// The four configuration exports: each takes the shared guard once, for the whole call, and runs
// its body (ConfigCalls.h) under it.
//
// Host threads, any number at once, each on a connection of its own.
#include "TessaraLog.h"

#include "config/ConfigCalls.h"
#include "interface/ProcessState.h"
#include "interface/NoThrow.h"

using namespace tslog;

extern "C" uint32_t TSLOG_CALL TSLog_SetNumConfig(uint32_t id, int32_t value)
{
    SharedGuard guard(Gate());
    return NoThrow(RESULT_NO_REPLY, [&] { return SetNumConfig(State(), id, value); });
}

extern "C" uint32_t TSLOG_CALL TSLog_SetStringConfig(uint32_t id, const wchar_t* value)
{
    SharedGuard guard(Gate());
    return NoThrow(RESULT_NO_REPLY, [&] { return SetStringConfig(State(), id, value); });
}

extern "C" uint32_t TSLOG_CALL TSLog_GetNumConfig(uint32_t id, int32_t* value)
{
    SharedGuard guard(Gate());
    return NoThrow(RESULT_NO_REPLY, [&] { return GetNumConfig(State(), id, value); });
}

extern "C" uint32_t TSLOG_CALL TSLog_GetStringConfig(uint32_t id, uint32_t* length, wchar_t* buffer)
{
    SharedGuard guard(Gate());
    return NoThrow(RESULT_NO_REPLY, [&] { return GetStringConfig(State(), id, length, buffer); });
}
