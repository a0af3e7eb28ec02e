// The least that one call of the process list can cost: the same directory
// walks and the same files as the module's call, read with raw
// open/read/close into a stack buffer, and nothing parsed, allocated or kept.
// The module cannot do less work in the kernel than this, so what it costs
// above the floor is its own.
#ifndef KELP_BENCH_KERNEL_FLOOR_H_
#define KELP_BENCH_KERNEL_FLOOR_H_

namespace kernel_floor {

struct Count {
  long tasks = 0;  // task directories walked
};

// As the first sample: every task's /proc/<tid>/task/<tid>/stat.
Count firstPass();
// As the second pass: every task's stat, then its statm.
Count secondPass();
// As a whole call: /proc/stat, the first pass, the second pass, /proc/stat.
Count call();
// As call(), with the other calls that the module cannot leave out: the exe
// link of every task whose stat gives a name of 15 bytes or more (second
// pass), and the status of every directory, which the C library's directory
// stream asks for when it is opened, to size its block.
Count callWithModuleCalls();

}  // namespace kernel_floor

#endif  // KELP_BENCH_KERNEL_FLOOR_H_
