/*
 * Drives a child service process over two pipes, reads back the records it received, and turns
 * them into pass or fail texts. Control lines go out on the child's stdin and answers come back on
 * its stdout; bulk records travel through a temporary file that the child writes and Records()
 * parses. Log() writes the producer and index into each record's text, ParseProducer() recovers
 * them, and the checks compare them with `logged`, which holds how many records each producer
 * logged. Library calls run between CallWatch::Enter and Leave, which share atomic slots with a
 * watchdog thread. Start() has to succeed before commands get an answer.
 */
#include "StressSupport.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "TessaraLog.h"

namespace stress {
namespace {

// Keeps the path up to and including its last separator, so C:\t\a.exe and "b.exe" give
// C:\t\b.exe. With no separator, npos + 1 wraps to 0 and the bare name is returned.
std::wstring BesideThisProgram(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return folder + name;
}

std::wstring Unescaped(const std::string& text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 5 < text.size() && text[i + 1] == 'u') {
            out.push_back(static_cast<wchar_t>(strtoul(text.substr(i + 2, 4).c_str(), nullptr, 16)));
            i += 5;
        } else {
            // Going through unsigned char keeps bytes from 0x80 up in the range 0x80 to 0xFF; a
            // signed char would be sign-extended to 0xFFxx.
            out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
        }
    }
    return out;
}

// Empty fields are kept, so n tabs give n + 1 fields, and an empty line gives one empty field.
// Records() relies on this to recognise a whole line by its field count, even when the source or
// data is empty.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        const size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos)
            return fields;
        from = tab + 1;
    }
}

// The trailing %lc is there to fail: "p3 n17" converts two values and is taken, while "p3 n17x"
// converts three and is refused. Both numbers are set together or both stay -1, so the checks need
// to test only the producer.
void ParseProducer(Arrived& record)
{
    int producer = -1, index = -1;
    wchar_t rest = 0;
    if (swscanf(record.text.c_str(), L"p%d n%d%lc", &producer, &index, &rest) == 2 && producer >= 0 && index >= 0) {
        record.producer = producer;
        record.index = index;
    }
}

std::string Name(const Arrived& r)
{
    return "p" + std::to_string(r.producer) + " n" + std::to_string(r.index);
}

} // namespace

// ---- ServiceProcess

bool ServiceProcess::Launch(const std::wstring& arguments)
{
    // Inheritable handles are needed for the child to receive its ends as standard handles.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr;
    if (!CreatePipe(&childIn, &toService_, &inherit, 0))
        return false;
    if (!CreatePipe(&fromService_, &childOut, &inherit, 0)) {
        CloseHandle(childIn);
        return false;
    }
    // Our own ends must not be inherited. A child holding a copy of the write end of its own stdin
    // would never see that pipe close when we close ours.
    SetHandleInformation(toService_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromService_, HANDLE_FLAG_INHERIT, 0);
    std::wstring command = L"\"" + BesideThisProgram(L"StressService.exe") + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    const BOOL ok = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started);
    // The child has its own copies by now. Were childOut left open here, the pipe would keep a
    // writer after the child's exit, and ReadLine() would wait out its limit where it now sees at
    // once that the service has gone.
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (!ok)
        return false;
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    return true;
}

bool ServiceProcess::Start(const std::wstring& arguments)
{
    // Up to 50 launches with 100 ms between them, which gives a predecessor time to let go of the
    // pipe. Failing to launch at all is not retried.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (!Launch(arguments))
            return false;
        std::string line;
        if (ReadLine(line, 10000) && line == "ready")
            return true;
        DWORD code = 0;
        // The exit code has to be read before Stop() closes the handle. A child still running
        // after 5 s yields STILL_ACTIVE (259), which is not 2 and so ends the attempts.
        WaitForSingleObject(process_, 5000);
        GetExitCodeProcess(process_, &code);
        Stop();
        if (code != 2)
            return false;
        Sleep(100);
    }
    return false;
}

