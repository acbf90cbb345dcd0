// A check that prints its outcome, for the host programs (plain programs, no test framework).
#pragma once

#include <cstdio>

namespace lifecycle {

inline int g_failures = 0;

inline void Check(bool ok, const char* what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    std::fflush(stdout);
    if (!ok)
        ++g_failures;
}

} // namespace lifecycle
