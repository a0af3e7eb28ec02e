/*
 * Scans the text of /proc/meminfo line by line, gathers the named values in local arrays and
 * derives the memory and swap figures once the required ones are present.
 */
#include "memory_info.h"

#include <string>

#include "proc_text.h"

namespace kelp_webd {
namespace {

// /proc/meminfo is some fifty lines of about 30 bytes.
constexpr size_t kMeminfoLimit = 64 << 10;

// The fields read, in the order of `Field`.
constexpr std::string_view kNames[] = {
    "MemTotal:", "MemFree:", "MemAvailable:", "Buffers:", "Cached:", "SwapTotal:", "SwapFree:"};
// Indexes kNames, value and seen alike, so a new name and its enumerator need the same position,
// with kFieldCount last.
enum Field { kTotal, kFree, kAvailable, kBuffers, kCached, kSwapTotal, kSwapFree, kFieldCount };

}  // namespace

bool ParseMemoryInfo(std::string_view text, MemoryInfo& memory) {
  uint64_t value[kFieldCount] = {};
  bool seen[kFieldCount] = {};
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    for (int f = 0; f < kFieldCount; ++f) {
      // Matched from the start of the line, so "SwapCached:" is not taken for "Cached:".
      if (line.substr(0, kNames[f].size()) != kNames[f]) continue;
      line.remove_prefix(kNames[f].size());
      if (!TakeNumber(line, value[f]) || (line != " kB" && !line.empty())) return false;
      seen[f] = true;
      break;
    }
  }
  if (!seen[kTotal] || !seen[kFree] || !seen[kSwapTotal] || !seen[kSwapFree]) return false;
  memory.totalKiB = value[kTotal];
  // Kernels before 3.14 have no MemAvailable: free(1)'s older estimate.
  memory.availableKiB =
      seen[kAvailable] ? value[kAvailable] : value[kFree] + value[kBuffers] + value[kCached];
  // Keeps total minus available, which MachineFactsJson computes unsigned, from wrapping: total
  // 1000 with an estimate of 600 + 100 + 400 = 1100 gives 1000.
  if (memory.availableKiB > memory.totalKiB) memory.availableKiB = memory.totalKiB;
  memory.swapTotalKiB = value[kSwapTotal];
  // Capped for the same subtraction on swap.
  memory.swapFreeKiB = value[kSwapFree] > value[kSwapTotal] ? value[kSwapTotal] : value[kSwapFree];
  return true;
}

bool ReadMemoryInfo(MemoryInfo& memory) {
  std::string text;
  return ReadProcText("/proc/meminfo", kMeminfoLimit, text) && ParseMemoryInfo(text, memory);
}

}  // namespace kelp_webd