// Asks first and kills only after 8 s without an exit. With no process it does nothing, so the
// destructor can follow an explicit Stop(), and Start() can be called again afterwards.
void ServiceProcess::Stop()
{
    if (process_ == nullptr)
        return;
    DWORD wrote = 0;
    WriteFile(toService_, "quit\n", 5, &wrote, nullptr);
    if (WaitForSingleObject(process_, 8000) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 0xDEAD);
        WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
    CloseHandle(toService_);
    CloseHandle(fromService_);
    process_ = toService_ = fromService_ = nullptr;
    // Text left over from this process would otherwise be read as the first line of the next one,
    // where Start() expects "ready".
    pending_.clear();
}

// Bytes are gathered in pending_ until a newline shows up, and whatever follows that newline stays
// there for the next call. On a timeout the partial line is kept too. The limit is tested only
// while the pipe is empty.
bool ServiceProcess::ReadLine(std::string& line, DWORD limitMs)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            pending_.erase(0, end + 1);
            return true;
        }
        DWORD available = 0;
        // ReadFile on an anonymous pipe blocks with no time limit, so the code peeks first and
        // then asks for no more than is already there.
        if (!PeekNamedPipe(fromService_, nullptr, 0, nullptr, &available, nullptr))
            return false;  // the service has gone
        if (available == 0) {
            if (GetTickCount64() - start >= limitMs)
                return false;
            Sleep(2);
            continue;
        }
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(fromService_, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr))
            return false;
        pending_.append(buffer, got);
    }
}

// Exactly one line is read per command, so the service must answer each command with a single line
// for answers to stay matched to their commands.
std::string ServiceProcess::Command(const std::string& line)
{
    if (process_ == nullptr)
        return "";
    const std::string out = line + "\n";
    DWORD wrote = 0;
    if (!WriteFile(toService_, out.data(), static_cast<DWORD>(out.size()), &wrote, nullptr))
        return "";
    std::string answer;
    return ReadLine(answer, 10000) ? answer : "";
}

ServiceCounts ServiceProcess::Counts()
{
    ServiceCounts counts;
    const std::string answer = Command("count");
    // The order of the fields is the order of the numbers in the answer. When no answer came,
    // nothing converts and the counts keep their zeros.
    sscanf(answer.c_str(), "%u %u %u %u %u %u %llu", &counts.records, &counts.connections, &counts.silentDrops,
           &counts.requests, &counts.maxSilentMs, &counts.reports, &counts.reported);
    return counts;
}

// An empty result can mean that no record arrived or that the dump failed; reports_ is empty as
// well in the latter case. Each call replaces the reports of the previous one, including what a
// reference from Reports() shows.
std::vector<Arrived> ServiceProcess::Records()
{
    std::vector<Arrived> records;
    reports_.clear();
    const std::wstring path = TempFileName(L"str");
    char narrow[MAX_PATH * 3];
    // Control lines are bytes, so the path is sent in the ANSI code page, while this side opens
    // the file by its wide name.
    WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
    if (Command(std::string("dump ") + narrow).rfind("ok", 0) != 0)
        return records;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr)
        return records;
    std::string line;
    int c;
    while ((c = fgetc(file)) != EOF) {
        // A record is complete only at its newline; text after the last newline is not parsed.
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        const std::vector<std::string> f = SplitTabs(line);
        line.clear();
        // Ten fields make a record: seven numbers, the source, the text and the data in hex. Lines
        // with any other count are skipped.
        if (f.size() != 10)
            continue;
        Arrived r;
        r.connection = static_cast<uint32_t>(strtoul(f[0].c_str(), nullptr, 10));
        r.instance = static_cast<uint32_t>(strtoul(f[1].c_str(), nullptr, 10));
        r.processId = static_cast<uint32_t>(strtoul(f[2].c_str(), nullptr, 10));
        r.threadId = static_cast<uint32_t>(strtoul(f[3].c_str(), nullptr, 10));
        r.silentMs = static_cast<uint32_t>(strtoul(f[4].c_str(), nullptr, 10));
        r.takenAtMs = static_cast<uint32_t>(strtoul(f[5].c_str(), nullptr, 10));
        r.command = static_cast<uint32_t>(strtoul(f[6].c_str(), nullptr, 10));
        r.source = Unescaped(f[7]);
        r.text = Unescaped(f[8]);
        // Two hex digits make one byte, so "0300" gives 03 and 00. A single digit left at the end
        // is ignored.
        for (size_t i = 0; i + 1 < f[9].size(); i += 2)
            r.data.push_back(static_cast<uint8_t>(strtoul(f[9].substr(i, 2).c_str(), nullptr, 16)));
        ParseProducer(r);
        (r.source == TSLOG_LIBRARY_SOURCE ? reports_ : records).push_back(std::move(r));
    }
    fclose(file);
    DeleteFileW(path.c_str());
    // The order checks depend on this sort, as they take the position in the vector for the order
    // of arrival.
    std::sort(records.begin(), records.end(),
              [](const Arrived& a, const Arrived& b) { return a.connection < b.connection; });
    std::sort(reports_.begin(), reports_.end(),
              [](const Arrived& a, const Arrived& b) { return a.connection < b.connection; });
    return records;
}

