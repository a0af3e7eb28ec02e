#include "machine_facts.h"

#include <limits.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "cpu_times.h"
#include "json_writer.h"

namespace kelp_webd {
namespace {

// One meter for the process: every caller's share is since the last call.
CpuMeter& SharedMeter() {
  static CpuMeter meter;
  return meter;
}

void AppendHundredths(std::string& out, uint64_t hundredths) {
  const uint64_t cents = hundredths % 100;
  out += std::to_string(hundredths / 100) + (cents < 10 ? ".0" : ".") + std::to_string(cents);
}

}  // namespace

bool ReadMachineFacts(MachineFacts& facts) {
  // HOST_NAME_MAX is 64 on Linux; one more byte keeps the text ended when a
  // name fills the buffer, which gethostname does not promise to do.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return false;
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  if (cpus < 1) return false;
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return false;
  MemoryInfo memory;
  LoadAverage load;
  std::vector<uint32_t> busy;
  if (!ReadMemoryInfo(memory) || !ReadLoadAverage(load) || !SharedMeter().Read(busy)) return false;
  facts.hostname.assign(name, strnlen(name, sizeof name));
  facts.cpus = cpus;
  // totalram counts units of mem_unit bytes, so that 32-bit machines with
  // more than 4 GiB can say so; multiplied in 64 bits for the same reason.
  facts.memTotalKiB = static_cast<uint64_t>(info.totalram) * info.mem_unit / 1024;
  facts.uptimeSeconds = info.uptime < 0 ? 0 : static_cast<uint64_t>(info.uptime);
  facts.cpuBusyTenths = std::move(busy);
  facts.memory = memory;
  facts.load = load;
  return true;
}

std::string MachineFactsJson(const MachineFacts& facts) {
  std::string out = "{\"cpus\":" + std::to_string(facts.cpus) + ",\"hostname\":";
  kelp_call::AppendJsonString(out, facts.hostname.data(), facts.hostname.size());
  out += ",\"memTotalKiB\":" + std::to_string(facts.memTotalKiB) +
         ",\"uptimeSeconds\":" + std::to_string(facts.uptimeSeconds) + ",\"cpuBusy\":[";
  for (size_t i = 0; i < facts.cpuBusyTenths.size(); ++i) {
    out += (i == 0 ? "" : ",") + std::to_string(facts.cpuBusyTenths[i]);
  }
  const MemoryInfo& m = facts.memory;
  out += "],\"memAvailableKiB\":" + std::to_string(m.availableKiB) +
         ",\"memUsedKiB\":" + std::to_string(m.totalKiB - m.availableKiB) +
         ",\"swapTotalKiB\":" + std::to_string(m.swapTotalKiB) +
         ",\"swapUsedKiB\":" + std::to_string(m.swapTotalKiB - m.swapFreeKiB) +
         ",\"loadAverage\":[";
  for (int i = 0; i < 3; ++i) {
    if (i > 0) out += ',';
    AppendHundredths(out, facts.load.hundredths[i]);
  }
  out += "]}";
  return out;
}

}  // namespace kelp_webd
