// What a person needs beside the list to read its figures: which machine it
// is, how many CPUs share the "whole machine" of a CPU share, its memory and
// how long it has been up, and the machine at a glance: each CPU's busy
// share, memory used and available, swap, the load average. Read from the
// kernel on every call; none of it is cached, since a host name may change
// and uptime always does. The CPU shares are over the time since the
// previous call by any caller, which the library keeps.
#ifndef KELP_PLATFORM_MACHINE_MACHINE_FACTS_H_
#define KELP_PLATFORM_MACHINE_MACHINE_FACTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "load_average.h"
#include "memory_info.h"

namespace kelp_webd {

struct MachineFacts {
  std::string hostname;
  int64_t cpus = 0;  // online CPUs: the count a whole-machine share divides by
  uint64_t memTotalKiB = 0;
  uint64_t uptimeSeconds = 0;
  std::vector<uint32_t> cpuBusyTenths;  // per online CPU, in /proc/stat's order
  MemoryInfo memory;
  LoadAverage load;
};

// Fills `facts` from gethostname(), sysconf() and sysinfo(), and from
// /proc/stat, /proc/meminfo and /proc/loadavg; false when any of them fails.
bool ReadMachineFacts(MachineFacts& facts);

// `facts` as compact JSON:
// {"cpus":N,"hostname":"...","memTotalKiB":N,"uptimeSeconds":N,
//  "cpuBusy":[tenths of a percent per CPU],"memAvailableKiB":N,"memUsedKiB":N,
//  "swapTotalKiB":N,"swapUsedKiB":N,"loadAverage":[1 min,5 min,15 min]}, the
// host name as valid UTF-8 (bytes that begin no valid sequence become U+FFFD).
std::string MachineFactsJson(const MachineFacts& facts);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_MACHINE_MACHINE_FACTS_H_