// Each poll is a full "count" command. The quiet period starts with the call itself, so a case
// where nothing arrives ends after about `quietMs`. The result may be above `expected` if more
// came in between two polls.
uint32_t ServiceProcess::WaitForRecords(uint32_t expected, DWORD quietMs, DWORD limitMs)
{
    const ULONGLONG start = GetTickCount64();
    ULONGLONG lastChange = start;
    uint32_t seen = Counts().records;
    while (seen < expected) {
        const ULONGLONG now = GetTickCount64();
        if (now - start >= limitMs || now - lastChange >= quietMs)
            break;
        Sleep(20);
        const uint32_t count = Counts().records;
        if (count != seen) {
            seen = count;
            lastChange = GetTickCount64();
        }
    }
    return seen;
}

// ---- checks

std::map<int, std::vector<const Arrived*>> ByProducer(const std::vector<Arrived>& records)
{
    // The pointers refer into `records`, which must outlive the map and must not be resized
    // meanwhile. Records without a parsed producer are left out.
    std::map<int, std::vector<const Arrived*>> by;
    for (const Arrived& r : records)
        if (r.producer >= 0)
            by[r.producer].push_back(&r);  // records come sorted by connection number
    return by;
}

std::string CheckNoneTwice(const std::vector<Arrived>& records)
{
    std::map<std::pair<int, int>, int> seen;
    std::string examples;
    int twice = 0;
    for (const Arrived& r : records) {
        if (r.producer < 0)
            continue;
        // Testing for exactly 2 counts a record once however often it came: three arrivals of p1
        // n4 add one to `twice`.
        if (++seen[{r.producer, r.index}] == 2) {
            ++twice;
            if (twice <= 5)
                examples += " " + Name(r) + " (again in connection " + std::to_string(r.connection) + ")";
        }
    }
    if (twice == 0)
        return "";
    return "expected each record once; " + std::to_string(twice) + " arrived more than once:" + examples;
}

int RetriedWithin(double downMs)
{
    // 1200 ms gives 2 + 2 = 4. The division drops the pause already begun, and the added 2 makes
    // up for it and for the further attempt.
    return static_cast<int>(downMs / 500.0) + 2;
}

