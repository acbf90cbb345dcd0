// Helpers shared by the transport and stand-in tests: message bytes, a full exchange with the
// service, a clock, and a scripted WriteFile behind the transport's seam.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "core/wire/ServiceProtocol.h"
#include "core/wire/WireMessages.h"
#include "transport/PipeApiSeam.h"
#include "transport/PipeTransport.h"

namespace tslog {

// For the tests' messages: the status by name.
inline std::ostream& operator<<(std::ostream& out, TransportStatus status)
{
    switch (status) {
    case TransportStatus::Ok: return out << "Ok";
    case TransportStatus::PeerGone: return out << "PeerGone";
    case TransportStatus::Cancelled: return out << "Cancelled";
    case TransportStatus::TimedOut: return out << "TimedOut";
    case TransportStatus::Failed: return out << "Failed";
    }
    // A value that no case names still prints, as its number: 7 comes out as TransportStatus(7).
    return out << "TransportStatus(" << static_cast<int>(status) << ")";
}

} // namespace tslog

namespace tslog::test {

// Two bytes for each wchar_t and no terminator, so L"WRITE" gives 10 bytes. A surrogate pair goes
// through as its two separate units.
inline std::vector<uint8_t> Utf16Bytes(const std::wstring& text)
{
    std::vector<uint8_t> bytes(2 * text.size());
    for (size_t i = 0; i < text.size(); ++i)
        wire::PutU16(bytes.data() + 2 * i, static_cast<uint16_t>(text[i]));
    return bytes;
}

// The parts stay separate so that a test can write them one by one or compare a single part; All()
// joins them in sending order.
struct RecordParts {
    std::vector<uint8_t> header, source, text, data;
    std::vector<uint8_t> All() const
    {
        std::vector<uint8_t> all = header;
        for (const auto* part : {&source, &text, &data})
            all.insert(all.end(), part->begin(), part->end());
        return all;
    }
};

// The header is built last because its three length fields come from the finished parts. The
// timestamp is fixed by default and the ids are the caller's own, so equal arguments on one thread
// give equal bytes.
inline RecordParts MakeRecord(const std::wstring& source, const std::wstring& text, std::vector<uint8_t> data = {},
                              uint32_t command = wire::CMD_LOG_TEXT, uint64_t timestamp = 0x01DA9B5E12345678ull)
{
    RecordParts r;
    r.source = Utf16Bytes(source);
    r.text = Utf16Bytes(text);
    r.data = std::move(data);
    wire::LogRecordFields f;
    f.command = command;
    f.timestamp = timestamp;
    f.processId = GetCurrentProcessId();
    f.threadId = GetCurrentThreadId();
    // Lengths count bytes, not characters: the 16 characters of "sixteen chars..." are entered as
    // 32.
    f.sourceBytes = static_cast<uint32_t>(r.source.size());
    f.textBytes = static_cast<uint32_t>(r.text.size());
    f.dataBytes = static_cast<uint32_t>(r.data.size());
    // The encoder writes through a bare pointer, so the vector must have its full size first.
    r.header.resize(wire::kLogHeaderBytes);
    wire::EncodeLogRecordHeader(f, r.header.data());
    return r;
}

// Sends a record the way the output worker does: header, then each non-empty part, flush, close.
// True when every write was whole (a connection the service broke off is not).
inline bool SendRecord(const RecordParts& r)
{
    UniqueConnection connection;
    if (ConnectToService(ConnectMode::Log, connection) != TransportStatus::Ok)
        return false;
    bool ok = WriteAll(connection.get(), r.header.data(), r.header.size()) == TransportStatus::Ok;
    // An empty part needs no check, since WriteAll returns Ok for length 0 without a system call.
    // After the first failure the && skips the remaining parts, so nothing is sent behind a gap.
    for (const auto* part : {&r.source, &r.text, &r.data})
        ok = ok && WriteAll(connection.get(), part->data(), part->size()) == TransportStatus::Ok;
    // Runs after a failed write too, and its status does not count towards the result. The
    // connection closes when it goes out of scope.
    FlushConnection(connection.get());
    return ok;
}

inline std::vector<uint8_t> GetRequest(uint32_t id)
{
    std::vector<uint8_t> request(wire::kGetRequestBytes);
    wire::EncodeGetRequest(id, request.data());
    return request;
}

inline std::vector<uint8_t> SetNumRequest(uint32_t id, int32_t value)
{
    std::vector<uint8_t> request(wire::kSetNumRequestBytes);
    wire::EncodeSetNumRequest(id, value, request.data());
    return request;
}

inline std::vector<uint8_t> SetStringRequest(uint32_t id, const std::wstring& value)
{
    // The size depends on the string, so it is worked out before the buffer is allocated and
    // encoded into.
    uint32_t total = 0;
    wire::SetStringRequestBytes(value.size(), total);
    std::vector<uint8_t> request(total);
    // wchar_t and char16_t are distinct types even where both have 16 bits, so the units are
    // copied across one by one.
    std::u16string units(value.begin(), value.end());
    wire::EncodeSetStringRequest(id, units.data(), units.size(), request.data());
    return request;
}

// One request/reply exchange as the configuration calls make it; empty when no reply came whole.
inline std::vector<uint8_t> Exchange(const std::vector<uint8_t>& request)
{
    UniqueConnection connection;
    std::vector<uint8_t> reply(wire::kPrefixBytes);
    if (ConnectToService(ConnectMode::Request, connection) != TransportStatus::Ok)
        return {};
    // The write's status is not looked at; what can be read back decides the result.
    WriteAll(connection.get(), request.data(), request.size());
    FlushConnection(connection.get());
    if (ReadExact(connection.get(), reply.data(), reply.size()) != TransportStatus::Ok)
        return {};
    const uint32_t total = wire::ReplyTotalLength(reply.data());
    // The total includes the prefix already read, so only the difference is still to come. The
    // upper limit of 1,048,576 bytes keeps a garbled length from driving the allocation.
    if (total > wire::kPrefixBytes && total < (1u << 20)) {
        reply.resize(total);
        if (ReadExact(connection.get(), reply.data() + wire::kPrefixBytes, total - wire::kPrefixBytes) !=
            TransportStatus::Ok)
            reply.clear();
    }
    return reply;
}

// Runs from construction on the steady clock, so setting the system time does not disturb it. Ms()
// can be called repeatedly and cuts off fractions: 249.9 ms reads as 249.
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    long long Ms() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// Replaces the transport's pipe calls for one test and restores them afterwards.
class ScopedPipeApi {
public:
    // The initializer saves the current table before the body overwrites it. Nested scopes
    // therefore unwind correctly, each putting back what it found.
    explicit ScopedPipeApi(PipeApi replacement) : saved_(g_pipeApi) { g_pipeApi = replacement; }
    ~ScopedPipeApi() { g_pipeApi = saved_; }
    // A copy would put the saved table back a second time, at the end of its own life.
    ScopedPipeApi(const ScopedPipeApi&) = delete;
    ScopedPipeApi& operator=(const ScopedPipeApi&) = delete;

private:
    PipeApi saved_;
};

} // namespace tslog::test
