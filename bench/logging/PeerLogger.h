// The baseline logger: spdlog's asynchronous logger (one worker thread, overflow policy
// overrun-oldest) into a sink that only counts what reaches it. Built from Debian's spdlog and fmt
// headers when the build found them (PeerSpdlog.cpp), otherwise absent (PeerAbsent.cpp).
//
// Threads: Start and Finish on the bench's main thread, LogOnce on any number of threads between.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench::peer {

bool Available();
const char* Description();

// A fresh logger whose queue holds `queueItems` messages.
void Start(size_t queueItems);
// The same messages as ours: "user {} id {}" with "alice" and 42; "Logging int: {}, int: {},
// double: {:f}" with 1234, -56 and 3.14159 (`:f` for the six decimals of our %f).
void LogOnce();
void LogNumbersOnce();
// Lets the worker finish the queue, stops it and returns the messages the sink received;
// `overrun` gets those that overrun-oldest discarded.
uint64_t Finish(uint64_t& overrun);

} // namespace bench::peer
