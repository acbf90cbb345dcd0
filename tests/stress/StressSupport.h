// What the stress cases share: the fixture service as a child process (StressService.exe beside
// this program), the records it received, the checks made on them, a watch on every library call
// with its bound, threads with small stacks, and the process's memory and handle counts.
//
// The cases are a host as any host is: they use the public header and the DLL's exports, and
// Win32, nothing of the library's own. Each record's text is "p<producer> n<index>": the
// producer is the case's own number for a thread (thread ids are reused once threads end), the
// index counts that producer's calls from 0.
//
// Threads: ServiceProcess and the checks on the test's thread; CallWatch from any thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace stress {

// Bounds of the calls, from the public header's worst cases, with a loose margin for a loaded
// machine. A logging call never waits for the service.
constexpr DWORD kLogBoundMs = 1000;
// 3000 ms for an instance + 1000 for the manager + 3000 + 3000 + 3000 for the exchange = 13 s.
constexpr DWORD kConfigBoundMs = 13000 + 2000;
// The first initialize against a service the manager does not know: no start-up wait at all;
// the header's 30 s is the bound of a wait that does not happen here.
constexpr DWORD kInitializeBoundMs = 30000;
// The last terminate with no configuration call inside: the 5 s drain, about 1 s to stop the
// delivery, and 2 s of margin.
constexpr DWORD kLastTerminateBoundMs = 5000 + 1000 + 2000;
// The same with configuration calls inside: they may hold it 6 s more.
constexpr DWORD kLastTerminateWithConfigBoundMs = kLastTerminateBoundMs + 6000;

// The queue's capacity: records waiting in the library, and the one being delivered.
constexpr int kCapacity = 4000;
constexpr int kInFlight = 1;

// ---- the fixture service

struct Arrived {
    uint32_t connection = 0;  // as the service numbered it, taking it up
    uint32_t instance = 0;
    uint32_t processId = 0;
    uint32_t threadId = 0;
    uint32_t silentMs = 0;  // from taking the connection up to its first byte
    uint32_t takenAtMs = 0;
    uint32_t command = 0;
    std::wstring source;
    std::wstring text;
    std::vector<uint8_t> data;
    int producer = -1;  // from the text, -1 when it is not "p<producer> n<index>"
    int index = -1;
};

struct ServiceCounts {
    uint32_t records = 0;
    uint32_t connections = 0;
    uint32_t silentDrops = 0;
    uint32_t requests = 0;
    uint32_t maxSilentMs = 0;
    uint32_t reports = 0;             // the library's reports of drops, not among `records`
    unsigned long long reported = 0;  // the drops they told of
};

class ServiceProcess {
public:
    ServiceProcess() = default;
    ~ServiceProcess() { Stop(); }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Starts StressService.exe with `arguments` and waits until it serves. A pipe still held by
    // a predecessor that is going makes it exit at once (code 2): it is started again then.
    bool Start(const std::wstring& arguments);
    void Stop();

    // One control line and its answer; empty when none came within 10 s.
    std::string Command(const std::string& line);
    bool Release() { return Command("release") == "ok"; }
    bool Down() { return Command("down") == "ok"; }
    bool Up() { return Command("up") == "ok"; }
    ServiceCounts Counts();
    // The host's records, in the order the service took their connections up; the library's
    // reports of drops (source tag TSLOG_LIBRARY_SOURCE) are left out, and kept for Reports().
    std::vector<Arrived> Records();
    const std::vector<Arrived>& Reports() const { return reports_; }

    // Waits until `expected` records have arrived, or none has arrived for `quietMs`, or
    // `limitMs` has passed; returns the count then.
    uint32_t WaitForRecords(uint32_t expected, DWORD quietMs, DWORD limitMs);

private:
    bool Launch(const std::wstring& arguments);
    bool ReadLine(std::string& line, DWORD limitMs);

    HANDLE process_ = nullptr;
    HANDLE toService_ = nullptr;
    HANDLE fromService_ = nullptr;
    std::string pending_;
    std::vector<Arrived> reports_;  // of the last Records()
};

// ---- the checks; each returns an empty string when it holds, else what was expected and what came

// The records of each producer, in the order the service numbered their connections.
std::map<int, std::vector<const Arrived*>> ByProducer(const std::vector<Arrived>& records);

