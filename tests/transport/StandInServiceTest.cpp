// The stand-in service itself: what it decodes, how it answers, its fault modes, and bad input
// that it must report without falling over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <set>
#include <thread>

#include "CStandInService.h"
#include "TransportTestSupport.h"
#include "platform/UniqueHandle.h"

namespace tslog {
namespace {

using namespace standin;
using test::Stopwatch;

// Writes arbitrary bytes on a fresh log connection, as a broken client would, and leaves.
void SendRaw(const std::vector<uint8_t>& bytes)
{
    // An ASSERT that fails in here leaves this helper and not the test; the test then notices that
    // its incident does not arrive.
    UniqueConnection connection;
    ASSERT_EQ(ConnectToService(ConnectMode::Log, connection), TransportStatus::Ok);
    // An empty vector is allowed and makes a connection that sends nothing.
    EXPECT_EQ(WriteAll(connection.get(), bytes.data(), bytes.size()), TransportStatus::Ok);
    // The result is not checked and the wait is limited, because the service may drop a bad
    // connection before it has read everything.
    FlushConnection(connection.get(), nullptr, 2000);
    connection.reset();
}

// The status stands at offset 16 of the 24-byte reply header. A shorter reply gives 0xFFFFFFFF,
// which none of the tests expects, so it fails the comparison instead of reading past the end.
uint32_t ReplyStatus(const std::vector<uint8_t>& reply) { return reply.size() >= 24 ? wire::GetU32(&reply[16]) : ~0u; }
// What follows the 24-byte header; empty for a bare header, which is how the tables write a reply
// without a value.
std::vector<uint8_t> ReplyPayload(const std::vector<uint8_t>& reply)
{
    return reply.size() > 24 ? std::vector<uint8_t>(reply.begin() + 24, reply.end()) : std::vector<uint8_t>{};
}

TEST(StandIn, StateEventAndPipeFollowStartStopAndListening)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    // This handle keeps the event object alive across Stop(), so that its last state can still be
    // read afterwards.
    UniqueHandle event(OpenEventW(SYNCHRONIZE, FALSE, wire::kServiceStateEventName));
    ASSERT_TRUE(event);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "non-signaled while accepting";

    std::string error;
    CStandInService second;
    // The message speaks of another process although the first service runs in this one; what
    // counts is that the pipe is already taken.
    EXPECT_FALSE(second.Start(&error)) << "two services on one pipe";
    EXPECT_NE(error.find("another process"), std::string::npos) << error;

    ASSERT_TRUE(service.SetListening(false));
    EXPECT_FALSE(WaitNamedPipeW(wire::kServicePipeName, 0));
    // This error means that no instance of the pipe exists at all. With a busy instance left, the
    // wait would have timed out with a different error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "an instance is left";
    ASSERT_TRUE(service.SetListening(true));
    EXPECT_TRUE(test::SendRecord(test::MakeRecord(L"A", L"back")));
    EXPECT_TRUE(service.WaitForRecords(1, 5000));

