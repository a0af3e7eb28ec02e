#include "machine_facts.h"

#include <limits.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstring>

#include "json_writer.h"

namespace kelp_webd {

bool ReadMachineFacts(MachineFacts& facts) {
  // HOST_NAME_MAX is 64 on Linux; one more byte keeps the text ended when a
  // name fills the buffer, which gethostname does not promise to do.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return false;
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  if (cpus < 1) return false;
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return false;
  facts.hostname.assign(name, strnlen(name, sizeof name));
  facts.cpus = cpus;
  // totalram counts units of mem_unit bytes, so that 32-bit machines with
  // more than 4 GiB can say so; multiplied in 64 bits for the same reason.
  facts.memTotalKiB = static_cast<uint64_t>(info.totalram) * info.mem_unit / 1024;
  facts.uptimeSeconds = info.uptime < 0 ? 0 : static_cast<uint64_t>(info.uptime);
  return true;
}

std::string MachineFactsJson(const MachineFacts& facts) {
  std::string out = "{\"cpus\":" + std::to_string(facts.cpus) + ",\"hostname\":";
  kelp_call::AppendJsonString(out, facts.hostname.data(), facts.hostname.size());
  out += ",\"memTotalKiB\":" + std::to_string(facts.memTotalKiB) +
         ",\"uptimeSeconds\":" + std::to_string(facts.uptimeSeconds) + "}";
  return out;
}

}  // namespace kelp_webd
