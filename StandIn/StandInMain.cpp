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
#include "core/wire/ServiceProtocol.h"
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
    std::vector<std::pair<std::wstring, std::wstring>> settings;  // name or id, value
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
    {L"--set", "NAME=VALUE", "start with setting NAME (or its id) set to VALUE (may be repeated)",
     "a setting's name or id (see Settings below), then = and a value it takes",
     [](const wchar_t* v, Arguments& a) {
         const wchar_t* eq = std::wcschr(v, L'=');
         if (!eq || eq == v)
             return false;
         a.settings.emplace_back(std::wstring(v, eq), eq + 1);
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
    // Handled by StandInServiceMode before this table, wherever it stands on the line.
    {L"--service", "VERB",
     "install, start, stop or remove the stand-in as the log service; install takes\n"
     "                    --output FILE and --instances N, the others nothing (see below)",
     "install, start, stop, remove or run", [](const wchar_t*, Arguments&) { return false; }},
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
        "Records go to standard output, one line each: the text as sent, with only control characters\n"
        "escaped as JSON writes them (\\n, \\r, \\t, \\u001b) so that a record stays on one line;\n"
        "backslashes and quotes are not escaped. Request lines (on standard error) show string values\n"
        "the same way. --json writes each record as a JSON object, escaped as JSON requires. The\n"
        "library's own reports of dropped records show \"LIBRARY: \" before their text (in JSON,\n"
        "\"library\":true and \"dropped\" with their count).\n"
        "Ctrl+C stops it; it then prints how many records, requests and bad inputs it received, and how\n"
        "many of the records were the library's reports of dropped records (tag #TSLOG), with their sum.\n"
        "\n"
        "--service VERB registers this program as the log service in the service manager, which\n"
        "then runs it with \"--service run\" (not for use by hand); the service appends records to\n"
        "--output FILE as JSON lines. While it is registered, the library writes only to the\n"
        "service's process: a stand-in started by hand gets empty connections (it warns).\n"
        "Exit codes: 0 done, 1 bad arguments, 2 a service manager call failed, 3 the service did not\n"
        "reach the state in time, 4 not installed.\n"
        "\n"
        "Settings (id, type, access, name: meaning), for --set by name or id:\n%s"
        "A string is sent back followed by one NUL code unit.\n"
        "Statuses (TessaraLog.h: TSLOG_STATUS_*): 0x00000000 success, 0x%08X unknown setting,\n"
        "0x%08X wrong type, 0x%08X read-only, 0x%08X value out of range, 0x%08X malformed request.\n",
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
        const std::string line = FormatRequestLine(q);
        std::lock_guard<std::mutex> guard(printLock);
        std::fprintf(stderr, "%s\n", line.c_str());
    };
    options.onIncident = [&](const Incident& incident) {
        std::lock_guard<std::mutex> guard(printLock);
        std::fprintf(stderr, "%s\n", FormatIncident(incident).c_str());
    };

    CStandInService service(options);
    for (const auto& setting : args.settings) {
        const std::string shown = "--set " + ToUtf8(setting.first) + "=" + ToUtf8(setting.second);
        uint32_t id = 0;
        if (!FindSettingId(setting.first, id)) {
            std::fprintf(stderr, "%s: no setting %s; the settings are %s\nTry --help.\n", shown.c_str(),
                         ToUtf8(setting.first).c_str(), ListSettings().c_str());
            return 1;
        }
        if (!service.Assign(id, setting.second, &problem)) {
            std::fprintf(stderr, "%s: %s\nTry --help.\n", shown.c_str(), problem.c_str());
            return 1;
        }
    }
    if (args.help) {
        PrintHelp(service);
        return 0;
    }
    ReadyFile ready(args.ready);
    // Before Start: a registered service that runs holds the pipe, and the warning says why.
    std::string registration;
    if (DescribeRegisteredService(registration)) {
        std::fprintf(stderr,
                     "warning: %s is registered in this prefix (%s): the library writes only to that\n"
                     "service's process, so a stand-in started by hand gets empty connections. Remove it first\n"
                     "(TessaraLogStandIn --service remove), or start the service.\n",
                     ToUtf8(tslog::wire::kLogServiceName).c_str(), registration.c_str());
    }
    if (!service.Start(&problem)) {
        std::fprintf(stderr, "cannot start: %s\n", problem.c_str());
        return 2;
    }
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    std::fprintf(stderr, "listening on \\\\.\\pipe\\TessaraLogService.pipe with %u instance%s; Ctrl+C stops\n",
                 args.instances, args.instances == 1 ? "" : "s");
    if (!ready.Create()) {
        std::fprintf(stderr, "cannot create %s\n", ToUtf8(args.ready).c_str());
        service.Stop();
        return 2;
    }
    WaitForSingleObject(g_stop.get(), INFINITE);
    // A second Ctrl+C must not reach g_stop once the exit has begun to destroy it.
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    service.Stop();
    // Records counts every record, the library's reports among them.
    const size_t reports = service.LibraryRecordCount();
    std::fprintf(stderr, "stopped: %llu records, %zu requests, %zu bad inputs, %zu drop report%s (%llu records dropped)\n",
                 records.load(), service.RequestCount(), service.IncidentCount(), reports, reports == 1 ? "" : "s",
                 static_cast<unsigned long long>(service.ReportedDropCount()));
    if (out != stdout)
        std::fclose(out);
    return 0;
}