// No producer's record arrived twice.
std::string CheckNoneTwice(const std::vector<Arrived>& records);
// Each producer's records arrived in the order it logged them, as the service numbered them.
// `retried`: how many records may come behind later ones of their thread because a delivery of
// theirs failed (the service down) and they went back to the queue's tail, as the README says.
std::string CheckEachProducersOrder(const std::vector<Arrived>& records, int retried = 0);
// The most records that can have gone back to the queue's tail in `downMs` with the service down:
// one failed attempt per retry pause of 500 ms, and one more.
int RetriedWithin(double downMs);
// Records that are not "p<producer> n<index>" of a producer below `producers` with an index below
// what it logged, or whose data is not the data their index was logged with.
std::string CheckAllKnown(const std::vector<Arrived>& records, const std::vector<int>& logged);
// Every record logged arrived.
std::string CheckAllArrived(const std::vector<Arrived>& records, const std::vector<int>& logged);
// Of each producer, the newest records it kept: the run of its records that arrived, ending with
// its last one (empty when its last did not arrive). Sum over the producers.
int NewestKept(const std::vector<Arrived>& records, const std::vector<int>& logged, std::string* perProducer);
// The records outside each producer's newest run ("a4 had n17 arrive, but not n18 to n29").
std::string DescribeGaps(const std::vector<Arrived>& records, const std::vector<int>& logged, int allowed);

// ---- the calls, each watched against its bound

enum class Call { Log, Config, Initialize, Terminate, kCount };
const char* CallName(Call call);

// Every call made through it is timed against its bound plus `extraMs` (a case where calls may
// wait for TSLog_Initialize and TSLog_Terminate of other threads gives them that time, as the
// header does); a watchdog thread ends the process with a message when a call stays inside a
// second longer than that, as a hung call would otherwise hold the test until ctest's timeout
// without saying which call it was.
class CallWatch {
public:
    static constexpr int kSlots = 1200;
    explicit CallWatch(DWORD extraMs = 0);
    ~CallWatch();
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

    // `slot` is the caller's own (a producer's number); one call at a time per slot.
    void Enter(int slot, Call call, DWORD boundMs);
    void Leave(int slot);
    DWORD Slowest(Call call) const { return slowest_[static_cast<int>(call)].load(); }
    uint64_t Count(Call call) const { return count_[static_cast<int>(call)].load(); }
    // "" when every call kept its bound, else the slowest of each kind that did not.
    std::string Overruns() const;
    std::string Summary() const;

private:
    struct Slot {
        std::atomic<uint64_t> since{0};
        std::atomic<int> call{0};
        std::atomic<DWORD> bound{0};
    };
    static DWORD WINAPI Watchdog(void* self);

    DWORD extraMs_;
    Slot slots_[kSlots];
    std::atomic<DWORD> slowest_[static_cast<int>(Call::kCount)]{};
    std::atomic<DWORD> overBound_[static_cast<int>(Call::kCount)]{};  // the bound a call exceeded
    std::atomic<uint64_t> count_[static_cast<int>(Call::kCount)]{};
    std::atomic<bool> stop_{false};
    HANDLE thread_ = nullptr;
};

// The watched library calls. `producer` is the slot; the text is "p<producer> n<index>", and a
// record with `withData` carries 8 bytes: the producer and the index.
void Log(CallWatch& watch, int producer, int index, bool withData = false);
uint32_t Initialize(CallWatch& watch, int slot);
uint32_t Terminate(CallWatch& watch, int slot, DWORD boundMs = kLastTerminateBoundMs);

// ---- threads and the process

// A thread with a 64 KiB stack (a thousand of them fit an x86 process); null on failure.
HANDLE StartThread(std::function<void()> body);
// Waits for all `threads` (any number) up to `limitMs` in all; true when all ended. Closes them.
bool JoinAll(std::vector<HANDLE>& threads, DWORD limitMs);

struct ProcessCounters {
    uint64_t pagefileBytes = 0;  // PagefileUsage: Wine reports PrivateUsage as 0
    DWORD handles = 0;  // Wine: the handle table's top in use, which a handle leak raises all the same
};
ProcessCounters ReadProcessCounters();

// A manual-reset event with no name.
HANDLE NewEvent();

std::wstring TempFileName(const wchar_t* prefix);

} // namespace stress