    service.Stop();
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "signaled when stopped";
    // A named event exists as long as any handle to it is open. Without this the open below would
    // succeed because of the test's own handle.
    event.reset();
    EXPECT_FALSE(UniqueHandle(OpenEventW(SYNCHRONIZE, FALSE, wire::kServiceStateEventName))) << "closed when stopped";
}

TEST(StandIn, DecodesRecordsAndKeepsTheirBytes)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    // Chosen for the edges of the format: a line break, an accented letter, a surrogate pair and a
    // zero byte, then an empty source, an empty text, and a data record without data.
    const test::RecordParts records[] = {
        test::MakeRecord(L"ABCDEF", L"hello\nworld \x00e9\xD83D\xDE00", {0x00, 0x01, 0xFF}, wire::CMD_LOG_DATA),
        test::MakeRecord(L"", L"no source"),
        test::MakeRecord(L"EMPTY", L""),
        test::MakeRecord(L"NODATA", L"data record without data", {}, wire::CMD_LOG_DATA),
    };
    for (const auto& r : records)
        ASSERT_TRUE(test::SendRecord(r));
    ASSERT_TRUE(service.WaitForRecords(4, 5000));
    const std::vector<DecodedRecord> got = service.Records();
    EXPECT_EQ(got[0].command, 2u);
    // A fixed value with a different digit pattern in each half, so halves joined the wrong way
    // round would show.
    EXPECT_EQ(got[0].timestamp, 0x01DA9B5E12345678ull);
    EXPECT_EQ(got[0].processId, GetCurrentProcessId());
    EXPECT_EQ(got[0].threadId, GetCurrentThreadId());
    EXPECT_EQ(got[0].clientProcessId, GetCurrentProcessId());
    EXPECT_EQ(got[0].source, L"ABCDEF");
    EXPECT_EQ(got[0].text, L"hello\nworld \x00e9\xD83D\xDE00");
    EXPECT_EQ(got[0].data, (std::vector<uint8_t>{0x00, 0x01, 0xFF}));
    EXPECT_EQ(got[1].source, L"");
    EXPECT_EQ(got[2].text, L"");
    EXPECT_EQ(got[3].command, 2u);
    EXPECT_TRUE(got[3].data.empty());
    // Every record is sent on a connection of its own, and the service numbers them from 1, so
    // record i belongs to connection i + 1.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].raw, records[i].All()) << i;
        EXPECT_EQ(got[i].connection, i + 1);
    }
    // Empty parts are valid and must not be reported as bad input.
    EXPECT_EQ(service.IncidentCount(), 0u);
}

TEST(StandIn, ServesSeveralClientsAtOnce)
{
    StandInOptions options;
    options.instances = 3;
    CStandInService service(options);
    ASSERT_TRUE(service.Start());
    // Held open without sending anything, these take up all three instances.
    UniqueConnection held[3];
    for (UniqueConnection& h : held)
        ASSERT_EQ(ConnectToService(ConnectMode::Request, h), TransportStatus::Ok);
    EXPECT_TRUE(service.WaitForConnections(3, 5000));
    CCancellation cancel;
    // The fourth client finds each instance busy and goes on waiting until this cancel. If the
    // service had made one more instance, the call would return Ok instead.
    std::thread canceller([&] {
        Sleep(300);
        cancel.Cancel();
    });
    UniqueConnection fourth;
    EXPECT_EQ(ConnectToService(ConnectMode::Request, fourth, &cancel), TransportStatus::Cancelled)
        << "more instances than asked for";
    canceller.join();
    // Frees the instances for the load below.
    for (UniqueConnection& h : held)
        h.reset();

    // Records from many threads at once all arrive, each once.
    constexpr int kThreads = 4, kEach = 100;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while the threads run. Thread 2 sends 200 to
        // 299, so no text occurs twice among the 400.
        senders.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(test::SendRecord(test::MakeRecord(L"LOAD", std::to_wstring(t * kEach + i))));
        });
    }
    for (auto& s : senders)
        s.join();
    ASSERT_TRUE(service.WaitForRecords(kThreads * kEach, 10000));
    // Counts distinct texts, so a record that arrived twice cannot hide one that was lost.
    std::set<std::wstring> texts;
    for (const DecodedRecord& r : service.Records())
        texts.insert(r.text);
    EXPECT_EQ(texts.size(), static_cast<size_t>(kThreads * kEach));
}