std::string CheckEachProducersOrder(const std::vector<Arrived>& records, int retried)
{
    int behind = 0;
    std::string examples;
    for (const auto& [producer, list] : ByProducer(records)) {
        // `newest` is the highest index so far and does not fall back on a late record. Arrivals
        // n0 n3 n1 n2 n4 therefore count two behind, n1 and n2, while a single n3 delivered after
        // n5 counts one. An index equal to `newest` is not counted; duplicates are left to
        // CheckNoneTwice().
        int newest = -1;
        const Arrived* newestRecord = nullptr;
        for (const Arrived* r : list) {
            if (r->index < newest) {
                ++behind;
                if (behind <= 5)
                    examples += " " + Name(*r) + " in connection " + std::to_string(r->connection) + " behind n" +
                                std::to_string(newest) + " in connection " + std::to_string(newestRecord->connection) + ";";
            } else {
                newest = r->index;
                newestRecord = r;
            }
        }
    }
    // The allowance covers all producers together, not each one.
    if (behind <= retried)
        return "";
    return "expected each thread's records in the order it logged them, as the service numbered their "
           "connections (but for at most " + std::to_string(retried) + " retried while the service was down); " +
           std::to_string(behind) + " of " + std::to_string(records.size()) +
           " arrived behind a later record of their own thread:" + examples;
}

std::string CheckAllKnown(const std::vector<Arrived>& records, const std::vector<int>& logged)
{
    int strange = 0, wrongData = 0;
    std::string examples;
    for (const Arrived& r : records) {
        // The order of the tests matters: the producer must be known to be in range before it
        // indexes `logged`. Since `logged` holds counts, a producer that logged 5 has the valid
        // indices 0 to 4.
        if (r.producer < 0 || r.producer >= static_cast<int>(logged.size()) || r.index >= logged[r.producer]) {
            if (++strange <= 3) {
                std::string text;
                for (wchar_t c : r.text)
                    text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
                examples += " \"" + text + "\"";
            }
            continue;
        }
        // A record without data passes, as Log() sends data only when asked. Otherwise it must be
        // the same two 32-bit values, producer first, that Log() put there.
        if (!r.data.empty()) {
            uint32_t expected[2] = {static_cast<uint32_t>(r.producer), static_cast<uint32_t>(r.index)};
            if (r.data.size() != sizeof expected || memcmp(r.data.data(), expected, sizeof expected) != 0)
                ++wrongData;
        }
    }
    if (strange == 0 && wrongData == 0)
        return "";
    return "expected only the records logged, each with its own data; " + std::to_string(strange) +
           " were never logged:" + examples + "; " + std::to_string(wrongData) + " carried other data";
}

namespace {

// Per producer, which indices arrived.
std::vector<std::vector<bool>> Present(const std::vector<Arrived>& records, const std::vector<int>& logged)
{
    // One flag per logged record, so duplicates collapse into one. Records outside the logged
    // ranges are skipped, which keeps the indexing within bounds; CheckAllKnown() is what reports
    // them.
    std::vector<std::vector<bool>> got(logged.size());
    for (size_t p = 0; p < logged.size(); ++p)
        got[p].assign(static_cast<size_t>(logged[p]), false);
    for (const Arrived& r : records)
        if (r.producer >= 0 && r.producer < static_cast<int>(logged.size()) && r.index < logged[r.producer])
            got[r.producer][r.index] = true;
    return got;
}

} // namespace

std::string CheckAllArrived(const std::vector<Arrived>& records, const std::vector<int>& logged)
{
    const std::vector<std::vector<bool>> got = Present(records, logged);
    long missing = 0, total = 0;
    int producersShort = 0;
    std::string examples;
    for (size_t p = 0; p < logged.size(); ++p) {
        total += logged[p];
        // Each flag still false is a record that never came. A producer that logged nothing has no
        // flags and so counts as complete.
        const long lost = std::count(got[p].begin(), got[p].end(), false);
        if (lost == 0)
            continue;
        missing += lost;
        if (++producersShort <= 5)
            examples += " p" + std::to_string(p) + ": " + std::to_string(logged[p] - lost) + " of " + std::to_string(logged[p]) + ";";
    }
    if (missing == 0)
        return "";
    return "expected all " + std::to_string(total) + " records logged to arrive; " + std::to_string(total - missing) +
           " arrived, " + std::to_string(missing) + " lost, from " + std::to_string(producersShort) + " of " +
           std::to_string(logged.size()) + " threads:" + examples;
}

