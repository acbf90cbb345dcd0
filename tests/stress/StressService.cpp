// StressService: a log service for the stress tests, started by a test as a child process in its
// Wine prefix. It serves the service pipe with N instances (--instances), each with a thread of
// its own that takes connections up in parallel with the others, and numbers each connection
// when its thread takes it up (one counter for all instances), so that two connections open at
// once may be numbered in the other order than they were opened. It owns the state event; it is
// not registered with the service control manager, so the library trusts whatever serves the pipe.
//
// How it serves each connection (--mode):
//   fast     reads the message at once;
//   hold     takes the connection up and reads nothing until the host says "release", then reads
//            at once from then on;
//   late     waits --delay ms after taking a connection up, then reads;
//   pause    reads a record's 48-byte header, pauses --delay ms, then reads the rest;
//   serial   one connection at a time over all instances: every instance accepts, but only one
//            at a time takes its connection up, reads the record and waits for the client to
//            close; only then does another instance serve the connection it holds;
//   silent   drops a connection that stays --delay ms without a byte (counted, no record), and
//            reads each record in --read ms (the header, a pause, the rest).
// --down starts with the state event saying "down"; --jitter MS delays each thread's taking up of
// a connection by 0 to MS ms (chosen at random), as a loaded machine schedules a thread late.
// Configuration requests get proper replies from a small settings table, in every mode.
//
// Control, one line each way on standard input and output: "release", "down", "up" -> "ok";
// "count" -> "<records> <connections> <silentDrops> <requests> <maxSilentMs> <reports> <reported>",
// where records are the host's and reports the library's own records of drops (source tag
// "#TSLOG"), which told of <reported> dropped records in all;
// "dump PATH" -> "ok <records>", the records written to PATH one a line, tab-separated:
// connection number, instance, process id, thread id, ms from taking up to the first byte, ms
// from start when taken up, command, source, text (both escaped: \uXXXX outside printable ASCII
// and for '\' and tab), data in hex. "quit" (or the end of input) stops it. It prints "ready"
// once it serves. Exit code 2: the pipe is served by another process already.
//
// Threads: one per instance, the control thread (main); the record list is under one lock.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const wchar_t kPipeName[] = L"\\\\.\\pipe\\TessaraLogService.pipe";
const wchar_t kStateEventName[] = L"Global\\TessaraLogService.StateEvent";
constexpr uint32_t kPipeBufferBytes = 65536;
constexpr uint32_t kRecordHeaderBytes = 48;
constexpr uint32_t kMaxMessageBytes = 8u << 20;  // no record of the tests comes near it
constexpr DWORD kReadLimitMs = 10000;            // a client that stops writing mid-message
constexpr DWORD kPeerLeaveLimitMs = 5000;

enum class Mode { Fast, Hold, Late, Pause, Serial, Silent };

struct Options {
    uint32_t instances = 1;
    Mode mode = Mode::Fast;
    DWORD delayMs = 0;
    DWORD readMs = 0;
    DWORD jitterMs = 0;
    bool startDown = false;
};

struct Record {
    uint32_t connection = 0;
    uint32_t instance = 0;
    uint32_t processId = 0;
    uint32_t threadId = 0;
    uint32_t silentMs = 0;
    uint32_t takenAtMs = 0;
    uint32_t command = 0;
    std::wstring source;
    std::wstring text;
    std::vector<uint8_t> data;
};

Options g_options;
HANDLE g_stop = nullptr;     // manual reset: the service stops
HANDLE g_release = nullptr;  // manual reset: hold mode reads from now on
HANDLE g_state = nullptr;
CRITICAL_SECTION g_serial;   // serial mode: held by the instance listening or serving
CRITICAL_SECTION g_lock;     // the records and the settings
std::vector<Record> g_records;
size_t g_reports = 0;          // of g_records: the library's reports of drops
uint64_t g_reportedDrops = 0;  // the drops they told of
const std::wstring kLibrarySource = L"#TSLOG";  // the library's own tag (TSLOG_LIBRARY_SOURCE)
std::atomic<uint32_t> g_connections{0};
std::atomic<uint32_t> g_silentDrops{0};
std::atomic<uint32_t> g_requests{0};
std::atomic<uint32_t> g_maxSilentMs{0};
ULONGLONG g_startTick = 0;
int32_t g_numbers[2] = {3, 30};
std::wstring g_directory = L"C:\\logs";

uint32_t MsSinceStart()
{
    return static_cast<uint32_t>(GetTickCount64() - g_startTick);
}

