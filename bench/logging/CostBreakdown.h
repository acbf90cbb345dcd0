// The parts of one logging call, each timed alone the way the whole call is timed (on one thread,
// or on several at once to show what contention does to it), to show where the call's time goes:
// the steps of the call as it is (guard, capture, order key, push at capacity with the key written
// into the block and the drop counted with it) beside the steps of the call before it (formatting,
// precise clock, the old builder's entry, its push), and a few alternatives on neither path.
// Threads: the bench's main thread; the parts run on the timing threads.
#pragma once

namespace bench {

// Prints a Markdown section for `threads` logging threads: each part in ns per call and as a
// share of `ourP50Ns`, the whole call's p50 at that thread count.
void PrintCostBreakdown(unsigned threads, double ourP50Ns, unsigned batches);

// A timing thread ends: its context at the breakdown's own gate (and its lane in the breakdown's
// own lanes) goes back for the next to adopt (the DLL's gate gets the thread detach for it; this
// copy linked into the program does not).
void ReleaseThreadContext();

} // namespace bench
