#include "tests/live_host.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kApi = "KELP.Core.System.Process";

}  // namespace

// Runs kelp-host with the module, asking for the list.
CommandResult callList(bool table) {
  std::vector<std::string> arguments{KELP_HOST_PATH, KELP_MODULE_PATH, kApi, "1", "list"};
  if (table) arguments.emplace_back("--table");
  return runCommand(arguments);
}

// The machine's CPUs as /proc/stat counts them: its "cpuN" lines.
int cpuCount() {
  std::ifstream stat("/proc/stat");
  std::string line;
  int count = 0;
  while (std::getline(stat, line)) {
    if (line.size() > 3 && line.compare(0, 3, "cpu") == 0 && line[3] >= '0' && line[3] <= '9') {
      ++count;
    }
  }
  return count;
}

Ticks readTicks(pid_t tid) {
  Ticks ticks;
  std::ifstream threadStat("/proc/" + std::to_string(tid) + "/stat");
  const std::string text{std::istreambuf_iterator<char>(threadStat), {}};
  const std::size_t nameEnd = text.rfind(')');
  if (nameEnd != std::string::npos) {
    // From the state, field 3, to stime, field 15; utime is field 14.
    std::istringstream fields(text.substr(nameEnd + 1));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks.thread += std::stoull(field);
    }
  }
  std::ifstream machineStat("/proc/stat");
  std::string label;
  machineStat >> label;
  uint64_t value = 0;
  for (int i = 0; i < 8 && machineStat >> value; ++i)
    ticks.machine += value;
  return ticks;
}

// The band of a thread that spins, in tenths of a percent of the machine.
// At least 40% of the share it had from `before` to `after`, a span around
// the host's one-second window: a busy machine gives a spinner less than a
// CPU, and how much less varies from one second to the next.
int32_t spinFloor(const Ticks& before, const Ticks& after) {
  if (after.machine <= before.machine) return 0;
  const double share = static_cast<double>(after.thread - before.thread) /
                       static_cast<double>(after.machine - before.machine);
  return static_cast<int32_t>(0.4 * 1000.0 * share);
}
// At most one CPU's part, with room for the two samples' timing.
int32_t spinCeiling() {
  return std::min(1000, static_cast<int32_t>(1.5 * 1000.0 / std::max(cpuCount(), 1)) + 2);
}