// A record is kept before the client's flush returns, so records sent one after another are
// kept in their order however the instances take turns, and a request is kept by the time its
// reply arrives.
TEST(StandIn, KeepsWhatEachClientSentInOrderBeforeItGoesOn)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    constexpr int kRecords = 300;
    for (int i = 0; i < kRecords; ++i) {
        // Every third record has neither source nor text and is a bare header of 48 bytes. Both
        // the reading of a header alone and of a header with parts are covered this way.
        const test::RecordParts record = i % 3 ? test::MakeRecord(L"ORDER", std::to_wstring(i)) : test::MakeRecord(L"", L"");
        ASSERT_TRUE(test::SendRecord(record));
        // Read without waiting, unlike in the other tests: the count must already be right when
        // SendRecord returns, or the promise about the flush does not hold.
        ASSERT_EQ(service.RecordCount(), static_cast<size_t>(i + 1)) << "not kept when the flush returned";
    }
    const std::vector<DecodedRecord> records = service.Records();
    // With the records sent one by one, position i must hold text i, whichever instance took it.
    for (int i = 0; i < kRecords; ++i)
        EXPECT_EQ(records[i].text, i % 3 ? std::to_wstring(i) : L"") << i;
    ASSERT_EQ(test::Exchange(test::GetRequest(1)).size(), 28u);
    EXPECT_EQ(service.RequestCount(), 1u) << "not kept when the reply arrived";
}

// A header that is valid except for one overwritten field. No bytes follow it, so the service has
// to judge by the header alone.
std::vector<uint8_t> HeaderWith(size_t offset, uint32_t value, uint32_t command = wire::CMD_LOG_DATA)
{
    std::vector<uint8_t> header = test::MakeRecord(L"", L"", {}, command).header;
    wire::PutU32(&header[offset], value);
    return header;
}

// Puts 32-bit values one after another, 4 bytes each. A reply to \"get 0\" is 7 words, so 28
// bytes, and its first word says so.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes(4 * words.size());
    size_t at = 0;
    for (uint32_t w : words) {
        wire::PutU32(&bytes[at], w);
        at += 4;
    }
    return bytes;
}

// One bad input: the bytes as they go on the wire and the kind of incident the service must report
// for them.
struct BadInputCase {
    const char* name;
    std::vector<uint8_t> bytes;
    IncidentKind kind;
};

TEST(StandIn, ReportsBadInputAndGoesOnServing)
{
    std::vector<uint8_t> truncated = test::MakeRecord(L"SRC", L"hello").All();
    // The record is 48 bytes of header, 6 of source and 10 of text, 64 in all. Without the last 6
    // it is 58: header and source are whole, and 4 bytes of the text have arrived.
    truncated.resize(truncated.size() - 6);
    // Both data length fields get the same value, so the size is what is wrong and not a
    // difference between them. The value plus the 48 header bytes would wrap to 32 in 32-bit
    // arithmetic and look small.
    std::vector<uint8_t> hugeData = HeaderWith(wire::kHeaderDataBytes, 0xFFFFFFF0);
    wire::PutU32(&hugeData[wire::kHeaderDataBytes2], 0xFFFFFFF0);
    // The two lengths agree on 4 here, which leaves the text command as the reason for refusing
    // the data.
    std::vector<uint8_t> textWithData = HeaderWith(wire::kHeaderDataBytes, 4, wire::CMD_LOG_TEXT);
    wire::PutU32(&textWithData[wire::kHeaderDataBytes2], 4);
    std::vector<uint8_t> badGet = test::GetRequest(0);
    // Offset 12 is the bodyLength of a request; the other fields stay valid.
    wire::PutU32(&badGet[12], 9);

    const BadInputCase cases[] = {
        {"nothing sent", {}, IncidentKind::EmptyConnection},
        {"record cut short", truncated, IncidentKind::Truncated},
        {"header cut short", std::vector<uint8_t>(truncated.begin(), truncated.begin() + 30), IncidentKind::Truncated},
        {"source above 12 bytes", HeaderWith(wire::kHeaderSourceBytes, 1000), IncidentKind::Oversized},
        {"text above 4094 bytes", HeaderWith(wire::kHeaderTextBytes, 5000), IncidentKind::Oversized},
        {"data of 4 GB", hugeData, IncidentKind::Oversized},
        {"header totalLength 47", HeaderWith(0, 47), IncidentKind::Malformed},
        {"data fields differ", HeaderWith(wire::kHeaderDataBytes2, 4), IncidentKind::Malformed},
        {"text record with data", textWithData, IncidentKind::Malformed},
        {"unknown command", Words({48, 12, 9, 36}), IncidentKind::UnknownCommand},
        {"request totalLength 8", Words({8, 12, 5, 8}), IncidentKind::Malformed},
        {"request of 2 GB", Words({0x7FFFFFFF, 12, 4, 8}), IncidentKind::Oversized},
        {"get with bodyLength 9", badGet, IncidentKind::Malformed},
    };
    CStandInService service;
    ASSERT_TRUE(service.Start());
    size_t n = 0;
    for (const BadInputCase& c : cases) {
        SCOPED_TRACE(c.name);
        SendRaw(c.bytes);
        // Incidents add up over the cases, one for each. The wait is needed because the report may
        // come after SendRaw has returned.
        ASSERT_TRUE(service.WaitForIncidents(++n, 5000));
        const Incident incident = service.Incidents().back();
        EXPECT_EQ(incident.kind, c.kind) << incident.detail;
        // The service may stop reading before the end of a bad input. What it did receive must
        // match the start of what was sent; how much that is does not matter here.
        EXPECT_EQ(incident.received, std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + incident.received.size()));
    }
    // A good record after all the bad ones shows that the instances still serve.
    ASSERT_TRUE(test::SendRecord(test::MakeRecord(L"AFTER", L"still serving")));
    ASSERT_TRUE(service.WaitForRecords(1, 5000));
    EXPECT_EQ(service.Records()[0].text, L"still serving");
    // The malformed get was answered as such.
    ASSERT_EQ(service.Requests().size(), 1u);
    EXPECT_EQ(ReplyStatus(service.Requests()[0].reply), kStatusMalformedRequest);
}

