// kelp-host's list call on the real /proc, and the CPU figures that the
// live tests check its answer against.
#ifndef KELP_TESTS_LIVE_HOST_H_
#define KELP_TESTS_LIVE_HOST_H_

#include <sys/types.h>

#include <cstdint>

#include "tests/support/run_command.h"

// Runs kelp-host with the module, asking for the list (as a table if `table`).
CommandResult callList(bool table = false);

// The machine's CPUs as /proc/stat counts them: its "cpuN" lines.
int cpuCount();

// The CPU ticks that a thread has used (its utime and stime) and those the
// whole machine has counted (the first line of /proc/stat), read together.
struct Ticks {
  uint64_t thread = 0;
  uint64_t machine = 0;
};

// The ticks of thread `tid` and of the machine, now.
Ticks readTicks(pid_t tid);

// The least a spinning thread's share may be, in tenths of a percent of the
// machine, given its ticks around the call.
int32_t spinFloor(const Ticks& before, const Ticks& after);

// The most a spinning thread's share may be: one CPU's part, with room.
int32_t spinCeiling();

#endif  // KELP_TESTS_LIVE_HOST_H_
