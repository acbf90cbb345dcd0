// The baseline of the delivery benchmark: a plain client delivering one record with the fewest
// Win32 calls that can, written out directly, with none of the library's code in between.
// Any thread.
#pragma once

#include <cstdint>

namespace tslog::bench {

// CreateFileW (with WaitNamedPipeW and another try while every instance is taken), one blocking
// WriteFile of the whole record, FlushFileBuffers, CloseHandle. No state event, no server check.
// False when the pipe could not be opened or the write failed.
bool RawDeliver(const void* record, uint64_t bytes);

} // namespace tslog::bench
