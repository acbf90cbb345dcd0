#include "config/ConfigRequest.h"

#include "TessaraLog.h"
#include "core/wire/WireMessages.h"

namespace tslog {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "settings travel as UTF-16 wchar_t");

bool Allocate(uint32_t size, ConfigRequest& request) noexcept
{
    request.bytes = MakeConfigBlock(size);
    request.size = request.bytes ? size : 0;
    return request.bytes != nullptr;
}

} // namespace

uint32_t MakeSetNumRequest(uint32_t id, int32_t value, ConfigRequest& request) noexcept
{
    if (!Allocate(wire::kSetNumRequestBytes, request))
        return RESULT_CONNECT_FAILED;
    wire::EncodeSetNumRequest(id, value, request.bytes.get());
    return RESULT_OK;
}

uint32_t MakeGetRequest(uint32_t id, ConfigRequest& request) noexcept
{
    if (!Allocate(wire::kGetRequestBytes, request))
        return RESULT_CONNECT_FAILED;
    wire::EncodeGetRequest(id, request.bytes.get());
    return RESULT_OK;
}

uint32_t MakeSetStringRequest(uint32_t id, const wchar_t* chars, size_t count, ConfigRequest& request) noexcept
{
    uint32_t size = 0;
    if (!wire::SetStringRequestBytes(count, size))
        return RESULT_BAD_DATA;
    if (!Allocate(size, request))
        return RESULT_CONNECT_FAILED;
    wire::EncodeSetStringRequest(id, reinterpret_cast<const char16_t*>(chars), count, request.bytes.get());
    return RESULT_OK;
}

} // namespace tslog
