// A small host for trying the stand-in by hand: sends records and one get request through the
// transport, the way the library's worker and configuration calls do.
//   transport_send_host [count] [text]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "TransportTestSupport.h"

int wmain(int argc, wchar_t** argv)
{
    using namespace tslog;
    const int count = argc > 1 ? _wtoi(argv[1]) : 3;
    const std::wstring text = argc > 2 ? argv[2] : L"hello from the test host";
    if (!IsServiceUp()) {
        std::printf("the log service is down (no stand-in running?)\n");
        return 1;
    }
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        const uint64_t stamp = static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
        std::vector<uint8_t> data;
        if (i % 2)
            data = {0xDE, 0xAD, 0xBE, static_cast<uint8_t>(i)};
        const test::RecordParts record = test::MakeRecord(
            L"HOST", text + L" #" + std::to_wstring(i + 1), data, data.empty() ? wire::CMD_LOG_TEXT : wire::CMD_LOG_DATA, stamp);
        sent += test::SendRecord(record);
    }
    const std::vector<uint8_t> reply = test::Exchange(test::GetRequest(0));
    std::printf("sent %d of %d records; get 0: ", sent, count);
    if (reply.size() >= 28)
        std::printf("status %u, value %d\n", wire::GetU32(&reply[16]), static_cast<int>(wire::GetU32(&reply[24])));
    else
        std::printf("no reply\n");
    return sent == count ? 0 : 1;
}