// Strings in replies end with a NUL that counts as payload, so even an empty string is 2 bytes
// long.
std::vector<uint8_t> Utf16z(const std::wstring& s) { return test::Utf16Bytes(s + L'\0'); }

// One request with the status and payload its reply must have; an empty payload means a header
// alone.
struct ExchangeCase {
    const char* name;
    std::vector<uint8_t> request;
    uint32_t status;
    std::vector<uint8_t> payload;
};

TEST(StandIn, AnswersRequestsFromItsSettingsTable)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    // The order matters, since the steps share one settings table: each accepted set shows in the
    // gets after it. The level goes from 2 to 4, and the refused 9 must leave it at 4.
    const ExchangeCase steps[] = {
        {"get level", test::GetRequest(0), 0, Words({2})},
        {"set level", test::SetNumRequest(0, 4), 0, {}},
        {"level changed", test::GetRequest(0), 0, Words({4})},
        {"level out of range", test::SetNumRequest(0, 9), kStatusOutOfRange, {}},
        {"set retention", test::SetNumRequest(1, 7), 0, {}},
        {"set directory", test::SetStringRequest(2, L"D:\\Logs"), 0, {}},
        {"directory changed", test::GetRequest(2), 0, Utf16z(L"D:\\Logs")},
        {"empty directory", test::SetStringRequest(2, L""), 0, {}},
        {"directory empty", test::GetRequest(2), 0, Utf16z(L"")},
        {"version", test::GetRequest(3), 0, Utf16z(L"3.16.0.0")},
        {"version is read-only", test::SetStringRequest(3, L"9"), kStatusReadOnly, {}},
        {"number into a string", test::SetNumRequest(2, 1), kStatusWrongType, {}},
        {"string into a number", test::SetStringRequest(0, L"1"), kStatusWrongType, {}},
        {"unknown setting", test::GetRequest(7), kStatusUnknownSetting, {}},
    };
    for (const ExchangeCase& c : steps) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> reply = test::Exchange(c.request);
        ASSERT_GE(reply.size(), 24u);
        // The first word is the length of the whole reply. For D:\\Logs it is 40: 24 of header and
        // 16 for 7 characters and the NUL.
        EXPECT_EQ(wire::GetU32(&reply[0]), reply.size());
        EXPECT_EQ(wire::GetU32(&reply[4]), 12u);
        EXPECT_EQ(wire::GetU32(&reply[8]), wire::GetU32(&c.request[8])) << "command echoed";
        // bodyLength counts 12 bytes of the header along with the payload, so the same D:\\Logs
        // reply has 28 here.
        EXPECT_EQ(wire::GetU32(&reply[12]), 12 + c.payload.size()) << "bodyLength";
        EXPECT_EQ(ReplyStatus(reply), c.status);
        EXPECT_EQ(ReplyPayload(reply), c.payload);
    }
    // The values after all steps: the refused sets of wrong type or range have changed nothing.
    EXPECT_EQ(service.Number(0), 4);
    EXPECT_EQ(service.Number(1), 7);
    EXPECT_EQ(service.Text(2), L"");
    // Refused requests are kept as well, so there is one entry for each step.
    ASSERT_EQ(service.Requests().size(), std::size(steps));
    // Entry 5 is \"set directory\"; its text is kept without the NUL, its raw bytes as sent.
    EXPECT_EQ(service.Requests()[5].text, L"D:\\Logs");
    EXPECT_EQ(service.Requests()[5].raw, steps[5].request);
}

