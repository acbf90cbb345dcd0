#include "LoadSession.h"

#include <string>
#include <thread>

#include "LoadRecords.h"
#include "ReceivedMessages.h"
#include "TessaraLog.h"

namespace tslog::load {
namespace {

constexpr wchar_t kMarker[] = L"-- end of the load --";

} // namespace

LoadSession::LoadSession()
    : service_([this] {
          standin::StandInOptions options;
          options.onRecord = [this](const standin::DecodedRecord& record) {
              if (record.text == kMarker)
                  markerArrived_ = true;
          };
          return options;
      }())
{
}

void LoadSession::SetUp()
{
    std::string error;
    ASSERT_TRUE(service_.Start(&error)) << error;
}

void LoadSession::TearDown()
{
    if (initialized_)
        Terminate();
    service_.Stop();
}

void LoadSession::Initialize()
{
    ASSERT_EQ(TSLog_Initialize(), RESULT_OK);
    initialized_ = true;
}

void LoadSession::Terminate()
{
    EXPECT_EQ(TSLog_Terminate(), RESULT_OK);
    initialized_ = false;
}

LoadSession::Run LoadSession::LogFromThreads(int perThread, size_t window)
{
    Run run;
    run.threadIds.resize(kThreads);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<size_t> logged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            run.threadIds[t] = GetCurrentThreadId();
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            for (int n = 0; n < perThread; ++n) {
                while (window != 0 && logged.load() >= service_.RecordCount() + window)
                    Sleep(1);
                LogLoadRecord(t, n);
                ++logged;
            }
        });
    }
    while (ready.load() < kThreads)
        std::this_thread::yield();
    run.start = SystemTimeNow();
    const ULONGLONG started = GetTickCount64();
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    run.seconds = static_cast<double>(GetTickCount64() - started) / 1000;
    return run;
}

std::vector<standin::DecodedRecord> LoadSession::RecordsBeforeMarker()
{
    TSLog_Log(L"end", L"%s", kMarker);
    const ULONGLONG started = GetTickCount64();
    while (!markerArrived_.load() && GetTickCount64() - started < kMarkerLimitMs)
        Sleep(20);
    std::vector<standin::DecodedRecord> records;
    // The library's reports of drops are not the host's records: one may follow the marker, when
    // the second between two reports had not run out.
    for (standin::DecodedRecord& record : service_.Records())
        if (!standin::IsLibraryRecord(record))
            records.push_back(std::move(record));
    if (!markerArrived_.load() || records.empty() || records.back().text != kMarker) {
        ADD_FAILURE() << "the marker did not arrive last; arrived: " << records.size();
        return records;
    }
    records.pop_back();
    return records;
}

} // namespace tslog::load
