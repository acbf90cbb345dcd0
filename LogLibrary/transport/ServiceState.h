// Whether the log service accepts connections, read from its state event.
// Any thread; no state of its own.
#pragma once

namespace tslog {

// Creating the event signaled makes an absent event read as "down", and the event vanishes again
// with our handle. Access denied to the event counts as "up": only the service can have made it so.
bool IsServiceUp() noexcept;

} // namespace tslog
