// The machine's memory and swap from /proc/meminfo, as free(1) reads them.
#ifndef KELP_PLATFORM_MACHINE_MEMORY_INFO_H_
#define KELP_PLATFORM_MACHINE_MEMORY_INFO_H_

#include <cstdint>
#include <string_view>

namespace kelp_webd {

struct MemoryInfo {
  uint64_t totalKiB = 0;
  uint64_t availableKiB = 0;  // what new work could use without swapping
  uint64_t swapTotalKiB = 0;
  uint64_t swapFreeKiB = 0;
};

// Fills `memory` from /proc/meminfo's text; false when MemTotal, MemFree,
// SwapTotal or SwapFree is missing or malformed (`memory` is then unchanged).
bool ParseMemoryInfo(std::string_view text, MemoryInfo& memory);

// Reads /proc/meminfo once into `memory`; false when it cannot be read or parsed.
bool ReadMemoryInfo(MemoryInfo& memory);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_MACHINE_MEMORY_INFO_H_
