#include "TessaraLog.h"

#include "interface/LibraryState.h"
#include "interface/NoThrow.h"

using namespace tslog;

extern "C" uint32_t TSLOG_CALL TSLog_Initialize(void)
{
    ExclusiveGuard guard(Gate());
    return NoThrow(RESULT_OK, [] {
        LibraryState& state = State();
        ++state.initCount;
        return RESULT_OK;
    });
}

extern "C" uint32_t TSLOG_CALL TSLog_Terminate(void)
{
    ExclusiveGuard guard(Gate());
    return NoThrow(RESULT_OK, [] {
        LibraryState& state = State();
        if (--state.initCount < 0)
            state.initCount = 0;  // a terminate without a matching initialize changes nothing
        return RESULT_OK;
    });
}
