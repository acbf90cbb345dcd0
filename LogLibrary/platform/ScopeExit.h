// Runs a clean-up when the scope ends, for the one-off case that no handle kind covers (a handle
// closed through a test seam). Header-only.
#pragma once

#include <utility>

namespace tslog {

template <class Cleanup>
class ScopeExit {
public:
    explicit ScopeExit(Cleanup cleanup) noexcept : cleanup_(std::move(cleanup)) {}
    ~ScopeExit() { cleanup_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Cleanup cleanup_;
};

} // namespace tslog
