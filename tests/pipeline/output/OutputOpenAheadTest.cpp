// The connection the worker opens for the next record while the service reads the current one,
// when the service goes away between that open and the write: the record is not lost but tried
// again once the service is back. The moment is set through the pipe seam, just before the write
// on the connection opened ahead: the service is stopped, and the write meets a real pipe whose
// server is gone; or the service reports itself down and the write fails as one on a pipe that
// the server disconnected (ERROR_PIPE_NOT_CONNECTED), which on a fresh connection would mean
// "refused, counts as delivered".
#include "pipeline/CLogOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "CStandInService.h"
#include "OutputTestSupport.h"
#include "transport/PipeApiSeam.h"

namespace tslog {
namespace {

using standin::CStandInService;
using test::LiveEntryBlocks;
using test::MakeTextEntry;

enum class GoneBy { Stop, DisconnectWhileDown };

CStandInService* g_service = nullptr;
GoneBy g_goneBy = GoneBy::Stop;
std::atomic<int> g_writes{0};
std::atomic<int> g_opens{0};
std::atomic<size_t> g_recordsAtSecondOpen{0};

// The service reads slowly, so the second open comes before the first record is in when it is
// made ahead, and after it when it is made in turn.
HANDLE WINAPI CountedCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile)
{
    if (g_opens.fetch_add(1) + 1 == 2)
        g_recordsAtSecondOpen = g_service->RecordCount();
    return CreateFileW(name, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI ServiceGoesBeforeTheSecondWrite(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written,
                                            LPOVERLAPPED overlapped)
{
    if (g_writes.fetch_add(1) + 1 == 2) {
        if (g_goneBy == GoneBy::Stop) {
            g_service->Stop();
        } else {
            g_service->SetState(standin::ServiceState::Down);
            *written = 0;
            SetLastError(ERROR_PIPE_NOT_CONNECTED);
            return FALSE;
        }
    }
    return WriteFile(file, buffer, bytes, written, overlapped);
}

class OutputOpenAhead : public ::testing::TestWithParam<GoneBy> {};

TEST_P(OutputOpenAhead, ServiceDownBetweenTheOpenAheadAndTheWriteRetriesTheRecord)
{
    g_goneBy = GetParam();
    g_writes = 0;
    g_opens = 0;
    g_recordsAtSecondOpen = 99;
    standin::StandInOptions options;
    options.instances = 2;
    CStandInService service(options);
    ASSERT_TRUE(service.Start());
    standin::Faults slow;
    slow.readPauseMs = 300;
    service.SetFaults(slow);
    g_service = &service;
    const PipeApi saved = g_pipeApi;
    g_pipeApi.writeFile = &ServiceGoesBeforeTheSecondWrite;
    g_pipeApi.createFile = &CountedCreateFile;

    auto output = std::make_unique<CLogOutput>();
    ASSERT_TRUE(output->IsUsable());
    ASSERT_TRUE(output->Start());
    for (const wchar_t* text : {L"first", L"second", L"third"})
        output->Queue().Push(MakeTextEntry(L"AHEAD", text));
    EXPECT_TRUE(test::Eventually([] { return g_writes.load() >= 2; }, std::chrono::milliseconds(20000)));
    Sleep(1200);  // a few attempts, 500 ms apart, at a service that is down
    if (g_goneBy == GoneBy::Stop)
        EXPECT_TRUE(service.Start());
    else
        service.SetState(standin::ServiceState::Up);
    service.ClearFaults();
    const bool arrived = service.WaitForRecords(3, 20000);
    EXPECT_TRUE(output->Shutdown());
    output.reset();
    g_pipeApi = saved;
    EXPECT_EQ(LiveEntryBlocks(), 0u);

    EXPECT_EQ(g_recordsAtSecondOpen.load(), 0u) << "the second record's connection was not opened ahead";
    ASSERT_TRUE(arrived) << service.RecordCount() << " of 3 arrived";
    std::vector<std::wstring> texts;
    for (const standin::DecodedRecord& record : service.Records())
        texts.push_back(record.text);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], L"first");
    // A record tried again goes back behind those queued meanwhile, as every retried record does.
    std::sort(texts.begin() + 1, texts.end());
    EXPECT_EQ(texts[1], L"second") << "the record whose connection was opened ahead was lost";
    EXPECT_EQ(texts[2], L"third");
    service.Stop();
}

INSTANTIATE_TEST_SUITE_P(OutputOpenAhead, OutputOpenAhead, ::testing::Values(GoneBy::Stop, GoneBy::DisconnectWhileDown),
                         [](const ::testing::TestParamInfo<GoneBy>& info) {
                             return std::string(info.param == GoneBy::Stop ? "Stopped" : "DisconnectedWhileDown");
                         });

} // namespace
} // namespace tslog
