#include "transport/ServiceManagerQuery.h"

#include <cstring>
#include <cwchar>  // wcscmp

#include "platform/ModuleReference.h"
#include "platform/UniqueHandle.h"

namespace tslog {
namespace {

constexpr size_t kMaxNameUnits = 256;  // the manager's limit for a service name, without the NUL
constexpr int kRetries = 2;

// One query, shared by the callers waiting for it and the thread asking it; whoever lets go last
// frees it. Taken from the process heap, not the C runtime's: the thread is no runtime thread.
struct QueryBlock {
    volatile LONG references;
    HANDLE answered;  // manual reset; set once `answer` is final, which the event then publishes
    HMODULE module;   // the thread's reference to the library's code
    ServiceQueryAnswer answer;
    wchar_t name[kMaxNameUnits + 1];
};

void Release(QueryBlock* block) noexcept
{
    if (block != nullptr && InterlockedDecrement(&block->references) == 0) {
        if (block->answered != nullptr)
            CloseHandle(block->answered);
        HeapFree(GetProcessHeap(), 0, block);
    }
}

// A caller's reference to a block.
class BlockReference {
public:
    BlockReference() noexcept = default;
    explicit BlockReference(QueryBlock* adopted) noexcept : block_(adopted) {}
    ~BlockReference() { Release(block_); }
    BlockReference(const BlockReference&) = delete;
    BlockReference& operator=(const BlockReference&) = delete;

    QueryBlock* operator->() const noexcept { return block_; }
    explicit operator bool() const noexcept { return block_ != nullptr; }

private:
    QueryBlock* block_ = nullptr;
};

// Constant-initialized: no constructor runs at load, none at unload.
SRWLOCK g_lock = SRWLOCK_INIT;
QueryBlock* g_outstanding = nullptr;  // holds a reference of its own while its thread runs

class ExclusiveLock {
public:
    ExclusiveLock() noexcept { AcquireSRWLockExclusive(&g_lock); }
    ~ExclusiveLock() { ReleaseSRWLockExclusive(&g_lock); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
};

uint32_t LastErrorOr(uint32_t fallback) noexcept
{
    const DWORD error = GetLastError();
    return error != 0 ? error : fallback;
}

ServiceQueryAnswer AskManagerOnce(const wchar_t* name) noexcept
{
    ServiceQueryAnswer answer = {};
    // SC_MANAGER_CONNECT and SERVICE_QUERY_STATUS: what any interactive user is granted.
    const UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        answer.error = LastErrorOr(ERROR_GEN_FAILURE);
        return answer;
    }
    const UniqueServiceHandle service(OpenServiceW(manager.get(), name, SERVICE_QUERY_STATUS));
    if (!service) {
        answer.error = LastErrorOr(ERROR_GEN_FAILURE);
        return answer;
    }
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&answer.status),
                              sizeof answer.status, &needed)) {
        answer.error = LastErrorOr(ERROR_GEN_FAILURE);
        answer.status = SERVICE_STATUS_PROCESS{};
    }
    return answer;
}

DWORD WINAPI AskManager(void* parameter)
{
    QueryBlock* block = static_cast<QueryBlock*>(parameter);
    ServiceQueryAnswer answer = AskManagerOnce(block->name);
    for (int retry = 0; retry < kRetries && answer.error != 0 && answer.error != ERROR_SERVICE_DOES_NOT_EXIST; ++retry)
        answer = AskManagerOnce(block->name);
    block->answer = answer;
    const HMODULE module = block->module;
    {
        // Before the answer is announced: a caller that sees it and asks again starts a new query.
        ExclusiveLock lock;
        g_outstanding = nullptr;  // this block, published under the lock before the thread ran
    }
    SetEvent(block->answered);
    Release(block);  // the outstanding slot's reference
    Release(block);  // the thread's own
    ReleaseOwnModuleAndExitThread(module, 0);
}

// Under the lock, with no query outstanding: starts one and publishes it. Null, with the error,
// when it cannot be started.
QueryBlock* StartQuery(const wchar_t* name, size_t nameUnits, uint32_t& error) noexcept
{
    auto* block = static_cast<QueryBlock*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(QueryBlock)));
    if (block == nullptr) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    block->references = 1;
    std::memcpy(block->name, name, nameUnits * sizeof(wchar_t));
    block->answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    block->module = block->answered != nullptr ? AcquireOwnModule() : nullptr;
    if (block->module == nullptr) {
        error = LastErrorOr(ERROR_GEN_FAILURE);
        Release(block);
        return nullptr;
    }
    block->references = 3;  // the caller, the thread, the outstanding slot
    // A small stack: the thread only calls the manager.
    const HANDLE thread = CreateThread(nullptr, 256 * 1024, &AskManager, block, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                       nullptr);
    if (thread == nullptr) {
        error = LastErrorOr(ERROR_GEN_FAILURE);
        ReleaseOwnModule(block->module);
        block->references = 1;
        Release(block);
        return nullptr;
    }
    CloseHandle(thread);
    g_outstanding = block;
    return block;
}

} // namespace

ServiceQueryAnswer QueryServiceWithin(const wchar_t* serviceName, uint32_t limitMs) noexcept
{
    ServiceQueryAnswer failed = {};
    size_t nameUnits = 0;
    while (serviceName != nullptr && nameUnits <= kMaxNameUnits && serviceName[nameUnits] != L'\0')
        ++nameUnits;
    if (nameUnits == 0 || nameUnits > kMaxNameUnits) {
        failed.error = ERROR_INVALID_NAME;
        return failed;
    }
    const DWORD begun = GetTickCount();
    for (;;) {
        QueryBlock* joined = nullptr;
        {
            ExclusiveLock lock;
            if (g_outstanding != nullptr) {
                InterlockedIncrement(&g_outstanding->references);
                joined = g_outstanding;
            } else if ((joined = StartQuery(serviceName, nameUnits, failed.error)) == nullptr) {
                return failed;
            }
        }
        const BlockReference query(joined);
        const DWORD spent = GetTickCount() - begun;
        const DWORD left = spent < limitMs ? limitMs - spent : 0;
        if (WaitForSingleObject(query->answered, left) != WAIT_OBJECT_0) {
            failed.error = ERROR_TIMEOUT;
            return failed;
        }
        if (std::wcscmp(query->name, serviceName) == 0)
            return query->answer;
        // Another service's answer: its thread has ended its query, so the next round starts ours.
    }
}

} // namespace tslog
