// What a person needs beside the list to read its figures: which machine it
// is, how many CPUs share the "whole machine" of a CPU share, its memory and
// how long it has been up. Read from the kernel on every call; none of it is
// cached, since a host name may change and uptime always does.
#ifndef KELP_PLATFORM_MACHINE_MACHINE_FACTS_H_
#define KELP_PLATFORM_MACHINE_MACHINE_FACTS_H_

#include <cstdint>
#include <string>

namespace kelp_webd {

struct MachineFacts {
  std::string hostname;
  int64_t cpus = 0;  // online CPUs: the count a whole-machine share divides by
  uint64_t memTotalKiB = 0;
  uint64_t uptimeSeconds = 0;
};

// Fills `facts` from gethostname(), sysconf() and sysinfo(), which need no
// file of /proc; false when any of them fails (`facts` is then unchanged).
bool ReadMachineFacts(MachineFacts& facts);

// `facts` as compact JSON:
// {"cpus":N,"hostname":"...","memTotalKiB":N,"uptimeSeconds":N}, the host
// name as valid UTF-8 (bytes that begin no valid sequence become U+FFFD).
std::string MachineFactsJson(const MachineFacts& facts);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_MACHINE_MACHINE_FACTS_H_