uint32_t LoadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void StoreU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

enum class Io { Ok, PeerGone, TimedOut, Stopped };

// One pipe instance with its own event for overlapped I/O.
class Instance {
public:
    Instance(uint32_t index, HANDLE pipe) : index_(index), pipe_(pipe), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
                                           random_(0x9E3779B9u * (index + 1)) {}

    void Run();

private:
    Io Wait(BOOL started, DWORD& bytes, DWORD limitMs);
    Io Accept();
    // Reads exactly `count` bytes; the first byte may take `firstLimitMs`, the rest kReadLimitMs.
    Io ReadExact(uint8_t* into, uint32_t count, DWORD firstLimitMs, bool* gotFirst);
    Io Write(const uint8_t* bytes, uint32_t count);
    void WaitForPeerToLeave();
    bool Pause(DWORD ms) { return WaitForSingleObject(g_stop, ms) == WAIT_TIMEOUT; }
    void Serve(uint32_t connection, uint32_t takenAtMs);
    // The time since the connection was taken up without a byte: at the first byte, or when the
    // client leaves (or is dropped) having sent none.
    void NoteSilence()
    {
        silentMs_ = static_cast<uint32_t>(GetTickCount64() - takenTick_);
        uint32_t seen = g_maxSilentMs.load();
        while (silentMs_ > seen && !g_maxSilentMs.compare_exchange_weak(seen, silentMs_)) {
        }
    }
    void Answer(const std::vector<uint8_t>& request);
    uint32_t NextRandom()
    {
        random_ ^= random_ << 13;
        random_ ^= random_ >> 17;
        random_ ^= random_ << 5;
        return random_;
    }

    uint32_t index_;
    HANDLE pipe_;
    HANDLE event_;
    OVERLAPPED overlapped_{};
    uint32_t random_;
    ULONGLONG takenTick_ = 0;
    uint32_t silentMs_ = 0;
};

Io Instance::Wait(BOOL started, DWORD& bytes, DWORD limitMs)
{
    bytes = 0;
    if (started)
        return GetOverlappedResult(pipe_, &overlapped_, &bytes, FALSE) ? Io::Ok : Io::PeerGone;
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING)
        return error == ERROR_PIPE_CONNECTED ? Io::Ok : Io::PeerGone;
    HANDLE both[2] = {event_, g_stop};
    const DWORD woke = WaitForMultipleObjects(2, both, FALSE, limitMs);
    if (woke != WAIT_OBJECT_0) {
        CancelIoEx(pipe_, &overlapped_);
        GetOverlappedResult(pipe_, &overlapped_, &bytes, TRUE);
        if (bytes != 0 && woke == WAIT_TIMEOUT)
            return Io::Ok;  // completed as it was cancelled
        return woke == WAIT_TIMEOUT ? Io::TimedOut : Io::Stopped;
    }
    return GetOverlappedResult(pipe_, &overlapped_, &bytes, FALSE) ? Io::Ok : Io::PeerGone;
}

Io Instance::Accept()
{
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    ResetEvent(event_);
    const BOOL connected = ConnectNamedPipe(pipe_, &overlapped_);
    if (!connected && GetLastError() == ERROR_NO_DATA)
        return Io::PeerGone;  // the client came and went already
    DWORD bytes = 0;
    return Wait(connected, bytes, INFINITE);
}

Io Instance::ReadExact(uint8_t* into, uint32_t count, DWORD firstLimitMs, bool* gotFirst)
{
    uint32_t got = 0;
    while (got < count) {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_;
        ResetEvent(event_);
        DWORD bytes = 0;
        const BOOL done = ReadFile(pipe_, into + got, count - got, nullptr, &overlapped_);
        const bool first = gotFirst != nullptr && !*gotFirst;
        const Io io = Wait(done, bytes, first ? firstLimitMs : kReadLimitMs);
        if (bytes != 0 && first) {
            *gotFirst = true;
            NoteSilence();
        }
        got += bytes;
        if (io != Io::Ok && got < count)
            return io;
        if (io != Io::Ok && bytes == 0)
            return io;
    }
    return Io::Ok;
}

Io Instance::Write(const uint8_t* bytes, uint32_t count)
{
    uint32_t sent = 0;
    while (sent < count) {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_;
        ResetEvent(event_);
        DWORD wrote = 0;
        const BOOL done = WriteFile(pipe_, bytes + sent, count - sent, nullptr, &overlapped_);
        const Io io = Wait(done, wrote, kReadLimitMs);
        sent += wrote;
        if (io != Io::Ok)
            return io;
    }
    return Io::Ok;
}

