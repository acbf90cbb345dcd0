// Built when spdlog's and fmt's headers were not found at configure time.
#include "PeerLogger.h"

namespace bench::peer {

bool Available() { return false; }
const char* Description() { return "spdlog (headers not found at configure time: not measured)"; }
void Start(size_t) {}
void LogOnce() {}
void LogNumbersOnce() {}
uint64_t Finish(uint64_t& overrun)
{
    overrun = 0;
    return 0;
}

} // namespace bench::peer