struct OverrideCase {
    const char* name;
    Faults faults;
    std::vector<uint8_t> reply;  // what must go on the wire for "get 0" (LogLevel 2)
};

// Default faults with the one change that the lambda makes. A plain function pointer is enough, as
// the lambdas capture nothing.
Faults With(void (*set)(Faults&))
{
    Faults f;
    set(f);
    return f;
}

TEST(StandIn, ReplyFieldsCanBeReplacedOneByOne)
{
    // A replaced field leaves the others alone: with totalLength 23 the reply still has 28 bytes.
    // A replaced payload is different, as the lengths follow it: 8 bytes give 24 + 8 = 32 and 12 +
    // 8 = 20. The parts of a script are sent as they are, without a header.
    const OverrideCase cases[] = {
        {"as the table says", Faults{}, Words({28, 12, 5, 16, 0, 0, 2})},
        {"status", With([](Faults& f) { f.replyStatus = 0x1234; }), Words({28, 12, 5, 16, 0x1234, 0, 2})},
        {"totalLength", With([](Faults& f) { f.replyTotalLength = 23; }), Words({23, 12, 5, 16, 0, 0, 2})},
        {"bodyLength", With([](Faults& f) { f.replyBodyLength = 17; }), Words({28, 12, 5, 17, 0, 0, 2})},
        {"payload", With([](Faults& f) { f.replyPayload = Words({7, 8}); }), Words({32, 12, 5, 20, 0, 0, 7, 8})},
        {"script", With([](Faults& f) { f.replyScript = {{0, {1, 2}}, {20, {3}}}; }), {1, 2, 3}},
    };
    StandInOptions options;
    options.replyLingerMs = 500;
    CStandInService service(options);
    ASSERT_TRUE(service.Start());
    size_t n = 0;
    for (const OverrideCase& c : cases) {
        SCOPED_TRACE(c.name);
        service.SetFaults(c.faults);
        UniqueConnection connection;
        ASSERT_EQ(ConnectToService(ConnectMode::Request, connection), TransportStatus::Ok);
        const std::vector<uint8_t> request = test::GetRequest(0);
        ASSERT_EQ(WriteAll(connection.get(), request.data(), request.size()), TransportStatus::Ok);
        FlushConnection(connection.get());
        // Reads as many bytes as the case expects, not as many as the reply announces, because the
        // announced length may be the replaced field.
        std::vector<uint8_t> got(c.reply.size());
        EXPECT_EQ(ReadExact(connection.get(), got.data(), got.size()), TransportStatus::Ok);
        connection.reset();
        EXPECT_EQ(got, c.reply);
        ASSERT_TRUE(service.WaitForRequests(++n, 5000));
        // The service's own copy is compared too; it would show bytes beyond those read above.
        EXPECT_EQ(service.Requests().back().reply, c.reply);
    }
}