// Reads and drops bytes until the client closes its end (or the limit passes).
void Instance::WaitForPeerToLeave()
{
    const ULONGLONG start = GetTickCount64();
    uint8_t sink[256];
    while (GetTickCount64() - start < kPeerLeaveLimitMs) {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_;
        ResetEvent(event_);
        DWORD bytes = 0;
        const BOOL done = ReadFile(pipe_, sink, sizeof sink, nullptr, &overlapped_);
        if (Wait(done, bytes, kPeerLeaveLimitMs) != Io::Ok)
            return;
    }
}

void Instance::Answer(const std::vector<uint8_t>& request)
{
    // A reply: the 12-byte prefix, then bodyLength, status, a reserved word and the payload.
    const uint32_t command = LoadU32(&request[8]);
    const uint32_t id = request.size() >= 20 ? LoadU32(&request[16]) : 0xFFFFFFFFu;
    uint32_t status = 0;
    std::vector<uint8_t> payload;
    EnterCriticalSection(&g_lock);
    if (command == 3 && request.size() >= 24) {
        const int32_t value = static_cast<int32_t>(LoadU32(&request[20]));
        if (id > 1)
            status = id <= 3 ? 0x20000002u : 0x20000001u;
        else if (value < 0 || (id == 0 && value > 5))
            status = 0x20000004u;
        else
            g_numbers[id] = value;
    } else if (command == 4 && request.size() >= 22) {
        if (id == 2)
            g_directory.assign(reinterpret_cast<const wchar_t*>(&request[20]), (request.size() - 22) / 2);
        else
            status = id == 3 ? 0x20000003u : id <= 1 ? 0x20000002u : 0x20000001u;
    } else if (command == 5) {
        if (id <= 1) {
            StoreU32(payload, static_cast<uint32_t>(g_numbers[id]));
        } else if (id <= 3) {
            const std::wstring text = id == 2 ? g_directory : L"stress-service";
            for (wchar_t c : text) {
                payload.push_back(static_cast<uint8_t>(c));
                payload.push_back(static_cast<uint8_t>(static_cast<uint16_t>(c) >> 8));
            }
            payload.push_back(0);
            payload.push_back(0);
        } else {
            status = 0x20000001u;
        }
    } else {
        status = 0x20000005u;
    }
    LeaveCriticalSection(&g_lock);
    if (status != 0)
        payload.clear();
    std::vector<uint8_t> reply;
    const uint32_t body = 12 + static_cast<uint32_t>(payload.size());
    StoreU32(reply, 12 + body);
    StoreU32(reply, 12);
    StoreU32(reply, command);
    StoreU32(reply, body);
    StoreU32(reply, status);
    StoreU32(reply, 0);
    reply.insert(reply.end(), payload.begin(), payload.end());
    g_requests.fetch_add(1);
    if (Write(reply.data(), static_cast<uint32_t>(reply.size())) == Io::Ok)
        WaitForPeerToLeave();  // a disconnect now would throw away the reply unread
}

