// The console program TessaraLogStandIn.exe, run as a child process in this test's Wine prefix.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TransportTestSupport.h"
#include "platform/UniqueHandle.h"

namespace tslog {
namespace {

std::wstring Beside(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + name;
}

// The number 0 makes GetTempFileNameW choose a free name and create an empty file under it, so the
// file exists when this returns. The tests rely on that or delete it first, and remove it at the
// end.
std::wstring TempFile(const wchar_t* prefix)
{
    wchar_t dir[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, prefix, 0, file);
    return file;
}

// The whole file as bytes, with line ends untouched, which is why the tests compare with \\r\\n. A
// file that cannot be opened gives an empty string, so a caller can poll for one that is not there
// yet.
std::string ReadAll(const std::wstring& path)
{
    // Sharing must include writing, or the open would fail while the program still has the file
    // open for writing.
    const UniqueFile f(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    // Zero bytes read means the end of the file; a failed read ends the loop too and keeps what
    // came before.
    while (f && ReadFile(f.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

// Runs the program with `arguments`, standard output and error going to `log`.
class Program {
public:
    // A failed start does not throw; process_ stays empty and Started() tells the test.
    Program(const std::wstring& arguments, const std::wstring& log)
    {
        // TRUE makes the log handle inheritable. The child gets it only together with the TRUE for
        // inheriting handles in CreateProcessW.
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        // CREATE_ALWAYS empties the file, so a log name used for several runs in a row holds the
        // output of the last run alone.
        out_.reset(CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS, 0,
                               nullptr));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        // Output and error get the same handle and so share one file position; their lines follow
        // each other instead of overwriting each other.
        si.hStdOutput = out_.get();
        si.hStdError = out_.get();
        // The program's path is quoted because its directory may contain spaces. The arguments go
        // in exactly as given, so a test decides on their quoting itself, as in --output \"\".
        std::wstring command = L"\"" + Beside(L"TessaraLogStandIn.exe") + L"\" " + arguments;
        PROCESS_INFORMATION pi{};
        // CreateProcessW may write to the command line, so it needs the string's own modifiable
        // buffer. With no application name given, the program is taken from the quoted first part.
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            process_.reset(pi.hProcess);
            thread_.reset(pi.hThread);
        }
    }
    // A failed ASSERT leaves the test while the child may still be serving. It is ended here
    // because the pipe and the state event have fixed names, and a leftover service would be found
    // by the tests that follow.
    ~Program()
    {
        // A wait of 0 ms only asks whether the process is still running; one that has ended by
        // itself is left alone.
        if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT)
            TerminateProcess(process_.get(), 99);
    }
    bool Started() const { return static_cast<bool>(process_); }
    // Asks the way a client does, up to 200 times with 50 ms between, so about 10 seconds before
    // it gives up.
    bool WaitUntilServing() const
    {
        for (int i = 0; i < 200; ++i) {
            if (IsServiceUp())
                return true;
            Sleep(50);
        }
        return false;
    }
    // The exit code, or -1 when it did not end in time.
    long Wait(DWORD ms) const
    {
        DWORD code = 0;
        // The exit code is fetched after the process has ended; for a running one Windows would
        // hand back STILL_ACTIVE as if it were a code.
        if (WaitForSingleObject(process_.get(), ms) != WAIT_OBJECT_0 || !GetExitCodeProcess(process_.get(), &code))
            return -1;
        return static_cast<long>(code);
    }

private:
    // Kept open for the life of the object. The tests read the log after the block that holds the
    // Program, when this handle is closed too.
    UniqueFile out_;
    UniqueHandle process_;
    UniqueHandle thread_;
};

TEST(StandInProgram, WritesJsonLinesToAFileAndCountsOnExit)
{
    const std::wstring records = TempFile(L"rec");
    const std::wstring log = TempFile(L"log");
    // TempFile has created the file, and just its name is wanted: the program has to create the
    // output itself.
    DeleteFileW(records.c_str());
    {
        // The second record makes the program stop by itself, which the wait for exit code 0 below
        // depends on.
        Program program(L"--json --output \"" + records + L"\" --exit-after 2", log);
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.WaitUntilServing());
        ASSERT_TRUE(test::SendRecord(test::MakeRecord(L"HOST", L"first \"one\"")));
        // The bytes CA FE must come out as the hex text \"cafe\", and this command as number 2.
        ASSERT_TRUE(test::SendRecord(test::MakeRecord(L"HOST", L"second", {0xCA, 0xFE}, wire::CMD_LOG_DATA)));
        EXPECT_EQ(program.Wait(20000), 0);
    }
    // Read after the program has ended, so both lines are complete.
    std::istringstream lines(ReadAll(records));
    std::string first, second, extra;
    std::getline(lines, first);
    std::getline(lines, second);
    // A third line must not exist. The line end after the second record does not count as one,
    // since getline finds no characters behind it.
    EXPECT_FALSE(std::getline(lines, extra));
    // The records are sent from this thread, so its own process and thread ids are the ones
    // expected in the output.
    const std::string ids = "\"pid\":" + std::to_string(GetCurrentProcessId()) + ",\"tid\":" +
                            std::to_string(GetCurrentThreadId()) + ",\"source\":\"HOST\"";
    // Searched for as a part of the line, because what stands before \"command\" is not checked
    // here. The closing brace in the pattern shows that nothing follows \"data\".
    EXPECT_NE(first.find("\"command\":1," + ids + ",\"text\":\"first \\\"one\\\"\",\"data\":\"\"}"), std::string::npos)
        << first;
    EXPECT_NE(second.find("\"command\":2," + ids + ",\"text\":\"second\",\"data\":\"cafe\"}"), std::string::npos)
        << second;
    EXPECT_NE(ReadAll(log).find("stopped: 2 records, 0 requests, 0 bad inputs"), std::string::npos) << ReadAll(log);
    DeleteFileW(records.c_str());
    DeleteFileW(log.c_str());
}

// Records and string values as sent (only control characters escaped), requests with the
// setting's and the status's names, settings taken by name in any case or by id.
TEST(StandInProgram, PrintsReadableLinesAnswersRequestsAndTakesSettings)
{
    const std::wstring log = TempFile(L"log");
    {
        // The three settings are given by name in lower case, by id, and by name as listed; the
        // requests below read each one back.
        Program program(L"--set loglevel=5 --set 2=E:\\x --set RetentionDays=7 --instances 1 --exit-after 2", log);
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(program.WaitUntilServing());
        const std::vector<uint8_t> level = test::Exchange(test::GetRequest(0));
        // A number reply is a header of 24 bytes and a value of 4, found at offset 24.
        ASSERT_EQ(level.size(), 28u);
        EXPECT_EQ(wire::GetU32(&level[24]), 5u);
        // E:\\x is 4 characters, 5 with the NUL, and so 10 bytes in UTF-16.
        EXPECT_EQ(test::Exchange(test::GetRequest(2)).size(), 24u + 10u) << "E:\\x and its NUL";
        const std::vector<uint8_t> days = test::Exchange(test::GetRequest(1));
        ASSERT_EQ(days.size(), 28u);
        EXPECT_EQ(wire::GetU32(&days[24]), 7u);
        // RetentionDays starts at 1, so 0 is refused. A refusal carries no payload, hence the bare
        // 24 bytes; the reason is checked in the printed line.
        EXPECT_EQ(test::Exchange(test::SetNumRequest(1, 0)).size(), 24u);
        // Holds backslashes, quotes and a tab: the printed line must show the first two as they
        // are and the tab as \\t.
        EXPECT_EQ(test::Exchange(test::SetStringRequest(2, L"C:\\Temp\\x \"q\"\tend")).size(), 24u);
        EXPECT_EQ(test::Exchange(test::GetRequest(9)).size(), 24u);
        ASSERT_TRUE(test::SendRecord(test::MakeRecord(L"HOST", L"readable")));
        ASSERT_TRUE(test::SendRecord(test::MakeRecord(L"HOST", L"C:\\Temp\\x \"quoted\"\r\nnext")));
        // Six requests came before the two records and did not end the program, so --exit-after
        // counts records alone.
        EXPECT_EQ(program.Wait(20000), 0);
    }
    const std::string output = ReadAll(log);
    const std::string ids = "pid " + std::to_string(GetCurrentProcessId()) + " tid " + std::to_string(GetCurrentThreadId());
    // Each entry must occur somewhere in the output; their order is not checked. In the second
    // record the line break inside the text is expected as the characters \\r\\n, while the real
    // one ends the printed line.
    for (const std::string& expected : {
             std::string("with 1 instance; Ctrl+C stops"),
             ids + " [HOST] readable\r\n",
             ids + " [HOST] C:\\Temp\\x \"quoted\"\\r\\nnext\r\n",
             std::string("request: get LogLevel (0): success\r\n"),
             std::string("request: get RetentionDays (1): success\r\n"),
             std::string("request: set number RetentionDays (1) = 0: value out of range (0x20000004)\r\n"),
             std::string("request: set string LogDirectory (2) = \"C:\\Temp\\x \"q\"\\tend\": success\r\n"),
             std::string("request: get setting 9: unknown setting (0x20000001)\r\n"),
             std::string("stopped: 2 records, 6 requests"),
         })
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\nin:\n" << output;
    EXPECT_EQ(output.find("warning"), std::string::npos) << "nothing is registered here:\n" << output;
    DeleteFileW(log.c_str());
}

// Every option with a value it does not take: the message names the option and what it allows.
TEST(StandInProgram, RefusesEveryBadValueSayingWhatTheOptionTakes)
{
    // The list that the message for an unknown setting ends with, shared by the cases that expect
    // it.
    const std::string kSettings = "LogLevel (0), RetentionDays (1), LogDirectory (2), ServiceVersion (3)";
    // The numbers probe the edges of each range and the parsing: 4x has a digit first, \" 5\"
    // starts with a space, and 18446744073709551620 is 2^64 + 4, which would pass as 4 if it
    // wrapped. Log=1 checks that the start of a name is not enough. Cases that leave out the last
    // field expect the hint to --help.
    const struct {
        const wchar_t* arguments;
        std::string message;
        bool pointsToHelp = true;  // the service commands' own refusals do not
    } cases[] = {
        {L"--bogus", "unknown option: --bogus"},
        {L"--output", "--output needs FILE: a file name"},
        {L"--output \"\"", "--output takes a file name, not \"\""},
        {L"--instances", "--instances needs N: a number from 1 to 64"},
        {L"--instances 0", "--instances takes a number from 1 to 64, not \"0\""},
        {L"--instances 65", "--instances takes a number from 1 to 64, not \"65\""},
        {L"--instances -1", "--instances takes a number from 1 to 64, not \"-1\""},
        {L"--instances 4x", "--instances takes a number from 1 to 64, not \"4x\""},
        {L"--instances 18446744073709551620", "--instances takes a number from 1 to 64, not \"18446744073709551620\""},
        {L"--exit-after", "--exit-after needs N: a number of records from 1 to 4294967295"},
        {L"--exit-after 0", "--exit-after takes a number of records from 1 to 4294967295, not \"0\""},
        {L"--exit-after -1", "--exit-after takes a number of records from 1 to 4294967295, not \"-1\""},
        {L"--exit-after 4294967296", "--exit-after takes a number of records from 1 to 4294967295, not \"4294967296\""},
        {L"--exit-after \" 5\"", "--exit-after takes a number of records from 1 to 4294967295, not \" 5\""},
        {L"--ready", "--ready needs FILE: a file name"},
        {L"--ready \"\"", "--ready takes a file name, not \"\""},
        {L"--set", "--set needs NAME=VALUE: a setting's name or id (see Settings below), then = and a value it takes"},
        {L"--set 0", "--set takes a setting's name or id (see Settings below), then = and a value it takes, not \"0\""},
        {L"--set =1", "--set takes a setting's name or id (see Settings below), then = and a value it takes, not \"=1\""},
        {L"--set x=1", "--set x=1: no setting x; the settings are " + kSettings},
        {L"--set -1=1", "--set -1=1: no setting -1; the settings are " + kSettings},
        {L"--set 9=1", "--set 9=1: no setting 9; the settings are " + kSettings},
        {L"--set Log=1", "--set Log=1: no setting Log; the settings are " + kSettings},
        {L"--set LogLevel=9", "--set LogLevel=9: setting 0 (LogLevel) takes a number from 0 to 5"},
        {L"--set serviceversion=4.0", "--set serviceversion=4.0: setting 3 (ServiceVersion) is read-only"},
        {L"--set 0=99", "--set 0=99: setting 0 (LogLevel) takes a number from 0 to 5"},
        {L"--set 0=-1", "--set 0=-1: setting 0 (LogLevel) takes a number from 0 to 5"},
        {L"--set 0=0x3", "--set 0=0x3: setting 0 (LogLevel) takes a number from 0 to 5"},
        {L"--set 1=0", "--set 1=0: setting 1 (RetentionDays) takes a number from 1 to 3650"},
        {L"--set 1=99999999999", "--set 1=99999999999: setting 1 (RetentionDays) takes a number from 1 to 3650"},
        {L"--set 1=", "--set 1=: setting 1 (RetentionDays) takes a number from 1 to 3650"},
        {L"--set 3=4.0", "--set 3=4.0: setting 3 (ServiceVersion) is read-only"},
        // --service stands anywhere; the other options are the verb's
        {L"--json --service install", "--service install takes --output FILE and --instances N, not \"--json\" "
                                      "(the service always writes JSON lines)", false},
        {L"--service install --instances 0", "--instances takes a number from 1 to 64, not \"0\"", false},
        {L"--instances 65 --service install", "--instances takes a number from 1 to 64, not \"65\"", false},
        {L"--service install --output", "--output needs FILE: a file name", false},
        {L"--service", "--service takes install, start, stop, remove or run", false},
        {L"--quiet --service", "--service takes install, start, stop, remove or run", false},
        {L"--service bogus", "--service takes install, start, stop, remove or run", false},
        {L"--service stop now", "--service stop takes no options, not \"now\"", false},
        {L"--quiet --service start", "--service start takes no options, not \"--quiet\"", false},
    };
    const std::wstring log = TempFile(L"log");
    // The cases share one log, which each new Program empties, so a message found below is from
    // this case.
    for (const auto& c : cases) {
        {
            Program bad(c.arguments, log);
            ASSERT_TRUE(bad.Started());
            // A refused command line ends the program with code 1 without serving; one taken by
            // mistake would keep running and show as -1 here.
            EXPECT_EQ(bad.Wait(20000), 1) << c.message;
        }
        const std::string output = ReadAll(log);
        // The line end right after the message makes sure that nothing is added to it. Where
        // pointsToHelp is set, the hint must be the very next line.
        EXPECT_NE(output.find(c.message + (c.pointsToHelp ? "\r\nTry --help." : "\r\n")), std::string::npos)
            << "expected: " << c.message << "\ngot: " << output;
    }
    DeleteFileW(log.c_str());
}

TEST(StandInProgram, HelpListsEveryOptionWithItsValuesAndTheSettings)
{
    const std::wstring log = TempFile(L"log");
    {
        Program help(L"--help", log);
        ASSERT_TRUE(help.Started());
        // Help is no error: the program prints it and ends with 0.
        EXPECT_EQ(help.Wait(20000), 0);
    }
    const std::string text = ReadAll(log);
    // Pieces of the text rather than the whole, so wording and layout around them can change
    // without breaking the test.
    for (const char* expected :
         {"--json", "--output FILE", "--instances N", "N: a number from 1 to 64", "--set NAME=VALUE", "--exit-after N",
          "N: a number of records from 1 to 4294967295", "--ready FILE", "--quiet", "--service VERB",
          "VERB: install, start, stop, remove or run", "--service run", "--help", "LogLevel", "RetentionDays",
          "LogDirectory", "ServiceVersion", "read-only", "0x20000001 unknown setting", "0x20000005 malformed request",
          "backslashes and quotes are not escaped", "4 not installed"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    DeleteFileW(log.c_str());
}

// --ready: the file appears once the pipe is served (a stale one is removed first) and is gone
// after the program has stopped.
TEST(StandInProgram, CreatesTheReadyFileOnceServingAndRemovesItOnExit)
{
    const std::wstring ready = TempFile(L"rdy");  // exists already, as a stale one would
    const std::wstring log = TempFile(L"log");
    {
        Program program(L"--exit-after 1 --ready \"" + ready + L"\"", log);
        ASSERT_TRUE(program.Started());
        bool appeared = false;
        for (int i = 0; i < 200 && !appeared; ++i) {
            // The content is compared, not the file's existence: the stale file is empty and so
            // cannot be taken for the new one. Until the program writes it, a missing file reads
            // as empty too.
            appeared = ReadAll(ready) == "ready\r\n";
            if (!appeared)
                Sleep(50);
        }
        // Sending the record is what ends the program, so the ready file has to be seen before
        // that.
        ASSERT_TRUE(appeared);
        EXPECT_TRUE(IsServiceUp()) << "ready before the pipe is served";
        ASSERT_TRUE(test::SendRecord(test::MakeRecord(L"HOST", L"one")));
        EXPECT_EQ(program.Wait(20000), 0);
    }
    // The program must have deleted it by the time it ended, so this test has just the log left to
    // remove.
    EXPECT_EQ(GetFileAttributesW(ready.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileW(log.c_str());
}

} // namespace
} // namespace tslog
