// A host that exits while the library is initialized and its worker is stuck in a delivery (the
// test runs a stand-in service that never reads). The system ends the worker before the library
// sees the process detach, which must then wait for nothing. Exit code 0.
#include <windows.h>

#include "HostChecks.h"
#include "TessaraLog.h"

int main()
{
    lifecycle::Check(TSLog_Initialize() == RESULT_OK, "TSLog_Initialize");
    for (int i = 0; i < 3; ++i)
        TSLog_Log(L"exit", L"record %d, never read", i);
    Sleep(500);  // the worker connects and blocks on the unread record
    std::printf("exiting while initialized\n");
    return lifecycle::g_failures == 0 ? 0 : 1;
}