void Instance::Serve(uint32_t connection, uint32_t takenAtMs)
{
    const Options& o = g_options;
    if (o.mode == Mode::Hold) {
        HANDLE both[2] = {g_release, g_stop};
        if (WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0)
            return;
    }
    if (o.mode == Mode::Late && !Pause(o.delayMs))
        return;
    const DWORD firstLimit = o.mode == Mode::Silent ? o.delayMs : kReadLimitMs;
    bool gotFirst = false;
    uint8_t header[kRecordHeaderBytes];
    Io io = ReadExact(header, 12, firstLimit, &gotFirst);
    if (!gotFirst)
        NoteSilence();
    if (io == Io::TimedOut && !gotFirst && o.mode == Mode::Silent) {
        g_silentDrops.fetch_add(1);
        return;
    }
    if (io != Io::Ok)
        return;
    const uint32_t total = LoadU32(header);
    const uint32_t command = LoadU32(header + 8);
    if (command >= 3 && command <= 5) {
        if (total < 16 || total > kMaxMessageBytes)
            return;
        std::vector<uint8_t> request(header, header + 12);
        request.resize(total);
        if (ReadExact(request.data() + 12, total - 12, kReadLimitMs, nullptr) == Io::Ok)
            Answer(request);
        return;
    }
    if ((command != 1 && command != 2) || ReadExact(header + 12, kRecordHeaderBytes - 12, kReadLimitMs, nullptr) != Io::Ok)
        return;
    if (o.mode == Mode::Pause && !Pause(o.delayMs))
        return;
    if (o.mode == Mode::Silent && !Pause(o.readMs))
        return;
    const uint32_t sourceBytes = LoadU32(header + 32);
    const uint32_t textBytes = LoadU32(header + 36);
    const uint32_t dataBytes = LoadU32(header + 40);
    if (sourceBytes > 12 || textBytes > 4094 || dataBytes > kMaxMessageBytes || (sourceBytes | textBytes) % 2 != 0)
        return;
    std::vector<uint8_t> rest(sourceBytes + textBytes + dataBytes);
    if (!rest.empty() && ReadExact(rest.data(), static_cast<uint32_t>(rest.size()), kReadLimitMs, nullptr) != Io::Ok)
        return;
    Record record;
    record.connection = connection;
    record.instance = index_;
    record.processId = LoadU32(header + 24);
    record.threadId = LoadU32(header + 28);
    record.silentMs = silentMs_;
    record.takenAtMs = takenAtMs;
    record.command = command;
    for (uint32_t i = 0; i + 1 < sourceBytes; i += 2)
        record.source.push_back(static_cast<wchar_t>(rest[i] | rest[i + 1] << 8));
    for (uint32_t i = 0; i + 1 < textBytes; i += 2)
        record.text.push_back(static_cast<wchar_t>(rest[sourceBytes + i] | rest[sourceBytes + i + 1] << 8));
    record.data.assign(rest.begin() + sourceBytes + textBytes, rest.end());
    // The library's report of drops: counted apart, so that "records" are the host's alone.
    const bool report = record.source == kLibrarySource;
    uint64_t reported = 0;
    for (size_t i = 0; report && i < record.text.size() && record.text[i] >= L'0' && record.text[i] <= L'9'; ++i)
        reported = reported * 10 + static_cast<uint64_t>(record.text[i] - L'0');
    EnterCriticalSection(&g_lock);
    g_records.push_back(std::move(record));
    if (report) {
        ++g_reports;
        g_reportedDrops += reported;
    }
    LeaveCriticalSection(&g_lock);
    if (o.mode == Mode::Serial)
        WaitForPeerToLeave();
}

void Instance::Run()
{
    const bool serial = g_options.mode == Mode::Serial;
    while (WaitForSingleObject(g_stop, 0) == WAIT_TIMEOUT) {
        // Serial: every instance accepts (a client may reach any of them: a new instance is
        // connectable before its server waits on it), but one at a time takes its connection up,
        // serves it and waits for the client to leave; the others hold theirs unread meanwhile.
        const Io accepted = Accept();
        if (serial)
            EnterCriticalSection(&g_serial);
        if (accepted == Io::Ok) {
            if (g_options.jitterMs != 0)
                Pause(NextRandom() % (g_options.jitterMs + 1));
            // Taken up now: the number says in which order the instances' threads got to them.
            takenTick_ = GetTickCount64();
            const uint32_t connection = g_connections.fetch_add(1) + 1;
            silentMs_ = 0;
            Serve(connection, MsSinceStart());
        }
        DisconnectNamedPipe(pipe_);
        if (serial)
            LeaveCriticalSection(&g_serial);
        if (accepted == Io::Stopped)
            break;
    }
    CancelIoEx(pipe_, nullptr);
}

DWORD WINAPI InstanceThread(void* context)
{
    static_cast<Instance*>(context)->Run();
    return 0;
}

// ---- control

std::string Escaped(const std::wstring& text)
{
    std::string out;
    char unit[8];
    for (wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F && c != L'\\') {
            out.push_back(static_cast<char>(c));
        } else {
            snprintf(unit, sizeof unit, "\\u%04X", static_cast<unsigned>(static_cast<uint16_t>(c)));
            out += unit;
        }
    }
    return out;
}

bool Dump(const std::string& path, size_t& count)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    EnterCriticalSection(&g_lock);
    count = g_records.size();
    for (const Record& r : g_records) {
        fprintf(file, "%u\t%u\t%u\t%u\t%u\t%u\t%u\t%s\t%s\t", r.connection, r.instance, r.processId, r.threadId,
                r.silentMs, r.takenAtMs, r.command, Escaped(r.source).c_str(), Escaped(r.text).c_str());
        for (uint8_t b : r.data)
            fprintf(file, "%02X", b);
        fputc('\n', file);
    }
    LeaveCriticalSection(&g_lock);
    const bool ok = fclose(file) == 0;
    return ok;
}

