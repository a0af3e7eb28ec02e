// C library calls that the benchmark executable defines itself, ahead of
// libc, for the module's code that it links in:
//
// - sleep() returns at once, so that the module's one-second wait between its
//   two samples is not measured: what is measured is the work of a call. The
//   production code keeps its fixed sleep(1); the stand-in only records it.
// - readlink() is the real call, counted: the module reads a task's exe link
//   only for names of 15 bytes or more, and the table tells how many it read.
#ifndef KELP_BENCH_LIBC_COUNTERS_H_
#define KELP_BENCH_LIBC_COUNTERS_H_

namespace libc_counters {

// How often sleep() was called so far.
long sleepCalls();
// The seconds asked for by the latest call (0 before any).
unsigned int lastSleepSeconds();
// How often readlink() was called so far.
long readlinkCalls();

}  // namespace libc_counters

#endif  // KELP_BENCH_LIBC_COUNTERS_H_