TEST(StandIn, ReadsSlowlyWhenAsked)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    Faults faults;
    faults.readChunkBytes = 8;
    faults.readPauseMs = 30;
    service.SetFaults(faults);
    const test::RecordParts record = test::MakeRecord(L"SLOW", L"eight...");  // 48 + 8 + 16 = 72 bytes: 9 reads
    Stopwatch watch;
    ASSERT_TRUE(test::SendRecord(record));  // the flush waits for the last read
    // Nine reads have at least eight pauses of 30 ms between them, so 240 ms. There is no upper
    // limit, since a busy machine may take longer.
    EXPECT_GE(watch.Ms(), 8 * 30);
    ASSERT_TRUE(service.WaitForRecords(1, 5000));
    EXPECT_EQ(service.Records()[0].raw, record.All());
}

TEST(StandIn, BreaksTheConnectionDuringARecordsHeader)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    Faults faults;
    faults.breakAfterBytes = 20;
    service.SetFaults(faults);
    const test::RecordParts record = test::MakeRecord(L"BREAK", L"lost");
    // The result is ignored: the connection breaks under the client, and what matters is what the
    // service reports.
    test::SendRecord(record);
    ASSERT_TRUE(service.WaitForIncidents(1, 5000));
    const Incident incident = service.Incidents()[0];
    EXPECT_EQ(incident.kind, IncidentKind::BrokenByFault);
    // Exactly the 20 bytes before the break are kept, less than half of the 48-byte header.
    EXPECT_EQ(incident.received, std::vector<uint8_t>(record.header.begin(), record.header.begin() + 20));
    // A record that was cut off is reported as an incident and must not be counted as a record
    // too.
    EXPECT_EQ(service.RecordCount(), 0u);
}

// The record stream of one run: which connections broke and after how many bytes.
std::vector<std::pair<uint64_t, size_t>> BreaksOfOneRun(CStandInService& service, const test::RecordParts& record,
                                                       int records)
{
    // The result holds connection numbers, so two runs can be equal only if each begins from the
    // same cleared state.
    service.ClearReceived();
    for (int i = 0; i < records; ++i)
        test::SendRecord(record);
    // A broken connection is reported once it is broken, which the client may see first.
    for (int i = 0; i < 500 && service.RecordCount() + service.IncidentCount() < static_cast<size_t>(records); ++i)
        Sleep(10);
    std::vector<std::pair<uint64_t, size_t>> breaks;
    for (const Incident& incident : service.Incidents()) {
        // The records themselves are valid, so a break made by the fault is the only incident
        // allowed.
        EXPECT_EQ(incident.kind, IncidentKind::BrokenByFault) << incident.detail;
        breaks.emplace_back(incident.connection, incident.received.size());
    }
    std::sort(breaks.begin(), breaks.end());  // instances report in whatever order they run
    return breaks;
}

TEST(StandIn, BreaksConnectionsAtSeededRandomPointsInsideRecords)
{
    CStandInService service;
    ASSERT_TRUE(service.Start());
    const test::RecordParts record = test::MakeRecord(L"RANDOM", L"broken somewhere");  // 48 + 12 + 32 bytes
    const size_t size = record.All().size();
    Faults faults;
    // 42 is the seed, and the record's size of 92 bytes goes in as well; the loop below checks
    // that each break falls inside that size.
    faults.random = RandomFaults{42, 2, static_cast<uint32_t>(size), 0};
    service.SetFaults(faults);
    constexpr int kRecords = 40;
    const auto first = BreaksOfOneRun(service, record, kRecords);
    // Each record ends up either kept or broken, so the two counts add up to 40, with none missing
    // or counted twice.
    EXPECT_EQ(service.RecordCount() + first.size(), static_cast<size_t>(kRecords));
    for (const DecodedRecord& r : service.Records())
        EXPECT_EQ(r.raw, record.All());
    // More than 8 and fewer than 32 of the 40 must break. The limits are wide because just a mix
    // is wanted, not an exact share.
    EXPECT_GT(first.size(), kRecords / 5u);
    EXPECT_LT(first.size(), kRecords * 4u / 5);
    // A break before byte 48 is in the header, a later one in source or text. Both kinds must
    // occur, or the run has not covered both stages of reading.
    bool inHeader = false, inParts = false;
    for (const auto& b : first) {
        EXPECT_LT(b.second, size);
        (b.second < wire::kLogHeaderBytes ? inHeader : inParts) = true;
    }
    EXPECT_TRUE(inHeader && inParts) << "breaks in the header and in the parts";

    EXPECT_EQ(BreaksOfOneRun(service, record, kRecords), first) << "the same seed breaks the same way";
    // Nothing but the seed changes, so a different result can come from it alone.
    faults.random->seed = 43;
    service.SetFaults(faults);
    EXPECT_NE(BreaksOfOneRun(service, record, kRecords), first) << "another seed, other breaks";
}

