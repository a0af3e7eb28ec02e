#include "bench/probes.h"

#include <json/value.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "bench/kernel_floor.h"
#include "bench/libc_counters.h"
#include "process_lib/process_lib.h"
#include "report/process_report.h"
#include "tests/support/run_command.h"

namespace probes {
namespace {

// Keeps the compiler from dropping a call whose result is not used.
template <class T>
void keep(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

// The module's whole call. The result is released inside the call: the
// caller has to release it too. The call must still make its one wait of
// one second, stood in by libc_counters' sleep.
size_t moduleCall() {
  const long sleeps = libc_counters::sleepCalls();
  Json::Value value;
  GetProcess(value);
  if (libc_counters::sleepCalls() - sleeps != 1 || libc_counters::lastSleepSeconds() != 1)
    throw std::runtime_error("GetProcess did not call sleep(1) once per call");
  return value["process"].size();
}

size_t firstPass() {
  process_lib::TickMap map;
  process_lib::getProcessTickMap(map);
  return map.size();
}

size_t secondPass() {
  process_report::TaskInfoList list;
  process_report::collectTaskInfoList(list);
  return list.size();
}

size_t floorCall() {
  return static_cast<size_t>(kernel_floor::call().tasks);
}

size_t floorWithCalls() {
  return static_cast<size_t>(kernel_floor::callWithModuleCalls().tasks);
}

size_t floorFirstPass() {
  return static_cast<size_t>(kernel_floor::firstPass().tasks);
}

size_t floorSecondPass() {
  return static_cast<size_t>(kernel_floor::secondPass().tasks);
}

double cpuSeconds(const rusage& usage) {
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs a tool as a whole process, as a user would, its output read to the
// end. Returns the CPU time, user and system, that it used; throws when it
// could not be started or did not exit with status 0.
double runTool(const std::vector<std::string>& argv) {
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  const CommandResult result = runCommand(argv);
  if (result.status != 0) {
    throw std::runtime_error(argv[0] + " (Debian package procps) failed with status " +
                             std::to_string(result.status) + ": " + result.err);
  }
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);
  return cpuSeconds(after) - cpuSeconds(before);
}

template <class Call>
std::function<double()> wallTime(Call call) {
  return [call] {
    const auto begin = std::chrono::steady_clock::now();
    keep(call());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  };
}

Probe moduleProbe(size_t& listed) {
  return {"module", wallTime([&listed] { return listed = moduleCall(); })};
}

}  // namespace

void calibrate(Probe& probe, double seconds) {
  const double once = probe.once();
  probe.calls = once >= seconds ? 1 : static_cast<long>(seconds / std::max(once, 1e-6)) + 1;
}

double measure(const Probe& probe) {
  double seconds = 0;
  for (long i = 0; i < probe.calls; ++i)
    seconds += probe.once();
  return seconds / static_cast<double>(probe.calls);
}

std::vector<Probe> countCases(size_t& listed) {
  const std::vector<std::string> psArgs{"ps", "-eLo", "tid,stat,comm,rss"};
  const std::vector<std::string> topArgs{"top", "-H", "-b", "-n", "1"};
  return {
      moduleProbe(listed),
      {"first", wallTime(firstPass)},
      {"second", wallTime(secondPass)},
      {"floor", wallTime(floorCall)},
      {"floor_calls", wallTime(floorWithCalls)},
      {"floor_first", wallTime(floorFirstPass)},
      {"floor_second", wallTime(floorSecondPass)},
      {"ps", wallTime([psArgs] { return runTool(psArgs); })},
      // top waits on its own before its one frame: its CPU time is its cost.
      {"top_cpu", [topArgs] { return runTool(topArgs); }},
      {"top", wallTime([topArgs] { return runTool(topArgs); })},
  };
}

std::vector<Probe> acrossCases(size_t& listed) {
  return {
      moduleProbe(listed),
      {"floor", wallTime(floorCall)},
      {"floor_calls", wallTime(floorWithCalls)},
  };
}

Call profiled(const std::string& name) {
  if (name == "call") return moduleCall;
  if (name == "first") return firstPass;
  if (name == "second") return secondPass;
  if (name == "floor") return floorCall;
  if (name == "floor_calls") return floorWithCalls;
  return nullptr;
}

Memory measureMemory(int calls) {
  std::vector<Memory> all;
  for (int i = 0; i < calls; ++i) {
    Memory memory;
    const long links = libc_counters::readlinkCalls();
    heap_counter::start();
    {
      Json::Value value;
      GetProcess(value);
      memory.tasks = value["process"].size();
      memory.resultBytes = heap_counter::heldBytes();
    }
    memory.usage = heap_counter::stop();
    memory.exeLinks = libc_counters::readlinkCalls() - links;
    all.push_back(memory);
  }
  std::sort(all.begin(), all.end(),
            [](const Memory& a, const Memory& b) { return a.usage.peakBytes < b.usage.peakBytes; });
  return all[all.size() / 2];
}

}  // namespace probes
