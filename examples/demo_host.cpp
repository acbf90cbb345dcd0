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

// `--flood N`: one thread logs N records at once as well, more than the queue holds, so that some
// are dropped and the library reports them to the service.
int wmain(int argc, wchar_t** argv)
{
    const int flood = argc == 3 && std::wcscmp(argv[1], L"--flood") == 0 ? _wtoi(argv[2]) : 0;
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

    if (flood > 0) {
        // Far faster than one connection per record can deliver: past 4000 waiting, the oldest go.
        for (int i = 0; i < flood; ++i)
            TSLog_Log(L"flood", L"flood record %d of %d", i + 1, flood);
        sent += flood;
        Say(L"[host] flooded %d records at once\n", flood);
    }

    const unsigned char blob[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02, 0x03, 0x7F, 0x80, 0xFF};
    TSLog_LogData(L"demo", sizeof(blob), blob, L"binary block of %u bytes", static_cast<unsigned>(sizeof(blob)));
    ++sent;

    int readBack = 0;
    uint32_t r = TSLog_SetNumConfig(TSLOG_SETTING_LOG_LEVEL, 3);
    Say(L"[host] set log level = 3: %hs\n", TSLog_ResultName(r));
    r = TSLog_SetNumConfig(TSLOG_SETTING_RETENTION_DAYS, 1000);
    Say(L"[host] set retention days = 1000: %hs\n", TSLog_ResultName(r));
    r = TSLog_SetStringConfig(TSLOG_SETTING_LOG_DIRECTORY, L"C:\\Logs\\demo");
    Say(L"[host] set log directory = C:\\Logs\\demo: %hs\n", TSLog_ResultName(r));

    const struct {
        uint32_t id;
        const wchar_t* name;
    } numbers[] = {{TSLOG_SETTING_LOG_LEVEL, L"log level"}, {TSLOG_SETTING_RETENTION_DAYS, L"retention days"}};
    for (const auto& setting : numbers) {
        int32_t value = 0;
        r = TSLog_GetNumConfig(setting.id, &value);
        Say(L"[host] %ls: %ld (%hs)\n", setting.name, static_cast<long>(value), TSLog_ResultName(r));
        readBack += r == RESULT_OK;
    }

    uint32_t length = 0;
    r = TSLog_GetStringConfig(TSLOG_SETTING_LOG_DIRECTORY, &length, nullptr);  // ask for the length first
    Say(L"[host] log directory needs %u code units (%hs)\n", length, TSLog_ResultName(r));
    if (r == RESULT_MORE_DATA) {
        std::vector<wchar_t> text(length + 1, L'\0');
        r = TSLog_GetStringConfig(TSLOG_SETTING_LOG_DIRECTORY, &length, text.data());
        Say(L"[host] log directory: \"%ls\" (%hs)\n", text.data(), TSLog_ResultName(r));
        readBack += r == RESULT_OK;
    }

    TSLog_Log(L"demo", L"host done");
    ++sent;
    TSLog_Terminate();

    // The host's own clock: from wmain to TSLog_Terminate's return, without Wine's start of the process.
    Say(L"[host] summary: %d records sent, %d settings read back, %llu ms from wmain to the return of TSLog_Terminate\n",
        sent, readBack, static_cast<unsigned long long>(GetTickCount64() - start));
    return readBack == 3 ? 0 : 1;
}
