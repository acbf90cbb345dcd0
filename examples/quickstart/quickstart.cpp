// quickstart.cpp: the C++ form of quickstart.c. With C++20 each format is checked against its
// arguments at compile time.
#include <cstdio>
#include <vector>

#include <TessaraLog.hpp>

int main()
{
    const std::vector<unsigned char> data = {0xDE, 0xAD, 0xBE, 0xEF};
    tslog::Session session; // TSLog_Initialize now, TSLog_Terminate when main returns

    tslog::log(L"app", L"%s started, %Iu-byte pointers", L"quickstart++", sizeof(void*));
    tslog::log_data(L"app", data, L"a block of %Iu bytes", data.size());

    const auto level = tslog::get_number(tslog::Setting::LogLevel);
    std::printf("C++ log level: %ld (%s)\n", (long)level.value, TSLog_ResultName(level.result));
    const uint32_t set = tslog::set_number(tslog::Setting::LogLevel, 3);
    std::printf("C++ set log level 3: %s\n", TSLog_ResultName(set));
    const auto [result, directory] = tslog::get_string(tslog::Setting::LogDirectory); // both calls
    std::printf("C++ log directory: %ls (%s)\n", directory.c_str(), TSLog_ResultName(result));
    return result == TSLOG_RESULT_OK ? 0 : 1;
}
