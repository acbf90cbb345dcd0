// A host application as a Windows developer writes one: it logs from several threads, attaches
// binary data, changes and reads back the service's settings, and shuts the library down.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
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

// One line of the host's own, written at once so that it shows between the stand-in's lines (a
// redirected stdout is otherwise fully buffered until exit).
void Say(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfwprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

} // namespace

int wmain()
{
    const ULONGLONG start = GetTickCount64();
    wchar_t version[16];
    NVX_GetVersion(version, 16);
    Say(L"[host] TessaraLogLibrary %ls\n", version);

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
    Say(L"[host] set numeric setting 0 = 3: %hs\n", TSLog_ResultName(r));
    r = TSLog_SetNumConfig(1, 1000);
    Say(L"[host] set numeric setting 1 = 1000: %hs\n", TSLog_ResultName(r));
    r = TSLog_SetStringConfig(2, L"C:\\Logs\\demo");
    Say(L"[host] set string setting 2 = C:\\Logs\\demo: %hs\n", TSLog_ResultName(r));

    for (uint32_t id = 0; id < 2; ++id) {
        int32_t value = 0;
        r = TSLog_GetNumConfig(id, &value);
        Say(L"[host] numeric setting %u: %ld (%hs)\n", id, static_cast<long>(value), TSLog_ResultName(r));
        readBack += r == RESULT_OK;
    }

    uint32_t length = 0;
    r = TSLog_GetStringConfig(2, &length, nullptr);  // ask for the length first
    Say(L"[host] string setting 2 needs %u code units (%hs)\n", length, TSLog_ResultName(r));
    if (r == RESULT_MORE_DATA) {
        std::vector<wchar_t> text(length + 1, L'\0');
        r = TSLog_GetStringConfig(2, &length, text.data());
        Say(L"[host] string setting 2: \"%ls\" (%hs)\n", text.data(), TSLog_ResultName(r));
        readBack += r == RESULT_OK;
    }

    TSLog_Log(L"demo", L"host done");
    ++sent;
    TSLog_Terminate();

    Say(L"[host] summary: %d records sent, %d settings read back, %llu ms\n", sent, readBack,
                 static_cast<unsigned long long>(GetTickCount64() - start));
    return readBack == 3 ? 0 : 1;
}
