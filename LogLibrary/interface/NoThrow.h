// No exception may cross an export: every export body runs through this.
#pragma once

#include <cstdint>

namespace tslog {

template <class Body>
uint32_t NoThrow(uint32_t onException, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return onException;
    }
}

} // namespace tslog
