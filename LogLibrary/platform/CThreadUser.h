// The body of a thread that a CThread runs.
#pragma once

#include <cstdint>

namespace tslog {

class CThreadUser {
public:
    // Runs on the new thread; its result becomes the thread's exit code.
    virtual uint32_t Run() = 0;
    virtual ~CThreadUser() {}
};

} // namespace tslog
