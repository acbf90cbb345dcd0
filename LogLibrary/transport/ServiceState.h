// Whether the log service accepts connections, read from its state event.
// Any thread; no state of its own.
#pragma once

namespace tslog {

// Only opens the event, never creates it: a service starting at the same moment must create its
// own, with its own security and initial state. Absent (or any other failure to open) reads
// "down"; access denied reads "up", as only the service can have made it so; an open event is
// "up" exactly while it is not signaled.
bool IsServiceUp() noexcept;

} // namespace tslog
