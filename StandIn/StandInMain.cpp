// TessaraLogStandIn: the stand-in log service as a console program, for development and demos.
// Records go to standard output (or a file), one per line; status lines go to standard error.
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CStandInService.h"
#include "RecordFormat.h"
#include "StandInServiceMode.h"
#include "platform/UniqueHandle.h"

using namespace tslog::standin;
using tslog::UniqueFile;
using tslog::UniqueHandle;

namespace {

UniqueHandle g_stop;

BOOL WINAPI OnConsoleControl(DWORD type)
{
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
        SetEvent(g_stop.get());
        return TRUE;
    }
    return FALSE;
}

struct Arguments {
    bool json = false;
    bool quiet = false;
    bool help = false;
    std::wstring output;
    std::wstring ready;
    uint32_t instances = 4;
    unsigned long long exitAfter = 0;  // 0: runs until stopped
    std::vector<std::pair<uint32_t, std::wstring>> settings;
};

// Decimal digits only (no sign, no spaces), at most `max`.
bool ParseNumber(const wchar_t* text, unsigned long long max, unsigned long long& value)
{
    value = 0;
    if (!*text)
        return false;
    for (; *text; ++text) {
        if (*text < L'0' || *text > L'9')
            return false;
        const unsigned digit = static_cast<unsigned>(*text - L'0');
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// One entry per option. `value` names the option's value in --help (null for a flag); `allowed`
// says which values it takes, in --help and in the message that refuses any other. `apply` takes
// the value (null for a flag) and returns false to refuse it.
struct Option {
    const wchar_t* name;
    const char* value;
    const char* help;
    const char* allowed;
    bool (*apply)(const wchar_t* value, Arguments& args);
};

const Option kOptions[] = {
    {L"--json", nullptr, "print each record as one JSON object per line", nullptr,
     [](const wchar_t*, Arguments& a) { return a.json = true; }},
    {L"--output", "FILE", "append records to FILE (UTF-8) instead of standard output", "a file name",
     [](const wchar_t* v, Arguments& a) {
         a.output = v;
         return !a.output.empty();
     }},
    {L"--instances", "N", "pipe instances listening at once (default 4)", "a number from 1 to 64",
     [](const wchar_t* v, Arguments& a) {
         unsigned long long n = 0;
         if (!ParseNumber(v, 64, n) || n == 0)
             return false;
         a.instances = static_cast<uint32_t>(n);
         return true;
     }},
    {L"--set", "ID=VALUE", "start with setting ID set to VALUE (may be repeated)",
     "a setting's id, then = and a value it takes",
     [](const wchar_t* v, Arguments& a) {
         const wchar_t* eq = std::wcschr(v, L'=');
         unsigned long long id = 0;
         if (!eq || !ParseNumber(std::wstring(v, eq).c_str(), UINT32_MAX, id))
             return false;
         a.settings.emplace_back(static_cast<uint32_t>(id), eq + 1);
         return true;
     }},
    {L"--exit-after", "N", "stop by itself after N records (without it, only Ctrl+C stops it)",
     "a number of records from 1 to 4294967295",
     [](const wchar_t* v, Arguments& a) { return ParseNumber(v, UINT32_MAX, a.exitAfter) && a.exitAfter > 0; }},
    {L"--ready", "FILE", "create FILE once the pipe is served, delete it on exit (for scripts to wait on)",
     "a file name",
     [](const wchar_t* v, Arguments& a) {
         a.ready = v;
         return !a.ready.empty();
     }},
    {L"--quiet", nullptr, "print no records, only requests and the summary", nullptr,
     [](const wchar_t*, Arguments& a) { return a.quiet = true; }},
    // Handled by StandInServiceMode before this table, when it comes first.
    {L"--service", "VERB",
     "install, start, stop or remove the stand-in as the log service\n"
     "                    (first on the line; install takes --output FILE and --instances N)",
     "install, start, stop or remove, as the first option", [](const wchar_t*, Arguments&) { return false; }},
    {L"--help", nullptr, "show this text", nullptr, [](const wchar_t*, Arguments& a) { return a.help = true; }},
};

const Option* FindOption(const std::wstring& name)
{
    const std::wstring alias = name == L"-h" || name == L"/?" ? L"--help" : name;
    for (const Option& option : kOptions) {
        if (alias == option.name)
            return &option;
    }
    return nullptr;
}

void PrintHelp(const CStandInService& service)
{
    std::printf(
        "TessaraLogStandIn: a stand-in for the Tessara log service, for development and tests.\n"
        "It serves \\\\.\\pipe\\TessaraLogService.pipe, reports itself up through\n"
        "Global\\TessaraLogService.StateEvent, prints every log record it receives and answers\n"
        "configuration requests from the settings below.\n"
        "\n"
        "Usage: TessaraLogStandIn [options]\n");
    for (const Option& option : kOptions) {
        const std::string usage = ToUtf8(option.name) + (option.value ? std::string(" ") + option.value : "");
        std::printf("  %-18s%s\n", usage.c_str(), option.help);
        if (option.allowed)
            std::printf("  %-18s%s: %s\n", "", option.value, option.allowed);
    }
    std::printf(
        "\n"
        "Ctrl+C stops it; it then prints how many records, requests and bad inputs it received.\n"
        "\n"
        "Settings (id, type, access, name: meaning):\n%s"
        "A string is sent back followed by one NUL code unit.\n"
        "Statuses: 0x00000000 success, 0x%08X unknown setting, 0x%08X wrong type, 0x%08X read-only,\n"
        "0x%08X value out of range, 0x%08X malformed request.\n",
        service.DescribeSettings().c_str(), kStatusUnknownSetting, kStatusWrongType, kStatusReadOnly,
        kStatusOutOfRange, kStatusMalformedRequest);
}

bool Parse(int argc, wchar_t** argv, Arguments& args, std::string& problem)
{
    for (int i = 1; i < argc; ++i) {
        const Option* option = FindOption(argv[i]);
        if (!option) {
            problem = "unknown option: " + ToUtf8(argv[i]);
            return false;
        }
        const std::string name = ToUtf8(option->name);
        if (!option->value) {
            option->apply(nullptr, args);
            continue;
        }
        if (i + 1 >= argc) {
            problem = name + " needs " + option->value + ": " + option->allowed;
            return false;
        }
        const wchar_t* value = argv[++i];
        if (!option->apply(value, args)) {
            problem = name + " takes " + option->allowed + ", not \"" + ToUtf8(value) + "\"";
            return false;
        }
    }
    return true;
}

std::string Hex(uint32_t value)
{
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The file --ready names: absent until the pipe is served, removed again on the way out.
class ReadyFile {
public:
    explicit ReadyFile(std::wstring path) : path_(std::move(path))
    {
        if (!path_.empty())
            DeleteFileW(path_.c_str());
    }
    ~ReadyFile()
    {
        if (created_)
            DeleteFileW(path_.c_str());
    }
    bool Create()
    {
        if (path_.empty())
            return true;
        const UniqueFile file(
            CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return false;
        const char text[] = "ready\r\n";
        DWORD written = 0;
        WriteFile(file.get(), text, sizeof text - 1, &written, nullptr);
        return created_ = true;
    }

private:
    std::wstring path_;
    bool created_ = false;
};

} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (IsServiceCommand(argc, argv))
        return RunServiceCommand(argc, argv);
    Arguments args;
    std::string problem;
    if (!argv || !Parse(argc, argv, args, problem)) {
        std::fprintf(stderr, "%s\nTry --help.\n", problem.c_str());
        return 1;
    }
    LocalFree(argv);

    FILE* out = stdout;
    if (!args.output.empty() && !(out = _wfopen(args.output.c_str(), L"ab"))) {
        std::fprintf(stderr, "cannot open %s\n", ToUtf8(args.output).c_str());
        return 1;
    }
    g_stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));

    std::mutex printLock;
    std::atomic<unsigned long long> records{0};
    StandInOptions options;
    options.instances = args.instances;
    options.keepRecords = false;
    options.onRecord = [&](const DecodedRecord& r) {
        if (!args.quiet) {
            const std::string line = (args.json ? FormatRecordJson(r) : FormatRecordLine(r)) + "\n";
            std::lock_guard<std::mutex> guard(printLock);
            std::fwrite(line.data(), 1, line.size(), out);
            std::fflush(out);
        }
        if (++records == args.exitAfter)
            SetEvent(g_stop.get());
    };
    options.onRequest = [&](const ReceivedRequest& q) {
        static const char* const names[] = {"?", "?", "?", "set number", "set string", "get"};
        std::string line = std::string("request: ") + names[q.command <= 5 ? q.command : 0] + " " + std::to_string(q.id);
        if (q.command == 3)
            line += " = " + std::to_string(q.number);
        else if (q.command == 4)
            line += " = \"" + ToUtf8(q.text) + "\"";
        line += q.reply.size() >= 20 ? ", status " + Hex(q.reply[16] | q.reply[17] << 8 | q.reply[18] << 16 |
                                                          static_cast<uint32_t>(q.reply[19]) << 24)
                                     : std::string(", no reply");
        std::lock_guard<std::mutex> guard(printLock);
        std::fprintf(stderr, "%s\n", line.c_str());
    };
    options.onIncident = [&](const Incident& incident) {
        std::lock_guard<std::mutex> guard(printLock);
        std::fprintf(stderr, "%s\n", FormatIncident(incident).c_str());
    };

    CStandInService service(options);
    for (const auto& setting : args.settings) {
        if (!service.Assign(setting.first, setting.second, &problem)) {
            std::fprintf(stderr, "--set %u=%s: %s\nTry --help.\n", setting.first, ToUtf8(setting.second).c_str(),
                         problem.c_str());
            return 1;
        }
    }
    if (args.help) {
        PrintHelp(service);
        return 0;
    }
    ReadyFile ready(args.ready);
    if (!service.Start(&problem)) {
        std::fprintf(stderr, "cannot start: %s\n", problem.c_str());
        return 2;
    }
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    std::fprintf(stderr, "listening on \\\\.\\pipe\\TessaraLogService.pipe with %u instances; Ctrl+C stops\n",
                 args.instances);
    if (!ready.Create()) {
        std::fprintf(stderr, "cannot create %s\n", ToUtf8(args.ready).c_str());
        service.Stop();
        return 2;
    }
    WaitForSingleObject(g_stop.get(), INFINITE);
    // A second Ctrl+C must not reach g_stop once the exit has begun to destroy it.
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    service.Stop();
    std::fprintf(stderr, "stopped: %llu records, %zu requests, %zu bad inputs\n", records.load(),
                 service.RequestCount(), service.IncidentCount());
    if (out != stdout)
        std::fclose(out);
    return 0;
}
