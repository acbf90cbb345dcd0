// The configuration requests: each one heap block laid out by the wire codec, owned by the call
// that builds it until the exchange frees it.
// Any thread; no state of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/ConfigHeap.h"

namespace tslog {

struct ConfigRequest {
    ConfigBlock bytes;
    uint32_t size = 0;  // the request's totalLength
};

// Each returns RESULT_OK with `request` built, or RESULT_CONNECT_FAILED when there is no memory
// for the block: nothing is sent then, as with a service out of reach.
uint32_t MakeSetNumRequest(uint32_t id, int32_t value, ConfigRequest& request) noexcept;
uint32_t MakeGetRequest(uint32_t id, ConfigRequest& request) noexcept;
// `count` code units of `chars`, followed on the wire by one NUL. RESULT_BAD_DATA, with nothing
// allocated and nothing read, when the request would not fit its 32-bit totalLength: a cut
// length must never be sent.
uint32_t MakeSetStringRequest(uint32_t id, const wchar_t* chars, size_t count, ConfigRequest& request) noexcept;

} // namespace tslog
