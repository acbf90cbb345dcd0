// The baseline of the delivery benchmark: one record delivered with the Win32 calls that the
// worker makes per record, written out directly, with none of the library's code in between.
// Any thread.
#pragma once

#include "pipeline/LogEntry.h"

namespace tslog::bench {

// State-event check, WaitNamedPipeW, CreateFileW (retried 100 ms apart while the instance is
// taken), SetNamedPipeHandleState to non-blocking byte mode, the writes of header, tag and text,
// FlushFileBuffers, DisconnectNamedPipe and CloseHandle. False when the service is down or a
// write failed.
bool RawDeliver(const LogEntry& entry);

} // namespace tslog::bench
