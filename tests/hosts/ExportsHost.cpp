// Loads the library by name, checks that it exports exactly the nine calls by name and by ordinal,
// and reads the version through the export. Exit code 0 when all holds.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "TessaraLog.h"

namespace {

const char* const kExports[] = {
    "TSLog_Initialize",   "TSLog_Terminate",    "TSLog_Log",
    "TSLog_LogData",      "TSLog_SetNumConfig", "TSLog_SetStringConfig",
    "TSLog_GetNumConfig", "TSLog_GetStringConfig", "NVX_GetVersion",
};

int g_failures = 0;

void Check(bool ok, const char* what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        ++g_failures;
}

// The export directory of the loaded image: its named exports must be exactly the nine.
void CheckExportDirectory(HMODULE module)
{
    auto base = reinterpret_cast<const BYTE*>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    Check(exports->NumberOfNames == 9, "exactly nine named exports");
    Check(exports->NumberOfFunctions == 9, "exactly nine exported functions");
    Check(exports->Base == 1, "ordinals start at 1");
}

} // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "TessaraLogLibrary.dll";
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        std::printf("FAIL LoadLibrary(%s): error %lu\n", path, GetLastError());
        return 1;
    }
    CheckExportDirectory(module);

    for (int i = 0; i < 9; ++i) {
        FARPROC byName = GetProcAddress(module, kExports[i]);
        FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(i + 1));
        std::string what = std::string(kExports[i]) + " by name and ordinal " + std::to_string(i + 1);
        Check(byName != nullptr && byName == byOrdinal, what.c_str());
    }

    using GetVersionFn = uint32_t(TSLOG_CALL*)(wchar_t*, uint32_t);
    auto getVersion = reinterpret_cast<GetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "NVX_GetVersion")));
    wchar_t version[16] = {};
    const bool gotVersion = getVersion != nullptr && getVersion(version, 16) == RESULT_OK;
    Check(gotVersion && std::wcscmp(version, L"3.16.0.0") == 0, "NVX_GetVersion reads 3.16.0.0");
    std::printf("version %ls\n", version);

    FreeLibrary(module);
    std::printf("%d failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
