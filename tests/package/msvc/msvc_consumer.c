/* A program built the way Visual Studio builds one: Microsoft's ABI and headers of the Windows
 * SDK's shape, no C runtime start-up (msvcrt's functions through their import library), linked
 * by Microsoft's linker rules against the package's TessaraLogLibrary.lib. It calls all nine
 * exports, both calling conventions, and prints what the service gave back; the records and the
 * settings it changed are checked at the stand-in. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include <TessaraLog.h>

static int check(int ok, const char* what)
{
    printf("msvc consumer: %s: %s\n", what, ok ? "ok" : "FAILED");
    return ok;
}

static int run(void)
{
    static const unsigned char data[] = {0xC0, 0xFF, 0xEE, 0x42};
    wchar_t version[9] = {0};
    wchar_t directory[64] = {0};
    uint32_t length = 0;
    int32_t level = -1;
    int ok = 1;

    ok &= check(NVX_GetVersion(version, 9) == TSLOG_RESULT_OK && wcscmp(version, L"3.16.0.0") == 0,
                "version");
    ok &= check(TSLog_Initialize() == TSLOG_RESULT_OK, "initialize");

    ok &= check(TSLog_SetNumConfig(TSLOG_SETTING_LOG_LEVEL, 4) == TSLOG_RESULT_OK, "set level");
    ok &= check(TSLog_GetNumConfig(TSLOG_SETTING_LOG_LEVEL, &level) == TSLOG_RESULT_OK && level == 4,
                "get level");
    ok &= check(TSLog_SetStringConfig(TSLOG_SETTING_LOG_DIRECTORY, L"D:\\msvc-consumer") == TSLOG_RESULT_OK,
                "set directory");
    ok &= check(TSLog_GetStringConfig(TSLOG_SETTING_LOG_DIRECTORY, &length, NULL) == TSLOG_RESULT_MORE_DATA,
                "directory length");
    ok &= check(length < 64 &&
                TSLog_GetStringConfig(TSLOG_SETTING_LOG_DIRECTORY, &length, directory) == TSLOG_RESULT_OK &&
                wcscmp(directory, L"D:\\msvc-consumer") == 0,
                "get directory");

    /* Arguments of every width through the __cdecl calls: a stdcall mix-up would unbalance the
     * stack here. */
    TSLog_Log(L"msvc", L"%s, %d-bit, %I64d, %Iu", L"clang-cl", (int)(8 * sizeof(void*)),
              -1234567890123LL, (size_t)12345);
    TSLog_LogData(L"msvc", (uint32_t)sizeof data, data, L"%u bytes of %S", (unsigned)sizeof data, "data");

    ok &= check(TSLog_Terminate() == TSLOG_RESULT_OK, "terminate");
    printf("msvc consumer: directory %ls, level %ld, %s\n", directory, (long)level, ok ? "all ok" : "FAILED");
    return ok ? 0 : 1;
}

void __cdecl consumer_start(void)
{
    ExitProcess((UINT)run());
}
