#include "transport/PipeApiSeam.h"

namespace tslog {

PipeApi g_pipeApi = {&CreateFileW, &WriteFile};

} // namespace tslog
