// The load average over 1, 5 and 15 minutes from /proc/loadavg.
#ifndef KELP_PLATFORM_MACHINE_LOAD_AVERAGE_H_
#define KELP_PLATFORM_MACHINE_LOAD_AVERAGE_H_

#include <cstdint>
#include <string_view>

namespace kelp_webd {

struct LoadAverage {
  uint64_t hundredths[3] = {};  // the kernel writes two decimals
};

// Fills `load` from /proc/loadavg's text ("0.52 0.58 0.59 1/123 4567");
// false when the three averages are not there (`load` is then unchanged).
bool ParseLoadAverage(std::string_view text, LoadAverage& load);

// Reads /proc/loadavg once into `load`; false when it cannot be read or parsed.
bool ReadLoadAverage(LoadAverage& load);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_MACHINE_LOAD_AVERAGE_H_
