// TessaraLogStandIn: the stand-in log service as a console program, for development and demos.
// Records go to standard output (or a file), one per line; status lines go to standard error.
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>

#include "CStandInService.h"
#include "RecordFormat.h"
#include "StandInServiceMode.h"

using namespace tslog::standin;

namespace {

HANDLE g_stop = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type)
{
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
        SetEvent(g_stop);
        return TRUE;
    }
    return FALSE;
}

struct Arguments {
    bool json = false;
    bool quiet = false;
    bool help = false;
    std::wstring output;
    uint32_t instances = 4;
    unsigned long long exitAfter = 0;
    std::vector<std::pair<uint32_t, std::wstring>> settings;
};

void PrintHelp(const CStandInService& service)
{
    std::printf(
        "TessaraLogStandIn: a stand-in for the Tessara log service, for development and tests.\n"
        "It serves \\\\.\\pipe\\TessaraLogService.pipe, reports itself up through\n"
        "Global\\TessaraLogService.StateEvent, prints every log record it receives and answers\n"
        "configuration requests from the settings below.\n"
        "\n"
        "Usage: TessaraLogStandIn [options]\n"
        "  --json            print each record as one JSON object per line\n"
        "  --output FILE     append records to FILE (UTF-8) instead of standard output\n"
        "  --instances N     pipe instances listening at once (default 4)\n"
        "  --set ID=VALUE    start with setting ID set to VALUE (may be repeated)\n"
        "  --exit-after N    stop by itself after N records\n"
        "  --quiet           print no records, only the summary\n"
        "  --service VERB    install, start, stop or remove the stand-in as the log service\n"
        "                    (install takes --output FILE and --instances N)\n"
        "  --help            show this text\n"
        "\n"
        "Ctrl+C stops it; it then prints how many records, requests and bad inputs it received.\n"
        "\n"
        "Settings (id, type, access, name: meaning):\n%s"
        "A string is sent back followed by one NUL code unit.\n"
        "Statuses: 0 success, 0x%08X unknown setting, 0x%08X wrong type, 0x%08X read-only,\n"
        "0x%08X value out of range, 0x%08X malformed request.\n",
        service.DescribeSettings().c_str(), kStatusUnknownSetting, kStatusWrongType, kStatusReadOnly,
        kStatusOutOfRange, kStatusMalformedRequest);
}

bool ParseNumber(const wchar_t* text, unsigned long long& value)
{
    wchar_t* end = nullptr;
    value = std::wcstoull(text, &end, 10);
    return *text && *end == L'\0';
}

bool Parse(int argc, wchar_t** argv, Arguments& args, std::string& problem)
{
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        const bool hasValue = i + 1 < argc;
        unsigned long long n = 0;
        if (a == L"--json") {
            args.json = true;
        } else if (a == L"--quiet") {
            args.quiet = true;
        } else if (a == L"--help" || a == L"-h" || a == L"/?") {
            args.help = true;
        } else if (a == L"--output" && hasValue) {
            args.output = argv[++i];
        } else if (a == L"--instances" && hasValue && ParseNumber(argv[i + 1], n) && n >= 1 && n <= 64) {
            args.instances = static_cast<uint32_t>(n);
            ++i;
        } else if (a == L"--exit-after" && hasValue && ParseNumber(argv[i + 1], n)) {
            args.exitAfter = n;
            ++i;
        } else if (a == L"--set" && hasValue) {
            const std::wstring assignment = argv[++i];
            const size_t eq = assignment.find(L'=');
            if (eq == std::wstring::npos || !ParseNumber(assignment.substr(0, eq).c_str(), n)) {
                problem = "--set takes ID=VALUE";
                return false;
            }
            args.settings.emplace_back(static_cast<uint32_t>(n), assignment.substr(eq + 1));
        } else {
            problem = "unknown or incomplete option: " + ToUtf8(a);
            return false;
        }
    }
    return true;
}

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
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);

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
            SetEvent(g_stop);
    };
    options.onRequest = [&](const ReceivedRequest& q) {
        static const char* const names[] = {"?", "?", "?", "set number", "set string", "get"};
        std::string line = std::string("request: ") + names[q.command <= 5 ? q.command : 0] + " " + std::to_string(q.id);
        if (q.command == 3)
            line += " = " + std::to_string(q.number);
        else if (q.command == 4)
            line += " = \"" + ToUtf8(q.text) + "\"";
        line += q.reply.size() >= 20 ? ", status " + std::to_string(q.reply[16] | q.reply[17] << 8 | q.reply[18] << 16 |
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
            std::fprintf(stderr, "--set: %s\n", problem.c_str());
            return 1;
        }
    }
    if (args.help) {
        PrintHelp(service);
        return 0;
    }
    if (!service.Start(&problem)) {
        std::fprintf(stderr, "cannot start: %s\n", problem.c_str());
        return 2;
    }
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    std::fprintf(stderr, "listening on \\\\.\\pipe\\TessaraLogService.pipe with %u instances; Ctrl+C stops\n",
                 args.instances);
    WaitForSingleObject(g_stop, INFINITE);
    service.Stop();
    std::fprintf(stderr, "stopped: %llu records, %zu requests, %zu bad inputs\n", records.load(),
                 service.RequestCount(), service.IncidentCount());
    if (out != stdout)
        std::fclose(out);
    return 0;
}
