// The bodies of the four configuration exports, on the library state they are given (the exports
// pass the process-wide one). The checks come in this order: a required output pointer, then
// initialization, then the identifier, then the value; nothing is sent before all have passed.
//
// Threads: any host thread, each call under the one shared guard that its export holds for the
// whole call; none of these takes the gate (a second shared enter could deadlock against a
// waiting exclusive caller). They read `state.initCount` and watch `state.terminating`.
#pragma once

#include <cstdint>

#include "config/ConfigExchange.h"
#include "state/LibraryState.h"

namespace tslog {

uint32_t SetNumConfig(LibraryState& state, uint32_t id, int32_t value) noexcept;
// A null `value` is RESULT_INVALID_PARAM; a string longer than kMaxConfigStringChars, which a
// get could not read back, is RESULT_BAD_DATA, with nothing sent and no more of it read.
uint32_t SetStringConfig(LibraryState& state, uint32_t id, const wchar_t* value) noexcept;

// The get core: RESULT_NOT_INITIALIZED, RESULT_INVALID_PARAM for an identifier above 3, or the
// exchange's result with, on RESULT_OK, the reply body.
uint32_t GetConfig(LibraryState& state, uint32_t id, ReplyBody& body) noexcept;

uint32_t GetNumConfig(LibraryState& state, uint32_t id, int32_t* value) noexcept;
uint32_t GetStringConfig(LibraryState& state, uint32_t id, uint32_t* length, wchar_t* buffer) noexcept;

} // namespace tslog
