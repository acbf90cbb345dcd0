#include "TessaraLog.h"

#include "interface/Lifecycle.h"
#include "interface/ProcessState.h"
#include "interface/NoThrow.h"

using namespace tslog;

extern "C" uint32_t TSLOG_CALL TSLog_Initialize(void)
{
    return NoThrow(RESULT_OK, [] { return InitializeLibrary(State(), Gate()); });
}

extern "C" uint32_t TSLOG_CALL TSLog_Terminate(void)
{
    return NoThrow(RESULT_OK, [] { return TerminateLibrary(State(), Gate()); });
}