void Reply(const std::string& line)
{
    const std::string out = line + "\n";
    DWORD wrote = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &wrote, nullptr);
}

bool ReadLine(std::string& line)
{
    line.clear();
    char c = 0;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
        if (c == '\n')
            return true;
        if (c != '\r')
            line.push_back(c);
    }
    return !line.empty();
}

bool ParseOptions(int argc, wchar_t** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == L"--down") {
            g_options.startDown = true;
        } else if (a == L"--instances" && hasValue) {
            g_options.instances = static_cast<uint32_t>(_wtoi(argv[++i]));
        } else if (a == L"--delay" && hasValue) {
            g_options.delayMs = static_cast<DWORD>(_wtoi(argv[++i]));
        } else if (a == L"--read" && hasValue) {
            g_options.readMs = static_cast<DWORD>(_wtoi(argv[++i]));
        } else if (a == L"--jitter" && hasValue) {
            g_options.jitterMs = static_cast<DWORD>(_wtoi(argv[++i]));
        } else if (a == L"--mode" && hasValue) {
            const std::wstring m = argv[++i];
            if (m == L"fast") g_options.mode = Mode::Fast;
            else if (m == L"hold") g_options.mode = Mode::Hold;
            else if (m == L"late") g_options.mode = Mode::Late;
            else if (m == L"pause") g_options.mode = Mode::Pause;
            else if (m == L"serial") g_options.mode = Mode::Serial;
            else if (m == L"silent") g_options.mode = Mode::Silent;
            else return false;
        } else {
            return false;
        }
    }
    return g_options.instances >= 1 && g_options.instances <= 64;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (!ParseOptions(argc, argv)) {
        fprintf(stderr, "usage: StressService [--instances N] [--mode fast|hold|late|pause|serial|silent] "
                        "[--delay MS] [--read MS] [--jitter MS] [--down]\n");
        return 1;
    }
    g_startTick = GetTickCount64();
    InitializeCriticalSection(&g_lock);
    InitializeCriticalSection(&g_serial);
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE: look for a server of the pipe first.
    if (WaitNamedPipeW(kPipeName, 1) || GetLastError() != ERROR_FILE_NOT_FOUND)
        return 2;
    std::vector<Instance*> instances;
    for (uint32_t i = 0; i < g_options.instances; ++i) {
        HANDLE pipe = CreateNamedPipeW(kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, g_options.instances,
                                       kPipeBufferBytes, kPipeBufferBytes, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE)
            return 2;
        instances.push_back(new Instance(i, pipe));
    }
    // A client's check may hold the event for a moment, created signaled: set its state anyway.
    g_state = CreateEventW(nullptr, TRUE, g_options.startDown, kStateEventName);
    if (g_state == nullptr)
        return 1;
    if (g_options.startDown)
        SetEvent(g_state);
    else
        ResetEvent(g_state);
    std::vector<HANDLE> threads;
    for (Instance* instance : instances)
        threads.push_back(CreateThread(nullptr, 0, &InstanceThread, instance, 0, nullptr));
    Reply("ready");

    std::string line;
    while (ReadLine(line)) {
        if (line == "release") {
            SetEvent(g_release);
            Reply("ok");
        } else if (line == "down") {
            SetEvent(g_state);
            Reply("ok");
        } else if (line == "up") {
            ResetEvent(g_state);
            Reply("ok");
        } else if (line == "count") {
            EnterCriticalSection(&g_lock);
            const size_t records = g_records.size() - g_reports, reports = g_reports;
            const uint64_t reported = g_reportedDrops;
            LeaveCriticalSection(&g_lock);
            char out[160];
            snprintf(out, sizeof out, "%u %u %u %u %u %u %llu", static_cast<unsigned>(records), g_connections.load(),
                     g_silentDrops.load(), g_requests.load(), g_maxSilentMs.load(), static_cast<unsigned>(reports),
                     static_cast<unsigned long long>(reported));
            Reply(out);
        } else if (line.rfind("dump ", 0) == 0) {
            size_t count = 0;
            Reply(Dump(line.substr(5), count) ? "ok " + std::to_string(count) : "failed");
        } else if (line == "quit") {
            break;
        } else {
            Reply("unknown command");
        }
    }
    SetEvent(g_state);
    SetEvent(g_stop);
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 5000);
    Reply("bye");
    return 0;
}