// Sends "get 0" and returns the reply the stand-in set out to send, read whole off the pipe.
std::vector<uint8_t> ScriptedReplyToGet(CStandInService& service)
{
    // Earlier requests may still be kept from previous calls; the wait below is for one more than
    // these.
    const size_t before = service.RequestCount();
    UniqueConnection connection;
    EXPECT_EQ(ConnectToService(ConnectMode::Request, connection), TransportStatus::Ok);
    const std::vector<uint8_t> request = test::GetRequest(0);
    EXPECT_EQ(WriteAll(connection.get(), request.data(), request.size()), TransportStatus::Ok);
    FlushConnection(connection.get());
    EXPECT_TRUE(service.WaitForRequests(before + 1, 5000));
    // Taken before reading, because its size tells how much to read. The length inside a cut or
    // random reply cannot be relied on.
    const std::vector<uint8_t> reply = service.Requests().back().reply;
    std::vector<uint8_t> got(reply.size());
    // A random reply can be empty, and then there is nothing to read.
    if (!got.empty()) {
        EXPECT_EQ(ReadExact(connection.get(), got.data(), got.size()), TransportStatus::Ok);
    }
    connection.reset();
    EXPECT_EQ(got, reply);
    return reply;
}

TEST(StandIn, CutsRepliesAndReplacesThemWithSeededRandomBytes)
{
    StandInOptions options;
    options.replyLingerMs = 300;
    CStandInService service(options);
    ASSERT_TRUE(service.Start());
    Faults faults;
    // 10 bytes end in the middle of the third word, so the cut does not fall on a field's border.
    faults.replyCutAfterBytes = 10;
    service.SetFaults(faults);
    const std::vector<uint8_t> whole = Words({28, 12, 5, 16, 0, 0, 2});
    EXPECT_EQ(ScriptedReplyToGet(service), std::vector<uint8_t>(whole.begin(), whole.begin() + 10));

    // Starts from fresh faults, or the cut at 10 bytes would stay in force for the random replies.
    faults = Faults{};
    // 7 is the seed and 40 the most bytes a random reply may have, as checked below.
    faults.random = RandomFaults{7, 0, 0, 40};
    service.SetFaults(faults);
    auto run = [&] {
        // Both runs start from the same cleared state, which the comparison of their replies at
        // the end needs.
        service.ClearReceived();
        std::vector<std::vector<uint8_t>> replies;
        for (int i = 0; i < 12; ++i)
            replies.push_back(ScriptedReplyToGet(service));
        return replies;
    };
    const auto first = run();
    size_t announcing = 0;
    for (const auto& reply : first) {
        EXPECT_LE(reply.size(), 40u);
        // Counts replies whose first word states their true size. Those under 4 bytes have no such
        // word and are left out before it is read.
        announcing += reply.size() >= 4 && wire::GetU32(reply.data()) == reply.size();
    }
    // Some replies must state their true length and others must not, so that a client meets both
    // believable and plainly wrong lengths.
    EXPECT_GT(announcing, 0u);
    EXPECT_LT(announcing, first.size());
    EXPECT_EQ(run(), first) << "the same seed, the same replies";
}

} // namespace
} // namespace tslog
