// The reply a connection's fault modes make of the settings table's answer (StandInFaults.h):
// single fields replaced, the table passed over for a script of chunks, the reply cut short.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "SettingsTable.h"
#include "StandInFaults.h"

namespace tslog::standin {

// The chunks to write, in order, with their pauses. `answer` gives the table's content and is
// asked only when no script replaces the reply (a set request it answers changes the table).
std::vector<ReplyChunk> ShapeReply(const Faults& faults, uint32_t command, const std::function<ReplyContent()>& answer);

} // namespace tslog::standin
