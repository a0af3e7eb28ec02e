// Counts what the C heap hands out while a measurement runs. The benchmark
// executable defines malloc and its relatives itself (heap_counter.cpp), so
// every allocation of the process passes through here: the module's own, the
// C++ library's operator new, JsonCpp's, and the C library's for fopen64 and
// getdelim.
#ifndef KELP_BENCH_HEAP_COUNTER_H_
#define KELP_BENCH_HEAP_COUNTER_H_

#include <cstdint>

namespace heap_counter {

struct Usage {
  int64_t peakBytes = 0;    // the most bytes held at once above the start
  int64_t allocations = 0;  // blocks handed out (realloc counts as one)
};

// Starts counting from zero. Blocks are counted by their usable size, as the
// allocator reports it; a block freed now that was allocated before the
// start lowers the count, as it lowers what the process holds.
void start();
// What was held so far, while counting goes on.
int64_t heldBytes();
// Stops counting and returns what was seen since start().
Usage stop();

}  // namespace heap_counter

#endif  // KELP_BENCH_HEAP_COUNTER_H_