namespace {

// Counts back from the last record to the first gap: arrived, lost, arrived, arrived gives 2. It
// is 0 when the last record is lost or nothing was logged.
int RunFromEnd(const std::vector<bool>& got)
{
    int run = 0;
    // The decrement happens before got[i] is read, so i starts at the last element and the loop
    // ends before going below 0.
    for (size_t i = got.size(); i-- > 0 && got[i];)
        ++run;
    return run;
}

} // namespace

// `perProducer` may be null; otherwise text is appended to it, for the first 12 producers only.
// The sum still covers all of them.
int NewestKept(const std::vector<Arrived>& records, const std::vector<int>& logged, std::string* perProducer)
{
    const auto got = Present(records, logged);
    int sum = 0;
    for (size_t p = 0; p < got.size(); ++p) {
        const int run = RunFromEnd(got[p]);
        sum += run;
        if (perProducer != nullptr && p < 12)
            *perProducer += " p" + std::to_string(p) + ": " + std::to_string(run) + " of " + std::to_string(logged[p]) + ";";
    }
    if (perProducer != nullptr && got.size() > 12)
        *perProducer += " ...";
    return sum;
}

std::string DescribeGaps(const std::vector<Arrived>& records, const std::vector<int>& logged, int allowed)
{
    const auto got = Present(records, logged);
    int outside = 0;
    std::string examples;
    for (size_t p = 0; p < got.size(); ++p) {
        const int run = RunFromEnd(got[p]);
        // The record just before the run is lost by definition, so whatever arrived below it has a
        // gap after it. With 6 logged and n1, n4 and n5 arrived, the run is 2, firstOfRun is 4,
        // and n1 is outside because n2 and n3 are lost.
        const int firstOfRun = logged[p] - run;
        for (int i = 0; i < firstOfRun; ++i) {
            if (!got[p][i])
                continue;
            ++outside;
            if (outside <= 4)
                examples += " p" + std::to_string(p) + " n" + std::to_string(i) + " arrived but not all of n" +
                            std::to_string(i + 1) + " to n" + std::to_string(firstOfRun - 1) + ";";
        }
    }
    if (outside <= allowed)
        return "";
    return "expected the records of each thread that arrive to be its newest (at most " + std::to_string(allowed) +
           " in flight before them); " + std::to_string(outside) + " older ones arrived with newer ones lost:" + examples;
}

// ---- CallWatch

const char* CallName(Call call)
{
    switch (call) {
    case Call::Log: return "TSLog_Log";
    case Call::Config: return "a configuration call";
    case Call::Initialize: return "TSLog_Initialize";
    case Call::Terminate: return "TSLog_Terminate";
    default: return "?";
    }
}

CallWatch::CallWatch(DWORD extraMs) : extraMs_(extraMs)
{
    // Started in the body, when the slots and the stop flag are already initialised, because the
    // watchdog reads them at once.
    thread_ = CreateThread(nullptr, 0, &Watchdog, this, 0, nullptr);
}

// The watchdog uses this object's members, so it must have ended before they go. It notices the
// flag after its current sleep, which makes destruction take up to about 100 ms.
CallWatch::~CallWatch()
{
    stop_ = true;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
}

// `slot` must not be negative. Numbers from kSlots up wrap, so 1200 shares slot 0, and the two
// must not be inside a call at the same time.
void CallWatch::Enter(int slot, Call call, DWORD boundMs)
{
    Slot& s = slots_[slot % kSlots];
    s.call.store(static_cast<int>(call), std::memory_order_relaxed);
    s.bound.store(boundMs, std::memory_order_relaxed);
    // Stored last and with release: a watchdog that sees a nonzero `since` also sees the call and
    // bound written before it. Zero marks an idle slot.
    s.since.store(GetTickCount64(), std::memory_order_release);
}

