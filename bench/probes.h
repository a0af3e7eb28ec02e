// What the benchmark measures, each case as a probe that times one call: the
// module's call and its two passes, the kernel's floor, and the tools that a
// user would run instead; and the heap that one call of the module adds.
#ifndef KELP_BENCH_PROBES_H_
#define KELP_BENCH_PROBES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/heap_counter.h"

namespace probes {

// One case: `once` makes one call and returns its cost in seconds; one
// measurement of the case averages `calls` calls.
struct Probe {
  std::string name;
  std::function<double()> once;
  long calls = 1;
};

// Sets probe.calls so that one measurement lasts `seconds` at least, judged
// by the time of one call.
void calibrate(Probe& probe, double seconds);

// One measurement: the seconds of one call, averaged over probe.calls calls.
double measure(const Probe& probe);

// The cases measured at one task count: the module's call ("module"), its
// first and second pass ("first", "second"), the floor of each ("floor",
// "floor_first", "floor_second"), the floor with the module's calls
// ("floor_calls"), ps by wall time ("ps") and top by CPU time ("top_cpu")
// and by wall time ("top"). Every module call sets `listed` to the tasks it
// listed.
std::vector<Probe> countCases(size_t& listed);

// The cases of the rounds across the counts: "module", "floor" and
// "floor_calls", as above.
std::vector<Probe> acrossCases(size_t& listed);

// A call that --profile repeats; returns the tasks it walked.
using Call = size_t (*)();

// The call named "call" (the module's), "first", "second", "floor" or
// "floor_calls"; null for any other name.
Call profiled(const std::string& name);

// The heap of one module call.
struct Memory {
  size_t tasks = 0;
  heap_counter::Usage usage;
  int64_t resultBytes = 0;  // the response value the caller is handed
  long exeLinks = 0;        // exe links read: tasks with names of 15 bytes or more
};

// The heap that one call of the module adds, with the value it returns still
// held, as the caller holds it until it has sent it: the call of the median
// peak of `calls` calls.
Memory measureMemory(int calls);

}  // namespace probes

#endif  // KELP_BENCH_PROBES_H_
