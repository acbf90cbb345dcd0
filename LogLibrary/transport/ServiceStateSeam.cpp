#include "transport/ServiceStateSeam.h"

namespace tslog {

OpenEventFn g_openStateEvent = &OpenEventW;

} // namespace tslog
