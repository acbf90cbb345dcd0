// ExchangeRequest: one configuration request and its reply, on a request-mode connection of its
// own, opened for the exchange and closed before it returns.
//
// Waits, and what ends them:
// - the connection loop: a pipe instance, the service reporting itself down, `terminating`, or
//   kRequestConnectLimitMs (3000 ms) without a free instance;
// - the write and the flush: the service taking the whole request within kRequestTakeLimitMs
//   (both together), or `terminating`. A write the terminate cuts short ends the exchange at
//   once. Otherwise the reply is awaited, also after a request not taken within the limit (as
//   for any request that could not be written whole) and after a flush the terminate ended;
// - the reply prefix, then the body: 3000 ms each. `terminating` is not watched here, so an
//   exchange whose service has taken the request completes even when the last TSLog_Terminate
//   has begun; that terminate waits for it within these limits, never for ever.
//
// Threads: any host thread, under the shared gate of the export that runs it (it takes none).
#pragma once

#include <cstdint>

#include "core/wire/WireMessages.h"
#include "config/ConfigHeap.h"
#include "config/ConfigRequest.h"
#include "transport/CCancellation.h"

namespace tslog {

// Larger than any setting can be: a reply announcing a longer body is refused (RESULT_BAD_DATA)
// without allocating it.
constexpr uint32_t kMaxReplyBodyBytes = 1u << 20;
// The longest string a set may send: the one whose get reply, its NUL included, just fits
// kMaxReplyBodyBytes, so that whatever the library sets it can read back. 524 281 characters.
constexpr uint32_t kMaxConfigStringChars = (kMaxReplyBodyBytes - wire::kReplyPayloadOffset) / 2 - 1;
static_assert(kMaxConfigStringChars == 524281, "the header and the README state this number");
constexpr uint32_t kRequestTakeLimitMs = 3000;

struct ReplyBody {
    ConfigBlock bytes;
    uint32_t size = 0;  // the prefix's totalLength - 12: at least 12, at most kMaxReplyBodyBytes
};

// Frees `request` as soon as it has been written, or once the connection has failed. Returns
// RESULT_OK with the reply's body in `body`, or:
// RESULT_CONNECT_FAILED  no connection (service down, no free instance within 3000 ms, or the
//                        terminate began in the loop);
// RESULT_NO_REPLY        prefix or body incomplete within its limit, the request's write cut
//                        short by the terminate, or no memory for the body;
// RESULT_BAD_DATA        a totalLength below 24, or a body above kMaxReplyBodyBytes.
uint32_t ExchangeRequest(ConfigRequest request, ReplyBody& body, CCancellation* terminating) noexcept;

} // namespace tslog
