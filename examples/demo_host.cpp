// A host application as a Windows developer writes one: it logs from several threads, attaches
// binary data, changes and reads back the service's settings, and shuts the library down.
#include <windows.h>

#include <cwchar>
#include <vector>

#include <TessaraLog.h>

namespace {

constexpr int kThreads = 4;
constexpr int kRecordsPerThread = 25;

DWORD WINAPI Worker(void* arg)
{
    const int index = static_cast<int>(reinterpret_cast<INT_PTR>(arg));
    for (int i = 0; i < kRecordsPerThread; ++i)
        TSLog_Log(L"worker", L"thread %d step %3d of %d: %s", index, i + 1, kRecordsPerThread,
                  i % 2 ? L"tick" : L"tock");
    return 0;
}

const wchar_t* ResultName(uint32_t r)
{
    switch (r) {
    case RESULT_OK: return L"RESULT_OK";
    case RESULT_BAD_DATA: return L"RESULT_BAD_DATA";
    case RESULT_NOT_INITIALIZED: return L"RESULT_NOT_INITIALIZED";
    case RESULT_INVALID_PARAM: return L"RESULT_INVALID_PARAM";
    case RESULT_MORE_DATA: return L"RESULT_MORE_DATA";
    case RESULT_CONNECT_FAILED: return L"RESULT_CONNECT_FAILED";
    case RESULT_NO_REPLY: return L"RESULT_NO_REPLY";
    default: return L"service status";
    }
}

} // namespace

int wmain()
{
    const ULONGLONG start = GetTickCount64();
    wchar_t version[16];
    NVX_GetVersion(version, 16);
    std::wprintf(L"[host] TessaraLogLibrary %ls\n", version);

    TSLog_Initialize();
    int sent = 0;

    TSLog_Log(L"demo", L"host started, pid %lu, %d worker threads", GetCurrentProcessId(), kThreads);
    TSLog_Log(L"demo", L"formats: %-8s|%08X|%+d|%#o|%I64d|%p|%S", L"left", 0xBEEFu, 42, 8,
              static_cast<long long>(-1234567890123), reinterpret_cast<void*>(&sent), "narrow");
    sent += 2;

    HANDLE threads[kThreads];
    for (int t = 0; t < kThreads; ++t)
        threads[t] = CreateThread(nullptr, 0, Worker, reinterpret_cast<void*>(static_cast<INT_PTR>(t)), 0, nullptr);
    WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
    for (HANDLE h : threads)
        CloseHandle(h);
    sent += kThreads * kRecordsPerThread;

    const unsigned char blob[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02, 0x03, 0x7F, 0x80, 0xFF};
    TSLog_LogData(L"demo", sizeof(blob), blob, L"binary block of %u bytes", static_cast<unsigned>(sizeof(blob)));
    ++sent;

    int readBack = 0;
    uint32_t r = TSLog_SetNumConfig(0, 3);
    std::wprintf(L"[host] set numeric setting 0 = 3: %ls\n", ResultName(r));
    r = TSLog_SetNumConfig(1, 1000);
    std::wprintf(L"[host] set numeric setting 1 = 1000: %ls\n", ResultName(r));
    r = TSLog_SetStringConfig(2, L"C:\\Logs\\demo");
    std::wprintf(L"[host] set string setting 2 = C:\\Logs\\demo: %ls\n", ResultName(r));

    for (uint32_t id = 0; id < 2; ++id) {
        int32_t value = 0;
        r = TSLog_GetNumConfig(id, &value);
        std::wprintf(L"[host] numeric setting %u: %ld (%ls)\n", id, static_cast<long>(value), ResultName(r));
        readBack += r == RESULT_OK;
    }

    uint32_t length = 0;
    r = TSLog_GetStringConfig(2, &length, nullptr);  // ask for the length first
    std::wprintf(L"[host] string setting 2 needs %u code units (%ls)\n", length, ResultName(r));
    if (r == RESULT_MORE_DATA) {
        std::vector<wchar_t> text(length + 1, L'\0');
        r = TSLog_GetStringConfig(2, &length, text.data());
        std::wprintf(L"[host] string setting 2: \"%ls\" (%ls)\n", text.data(), ResultName(r));
        readBack += r == RESULT_OK;
    }

    TSLog_Log(L"demo", L"host done");
    ++sent;
    TSLog_Terminate();

    std::wprintf(L"[host] summary: %d records sent, %d settings read back, %llu ms\n", sent, readBack,
                 static_cast<unsigned long long>(GetTickCount64() - start));
    return readBack == 3 ? 0 : 1;
}
