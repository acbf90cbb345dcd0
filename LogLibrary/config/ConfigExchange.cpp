#include "config/ConfigExchange.h"

#include <windows.h>

#include <utility>

#include "TessaraLog.h"
#include "core/wire/WireMessages.h"
#include "transport/PipeTransport.h"

namespace tslog {
namespace {

// Writes and flushes the request within kRequestTakeLimitMs. False when the terminate has cut
// the write short: the service cannot answer a request it never got whole.
bool SendRequest(HANDLE connection, ConfigRequest& request, CCancellation* terminating) noexcept
{
    const DWORD start = GetTickCount();
    const TransportStatus written =
        WriteAll(connection, request.bytes.get(), request.size, terminating, kRequestTakeLimitMs);
    request.bytes.reset();
    if (written == TransportStatus::Cancelled)
        return false;
    // The flush's result is not used. Ended by its limit, it leaves a request that a late reader
    // may still answer; ended by the terminate, it cannot tell whether the service had already
    // read the request (the flush reports a raised signal as Cancelled), so the reply's own limit
    // decides: an exchange whose service took the request completes.
    const DWORD spent = GetTickCount() - start;
    FlushConnection(connection, terminating, spent < kRequestTakeLimitMs ? kRequestTakeLimitMs - spent : 1);
    return true;
}

} // namespace

uint32_t ExchangeRequest(ConfigRequest request, ReplyBody& body, CCancellation* terminating) noexcept
{
    body = ReplyBody{};
    UniqueConnection connection;
    if (ConnectToService(ConnectMode::Request, connection, terminating) != TransportStatus::Ok) {
        request.bytes.reset();
        return RESULT_CONNECT_FAILED;
    }
    if (!SendRequest(connection.get(), request, terminating))
        return RESULT_NO_REPLY;

    uint8_t prefix[wire::kPrefixBytes];
    if (ReadExact(connection.get(), prefix, sizeof prefix) != TransportStatus::Ok)
        return RESULT_NO_REPLY;
    const uint32_t totalLength = wire::ReplyTotalLength(prefix);
    if (!wire::ReplyHasValidLength(totalLength))
        return RESULT_BAD_DATA;
    const uint32_t bodyBytes = totalLength - wire::kPrefixBytes;
    if (bodyBytes > kMaxReplyBodyBytes)
        return RESULT_BAD_DATA;

    ReplyBody received;
    received.bytes = MakeConfigBlock(bodyBytes);
    if (!received.bytes)
        return RESULT_NO_REPLY;
    if (ReadExact(connection.get(), received.bytes.get(), bodyBytes) != TransportStatus::Ok)
        return RESULT_NO_REPLY;
    received.size = bodyBytes;
    body = std::move(received);
    return RESULT_OK;
}

} // namespace tslog
