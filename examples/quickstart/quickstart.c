/* quickstart.c: log two records and read and change a setting of the log service. */
#include <stdio.h>

#include <TessaraLog.h>

int main(void)
{
    const unsigned char data[] = {0xDE, 0xAD, 0xBE, 0xEF};
    wchar_t directory[261] = {0}; /* 260 offered below; the last stays 0, a terminator */
    uint32_t length = 260;
    int32_t level = 0;
    uint32_t result;

    TSLog_Initialize(); /* records queue from here on, whether the service runs or not */

    TSLog_Log(L"app", L"%s started, %Iu-byte pointers", L"quickstart", sizeof(void*)); /* %Iu, not %zu */
    TSLog_LogData(L"app", sizeof data, data, L"a block of %u bytes", (unsigned)sizeof data);

    result = TSLog_GetNumConfig(TSLOG_SETTING_LOG_LEVEL, &level);
    printf("log level: %ld (%s)\n", (long)level, TSLog_ResultName(result));
    result = TSLog_SetNumConfig(TSLOG_SETTING_LOG_LEVEL, 3);
    printf("set log level 3: %s\n", TSLog_ResultName(result));
    result = TSLog_GetStringConfig(TSLOG_SETTING_LOG_DIRECTORY, &length, directory);
    printf("log directory: %ls (%s)\n", directory, TSLog_ResultName(result));

    TSLog_Terminate(); /* delivers what is queued (for up to 5 s), then stops */
    return result == TSLOG_RESULT_OK ? 0 : 1;
}
