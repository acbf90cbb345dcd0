#include "config/ConfigCalls.h"

#include <cstddef>
#include <utility>

#include "TessaraLog.h"
#include "core/wire/WireMessages.h"

namespace tslog {
namespace {

constexpr uint32_t kLastNumericSetId = 1;
constexpr uint32_t kStringSetId = 2;
constexpr uint32_t kLastGetId = 3;

// The length of `value`, read no further than one character beyond kMaxConfigStringChars.
size_t BoundedLength(const wchar_t* value) noexcept
{
    size_t count = 0;
    while (count <= kMaxConfigStringChars && value[count] != L'\0')
        ++count;
    return count;
}

bool Initialized(const LibraryState& state) noexcept
{
    return state.initCount.load(std::memory_order_relaxed) != 0;
}

// A set's result is the reply's status; its bodyLength is not consulted.
uint32_t ExchangeSet(LibraryState& state, ConfigRequest request) noexcept
{
    ReplyBody body;
    const uint32_t result = ExchangeRequest(std::move(request), body, &state.terminating.Signal());
    return result == RESULT_OK ? wire::ReplyStatus(body.bytes.get()) : result;
}

} // namespace

uint32_t SetNumConfig(LibraryState& state, uint32_t id, int32_t value) noexcept
{
    if (!Initialized(state))
        return RESULT_NOT_INITIALIZED;
    if (id > kLastNumericSetId)
        return RESULT_INVALID_PARAM;
    ConfigRequest request;
    const uint32_t built = MakeSetNumRequest(id, value, request);
    return built == RESULT_OK ? ExchangeSet(state, std::move(request)) : built;
}

uint32_t SetStringConfig(LibraryState& state, uint32_t id, const wchar_t* value) noexcept
{
    if (!Initialized(state))
        return RESULT_NOT_INITIALIZED;
    if (id != kStringSetId || value == nullptr)
        return RESULT_INVALID_PARAM;
    const size_t count = BoundedLength(value);
    if (count > kMaxConfigStringChars)
        return RESULT_BAD_DATA;
    ConfigRequest request;
    const uint32_t built = MakeSetStringRequest(id, value, count, request);
    return built == RESULT_OK ? ExchangeSet(state, std::move(request)) : built;
}

uint32_t GetConfig(LibraryState& state, uint32_t id, ReplyBody& body) noexcept
{
    if (!Initialized(state))
        return RESULT_NOT_INITIALIZED;
    if (id > kLastGetId)
        return RESULT_INVALID_PARAM;
    ConfigRequest request;
    const uint32_t built = MakeGetRequest(id, request);
    return built == RESULT_OK ? ExchangeRequest(std::move(request), body, &state.terminating.Signal()) : built;
}

// The get core, then the service's own status: RESULT_OK only for a reply whose payload is to be
// read.
static uint32_t GetAcceptedReply(LibraryState& state, uint32_t id, ReplyBody& body) noexcept
{
    if (const uint32_t result = GetConfig(state, id, body))
        return result;
    return wire::ReplyStatus(body.bytes.get());
}

uint32_t GetNumConfig(LibraryState& state, uint32_t id, int32_t* value) noexcept
{
    if (value == nullptr)
        return RESULT_INVALID_PARAM;
    ReplyBody body;
    if (const uint32_t result = GetAcceptedReply(state, id, body))
        return result;
    int32_t received = 0;
    if (wire::JudgeNumericReply(body.bytes.get(), body.size, received) != RESULT_OK)
        return RESULT_BAD_DATA;  // *value unchanged
    *value = received;
    return RESULT_OK;
}

uint32_t GetStringConfig(LibraryState& state, uint32_t id, uint32_t* length, wchar_t* buffer) noexcept
{
    if (length == nullptr)
        return RESULT_INVALID_PARAM;
    ReplyBody body;
    if (const uint32_t result = GetAcceptedReply(state, id, body))
        return result;
    const uint8_t* payload = nullptr;
    uint32_t units = 0;
    if (wire::JudgeStringReply(body.bytes.get(), body.size, payload, units) != RESULT_OK)
        return RESULT_BAD_DATA;
    if (buffer == nullptr || *length < units) {
        *length = units;
        return RESULT_MORE_DATA;
    }
    // As the service sent them, no terminator added; *length tells where they end, also when the
    // setting has become shorter since the caller learnt its length.
    for (uint32_t i = 0; i < units; ++i)
        buffer[i] = static_cast<wchar_t>(wire::GetU16(payload + 2 * i));
    *length = units;
    return RESULT_OK;
}

} // namespace tslog
