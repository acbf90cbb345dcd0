/* Links the import library from the installed package, from C, and calls through it. */
#include <stdio.h>
#include <wchar.h>

#include <TessaraLog.h>

int main(void)
{
    wchar_t version[9];
    uint32_t result = NVX_GetVersion(version, 9);
    int ok = result == RESULT_OK && wcscmp(version, L"3.16.0.0") == 0;
    ok = ok && TSLog_Initialize() == RESULT_OK && TSLog_Terminate() == RESULT_OK;
    printf("consumer: version %ls, %s\n", version, ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
