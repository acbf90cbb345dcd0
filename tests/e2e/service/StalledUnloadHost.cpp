// A host that unloads the library while the library's question to the service control manager is
// still unanswered: it suspends the manager (services.exe), initializes (the start-up wait asks
// the manager and gives up after its limit, leaving the question's thread waiting), terminates and
// frees the library, then lets the manager answer. The thread must keep the library's code mapped
// until it has ended, and then let it go. Exit code 0 when all holds; code unmapped under the
// thread would end the process with an access violation.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "TessaraLog.h"
#include "support/ServiceManagerStall.h"

namespace {

const wchar_t kLibrary[] = L"TessaraLogLibrary.dll";
constexpr DWORD kAnswerLimitMs = 1000;
constexpr DWORD kSlackMs = 1500;

using LifecycleFn = uint32_t(TSLOG_CALL*)();

int g_failures = 0;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::printf("FAILED: %s\n", what);
        ++g_failures;
    }
}

template <class Fn>
Fn Export(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool WaitUntilUnloaded(DWORD limitMs)
{
    const DWORD start = GetTickCount();
    while (GetModuleHandleW(kLibrary) != nullptr) {
        if (GetTickCount() - start > limitMs)
            return false;
        Sleep(20);
    }
    return true;
}

} // namespace

int main()
{
    tslog::test::CServiceManagerStall stall;
    const HMODULE library = LoadLibraryW(kLibrary);
    if (library == nullptr) {
        std::printf("FAILED: LoadLibraryW: %lu\n", GetLastError());
        return 2;
    }
    const auto initialize = Export<LifecycleFn>(library, "TSLog_Initialize");
    const auto terminate = Export<LifecycleFn>(library, "TSLog_Terminate");
    if (initialize == nullptr || terminate == nullptr || !stall.Stall()) {
        std::printf("FAILED: exports or services.exe not found\n");
        return 2;
    }

    const DWORD start = GetTickCount();
    Check(initialize() == TSLOG_RESULT_OK, "TSLog_Initialize");
    const DWORD initializeMs = GetTickCount() - start;
    std::printf("initialize took %lu ms with the manager stalled\n", static_cast<unsigned long>(initializeMs));
    Check(initializeMs < kAnswerLimitMs + kSlackMs, "initialize within the manager's answer limit");
    Check(terminate() == TSLOG_RESULT_OK, "TSLog_Terminate");
    FreeLibrary(library);
    Sleep(300);
    Check(GetModuleHandleW(kLibrary) != nullptr, "the library stays mapped while its question waits");

    stall.Resume();
    Check(WaitUntilUnloaded(10000), "the library is unloaded once the question has its answer");
    Sleep(300);  // a thread returning into unmapped code would fault by now
    std::printf("%s\n", g_failures == 0 ? "ok" : "failed");
    return g_failures == 0 ? 0 : 1;
}
