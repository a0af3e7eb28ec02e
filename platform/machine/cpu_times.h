// Each CPU's busy and total time from /proc/stat, and the share of its time
// that was busy between two readings: the per-core figures beside the list.
#ifndef KELP_PLATFORM_MACHINE_CPU_TIMES_H_
#define KELP_PLATFORM_MACHINE_CPU_TIMES_H_

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

namespace kelp_webd {

struct CpuTime {
  uint64_t cpu = 0;    // the N of its "cpuN" line
  uint64_t busy = 0;   // ticks neither idle nor waiting for I/O
  uint64_t total = 0;  // all ticks
};

// Fills `cpus` from /proc/stat's text, one entry per "cpuN" line in file
// order (an offline CPU has none); false when a line is malformed or none.
bool ParseCpuTimes(std::string_view text, std::vector<CpuTime>& cpus);

// Reads /proc/stat once into `cpus`; false when it cannot be read or parsed.
bool ReadCpuTimes(std::vector<CpuTime>& cpus);

// The busy share of each CPU of `now`, in tenths of a percent, over the time
// since `before` (a CPU missing there counts from boot).
std::vector<uint32_t> BusyTenths(const std::vector<CpuTime>& before,
                                 const std::vector<CpuTime>& now);

// The busy shares since the previous reading, for any number of callers.
// A reading less than half a second after the last one gives the last
// shares again: over a few ticks a share is 0 or 100 %, not a figure.
class CpuMeter {
 public:
  // Fills `tenths` with each CPU's busy share since the last reading (since
  // boot at the first); false when /proc/stat cannot be read.
  bool Read(std::vector<uint32_t>& tenths);

  // The same for a given reading: the step the meter takes.
  std::vector<uint32_t> Step(std::vector<CpuTime> now);

 private:
  std::mutex mutex_;
  std::vector<CpuTime> last_;
  std::vector<uint32_t> shares_;
};

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_MACHINE_CPU_TIMES_H_
