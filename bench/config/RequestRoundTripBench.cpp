// Round trip of one configuration request/reply exchange with the stand-in service over the real
// pipe, against two references measured in the same run: delivering one log record (the same
// connection cost, no reply), and the same exchange with a reply read by polling 10 ms apart.
// Prints figures only; under Wine each kernel call is a wineserver round trip, so compare ratios.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "BenchReport.h"
#include "CStandInService.h"
#include "core/wire/WireMessages.h"
#include "transport/CDeadline.h"
#include "transport/PipeTransport.h"

using namespace tslog;

namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Reads what has arrived, 10 ms apart: the floor a prompt service would pay without a blocking read.
TransportStatus PollingReadExact(HANDLE connection, void* buffer, uint64_t length)
{
    uint8_t* into = static_cast<uint8_t*>(buffer);
    uint64_t got = 0;
    const ULONGLONG start = GetTickCount64();
    // A peek or read that fails counts as nothing having arrived, so a pipe that breaks ends in
    // TimedOut once kReadLimitMs has passed.
    while (GetTickCount64() - start < kReadLimitMs) {
        DWORD available = 0;
        // The peek returns at once whether or not bytes are there, so ReadFile runs with data
        // already waiting and does not block past the limit.
        if (PeekNamedPipe(connection, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            DWORD read = 0;
            // Capped at what is still missing, or the read would overrun the buffer: with 12 bytes
            // asked for and 28 waiting it takes 12 and leaves 16 for the next call.
            const DWORD want = static_cast<DWORD>(std::min<uint64_t>(available, length - got));
            if (ReadFile(connection, into + got, want, &read, nullptr))
                got += read;
            if (got == length)
                return TransportStatus::Ok;
        }
        // A byte that arrives just after a peek waits out this pause, which is the cost the
        // polling series shows.
        Sleep(kReadRetryPauseMs);
    }
    return TransportStatus::TimedOut;
}

// The reader is a parameter so that the blocking and polling series share connect, write and flush
// and differ in how the reply is read. It is called twice, because the full length is known only
// once the prefix is in.
template <class Read>
bool Exchange(Read read)
{
    uint8_t request[wire::kGetRequestBytes];
    wire::EncodeGetRequest(0, request);
    UniqueConnection connection;
    if (ConnectToService(ConnectMode::Request, connection) != TransportStatus::Ok)
        return false;
    WriteAll(connection.get(), request, sizeof request);
    FlushConnection(connection.get());
    uint8_t reply[64];
    bool ok = read(connection.get(), reply, wire::kPrefixBytes) == TransportStatus::Ok;
    const uint32_t total = wire::ReplyTotalLength(reply);
    // The length comes from the service, so it is held against the 64-byte buffer before the
    // second read. A 28-byte reply passes and leaves 28 - 12 = 16 bytes to read behind the prefix.
    ok = ok && total <= sizeof reply && read(connection.get(), reply + 12, total - 12) == TransportStatus::Ok;
    return ok;
}

bool DeliverRecord()
{
    uint8_t header[wire::kLogHeaderBytes];
    wire::LogRecordFields f;
    // Five wchar_t of two bytes, 5 * 2 = 10, without the terminating NUL; the text write below
    // must send the same count.
    f.textBytes = 10;
    wire::EncodeLogRecordHeader(f, header);
    const wchar_t text[] = L"bench";
    UniqueConnection connection;
    if (ConnectToService(ConnectMode::Log, connection) != TransportStatus::Ok)
        return false;
    const bool ok = WriteAll(connection.get(), header, sizeof header) == TransportStatus::Ok &&
                    WriteAll(connection.get(), text, 10) == TransportStatus::Ok;
    FlushConnection(connection.get());
    return ok;
}

// The sample is stored even when body fails; main gives up on false before it computes a median,
// so such a time is not printed.
template <class Body>
bool Timed(std::vector<double>& times, Body body)
{
    const auto start = Clock::now();
    const bool ok = body();
    times.push_back(Microseconds(Clock::now() - start));
    return ok;
}

// Takes a copy, so the sort leaves the caller's series in run order. An even count yields the
// upper middle: of 4 samples, index 2, the third smallest.
double Median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    standin::CStandInService service;
    std::string error;
    if (!service.Start(&error)) {
        std::printf("cannot start the stand-in: %s\n", error.c_str());
        return 1;
    }
    const auto blockingRead = [](HANDLE h, void* b, uint64_t n) { return ReadExact(h, b, n); };
    for (int i = 0; i < 20; ++i)
        Exchange(blockingRead);  // warm up

    // Interleaved, so that a noisy machine disturbs every series alike.
    std::vector<double> record, roundTrip, polling, deadline;
    // Carried through both loops: the first failed exchange ends the rounds, skips the slow series
    // and leads to exit code 1 without a table.
    bool ok = true;
    for (int i = 0; i < rounds && ok; ++i) {
        ok = Timed(record, DeliverRecord) && Timed(roundTrip, [&] { return Exchange(blockingRead); }) &&
             Timed(polling, [] { return Exchange(PollingReadExact); }) && Timed(deadline, [] {
                 // The deadline is destroyed as the lambda returns, before Timed reads the clock
                 // again, so the sample covers arming and ending it.
                 CDeadline d(kReadLimitMs);
                 return d.Armed();
             });
    }
    // A service that takes 2 ms to answer: the blocking read waits just that long, polling a tick.
    standin::Faults slow;
    slow.replyDelayMs = 2;
    service.SetFaults(slow);
    std::vector<double> slowRoundTrip, slowPolling;
    // A fifth of the rounds, as each takes longer: 300 gives 60. Below 5 rounds this series stays
    // empty and its ratio prints as a dash.
    for (int i = 0; i < rounds / 5 && ok; ++i) {
        ok = Timed(slowRoundTrip, [&] { return Exchange(blockingRead); }) &&
             Timed(slowPolling, [] { return Exchange(PollingReadExact); });
    }
    if (!ok) {
        std::printf("an exchange failed\n");
        return 1;
    }
    const double rt = Median(roundTrip), rec = Median(record), poll = Median(polling);
    const double slowRt = Median(slowRoundTrip), slowPoll = Median(slowPolling);
    char paragraph[1024];
    std::snprintf(paragraph, sizeof paragraph,
                  "The transport's own request/reply exchange (get, 28-byte reply) on a fresh request-mode "
                  "connection to the stand-in service, in microseconds, median of %d interleaved rounds (%d with a "
                  "2 ms reply delay). Baselines: delivering one log record (the same connection cost, no reply), and "
                  "the same exchange with the reply read by polling 10 ms apart.",
                  rounds, static_cast<int>(slowRoundTrip.size()));
    bench::BeginSection("Configuration exchange: the transport's round trip", paragraph);
    bench::Row(bench::Better::Lower, "round trip, us", bench::Cell("%.0f", rt),
               bench::Cell("%.0f (one log record delivered)", rec), rt, rec);
    bench::Row(bench::Better::Lower, "round trip, us", bench::Cell("%.0f", rt),
               bench::Cell("%.0f (reply polled 10 ms apart)", poll), rt, poll);
    bench::Row(bench::Better::Lower, "round trip, reply after 2 ms, us", bench::Cell("%.0f", slowRt),
               bench::Cell("%.0f (reply polled 10 ms apart)", slowPoll), slowRt, slowPoll);
    bench::Row(bench::Better::Share, "arming and ending one read deadline, us", bench::Cell("%.1f", Median(deadline)),
               bench::Cell("%.0f (the round trip)", rt), Median(deadline), rt);
    bench::EndSection();
    return 0;
}