// Must follow an Enter() on the same slot, since the time taken is measured from the `since`
// stored there.
void CallWatch::Leave(int slot)
{
    Slot& s = slots_[slot % kSlots];
    const uint64_t since = s.since.exchange(0, std::memory_order_acq_rel);
    const int call = s.call.load(std::memory_order_relaxed);
    const DWORD took = static_cast<DWORD>(GetTickCount64() - since);
    count_[call].fetch_add(1, std::memory_order_relaxed);
    DWORD seen = slowest_[call].load(std::memory_order_relaxed);
    // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends once
    // this value is stored or another thread has stored one at least as large.
    while (took > seen && !slowest_[call].compare_exchange_weak(seen, took)) {
    }
    const DWORD bound = s.bound.load(std::memory_order_relaxed) + extraMs_;
    // Keeps the bound of the latest overrun of this kind; zero means there was none, which is what
    // Overruns() tests.
    if (took > bound)
        overBound_[call].store(bound, std::memory_order_relaxed);
}

DWORD WINAPI CallWatch::Watchdog(void* context)
{
    auto* self = static_cast<CallWatch*>(context);
    while (!self->stop_) {
        Sleep(100);
        const uint64_t now = GetTickCount64();
        for (int i = 0; i < kSlots; ++i) {
            const uint64_t since = self->slots_[i].since.load(std::memory_order_acquire);
            if (since == 0)
                continue;
            const DWORD bound = self->slots_[i].bound.load() + self->extraMs_;
            // The extra second leaves room for a late call that still returns; Leave() then
            // records it as an overrun and the test can report it normally.
            if (now - since <= bound + 1000)
                continue;
            fprintf(stderr,
                    "\n[  FAILED  ] %s on thread slot %d has been inside for %u ms; expected it to return within "
                    "%u ms (its bound). Ending the process: a hung call cannot be joined.\n",
                    CallName(static_cast<Call>(self->slots_[i].call.load())), i, static_cast<unsigned>(now - since),
                    static_cast<unsigned>(bound));
            // The other calls in progress are listed because the stuck one may be waiting for one
            // of them.
            for (int k = 0; k < kSlots; ++k) {
                const uint64_t other = self->slots_[k].since.load();
                if (other != 0 && k != i)
                    fprintf(stderr, "  also inside: %s on slot %d for %u ms\n",
                            CallName(static_cast<Call>(self->slots_[k].call.load())), k, static_cast<unsigned>(now - other));
            }
            // TerminateProcess does not flush the C runtime's buffers, so without these two calls
            // the test output so far could be lost.
            fflush(stderr);
            fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }
    return 0;
}

// The slowest time is kept per kind, not per bound. If calls of one kind had different bounds, the
// time shown need not belong to the call that exceeded the bound shown.
std::string CallWatch::Overruns() const
{
    std::string out;
    for (int c = 0; c < static_cast<int>(Call::kCount); ++c) {
        const DWORD bound = overBound_[c].load();
        if (bound == 0)
            continue;
        out += std::string(out.empty() ? "" : "; ") + "expected every " + CallName(static_cast<Call>(c)) +
               " within " + std::to_string(bound) + " ms; the slowest took " + std::to_string(slowest_[c].load()) + " ms";
    }
    return out;
}

std::string CallWatch::Summary() const
{
    std::string out;
    for (int c = 0; c < static_cast<int>(Call::kCount); ++c) {
        if (count_[c].load() == 0)
            continue;
        out += std::string(out.empty() ? "" : ", ") + CallName(static_cast<Call>(c)) + " x" +
               std::to_string(count_[c].load()) + " slowest " + std::to_string(slowest_[c].load()) + " ms";
    }
    return out;
}

// The producer number doubles as the watch slot, so two threads must not log under the same
// producer at once. The text format has to stay in step with ParseProducer(), and the data layout
// with CheckAllKnown().
void Log(CallWatch& watch, int producer, int index, bool withData)
{
    watch.Enter(producer, Call::Log, kLogBoundMs);
    if (withData) {
        const uint32_t data[2] = {static_cast<uint32_t>(producer), static_cast<uint32_t>(index)};
        TSLog_LogData(L"stress", sizeof data, data, L"p%d n%d", producer, index);
    } else {
        TSLog_Log(L"stress", L"p%d n%d", producer, index);
    }
    watch.Leave(producer);
}

uint32_t Initialize(CallWatch& watch, int slot)
{
    watch.Enter(slot, Call::Initialize, kInitializeBoundMs);
    const uint32_t result = TSLog_Initialize();
    watch.Leave(slot);
    return result;
}

// The default bound assumes no configuration call is inside; a case that has some passes the
// longer one.
uint32_t Terminate(CallWatch& watch, int slot, DWORD boundMs)
{
    watch.Enter(slot, Call::Terminate, boundMs);
    const uint32_t result = TSLog_Terminate();
    watch.Leave(slot);
    return result;
}

// ---- threads and the process

namespace {

DWORD WINAPI RunBody(void* context)
{
    // Takes over the function that StartThread() allocated, so it and its captures are freed on
    // this thread when the body returns.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(context));
    (*body)();
    return 0;
}

} // namespace

HANDLE StartThread(std::function<void()> body)
{
    auto* heap = new std::function<void()>(std::move(body));
    // With this flag the 64 KiB is the reserved address space. Without it the size would be the
    // initial commit, and each thread would reserve the program's default stack size.
    HANDLE thread = CreateThread(nullptr, 64 * 1024, &RunBody, heap, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    // Only a failed start leaves the function with us. After a successful one the new thread owns
    // it and may already have deleted it.
    if (thread == nullptr)
        delete heap;
    return thread;
}

// Waits one by one, since WaitForMultipleObjects takes at most 64 handles. The limit is shared:
// with 1000 ms and 700 spent on the first thread, 300 remain for the rest, and once it is used up
// the others are only polled. A null handle from a failed start makes the result false.
bool JoinAll(std::vector<HANDLE>& threads, DWORD limitMs)
{
    const ULONGLONG start = GetTickCount64();
    bool all = true;
    for (HANDLE thread : threads) {
        if (thread == nullptr) {
            all = false;
            continue;
        }
        const ULONGLONG spent = GetTickCount64() - start;
        const DWORD left = spent >= limitMs ? 0 : static_cast<DWORD>(limitMs - spent);
        if (WaitForSingleObject(thread, left) != WAIT_OBJECT_0)
            all = false;
        // Closing the handle does not end the thread. After a false result some may still be
        // running and using what their bodies captured.
        CloseHandle(thread);
    }
    threads.clear();
    return all;
}

ProcessCounters ReadProcessCounters()
{
    ProcessCounters counters;
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
        counters.pagefileBytes = memory.PagefileUsage;
    GetProcessHandleCount(GetCurrentProcess(), &counters.handles);
    if (counters.handles == 0) {
        // Wine answers 0. Its handle table hands out the lowest free entry, so the highest of 64
        // handles opened now rises with every handle the process keeps open.
        HANDLE probes[64];
        uintptr_t top = 0;
        for (HANDLE& probe : probes) {
            probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            top = std::max(top, reinterpret_cast<uintptr_t>(probe));
        }
        for (HANDLE probe : probes)
            CloseHandle(probe);
        // Handle values go up in steps of 4, so a top of 400 is entry 100, and taking off the 64
        // probes leaves 36. The probes fill any holes first, so this is a measure to compare
        // between readings, not an exact count.
        counters.handles = static_cast<DWORD>(top / 4) - 64;
    }
    return counters;
}

HANDLE NewEvent()
{
    // Manual reset lets one SetEvent release all waiting threads, and the event stays set for
    // those that come later. The caller closes the handle.
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

std::wstring TempFileName(const wchar_t* prefix)
{
    wchar_t folder[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    // With 0 as the number, Windows picks an unused name and creates the empty file to hold it, so
    // the caller has a file to delete. Only the first three characters of the prefix are used.
    GetTempFileNameW(folder, prefix, 0, file);
    return file;
}

} // namespace stress
