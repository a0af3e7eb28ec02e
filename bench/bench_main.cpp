// kelp_bench: what one call of the process list costs on the live /proc, side
// by side in one run with the least that the kernel makes necessary (the
// floor) and with the tools that a user would run instead (ps, top), at
// several task counts.
//
//   kelp_bench [--tasks LIST] [--repetitions N] [--min-time S] [--rounds N]
//              [--table FILE] [--data FILE] [--child PATH] [benchmark flags]
//   kelp_bench --profile call|first|second|floor|floor_calls [--calls N] [--tasks T]
//
//   --tasks LIST       task counts, comma-separated; 0 stands for the machine
//                      as it is (default 0,2000,10000). An idle child with as
//                      many threads as are missing makes up each count.
//   --repetitions N    measurements of each case per count (default 15);
//                      medians are reported
//   --min-time S       seconds each measurement runs at least (default 0.2)
//   --rounds N         paired rounds per count for the ratios (default 21)
//   --table FILE       writes the Markdown table of the run
//   --data FILE        writes the numbers for the plot, one line per count
//   --child PATH       the idle child (default: the kelp_test_child built
//                      with this program)
//   --profile WHAT     no measurement: runs the module's call ("call"), one of
//                      its passes ("first", "second") or the floor of a whole
//                      call ("floor", "floor_calls") --calls times (default 10) and prints the
//                      task count, for callgrind, perf or strace
//
// The module's one-second wait is stood in by a sleep() that returns at once
// (standins.h); the heap is counted by the allocator of heap_counter.h.
// The cost of each case is the median of its repetitions, which Google
// Benchmark runs in random interleaving. The ratios come from paired rounds
// instead: in each round every case runs once, in a shuffled order, within a
// few seconds of the others, and the ratio of a round is taken within it. A
// burst of load from elsewhere then spoils a round, which the median of the
// rounds passes over, rather than shifting one case against another.
#include <benchmark/benchmark.h>
#include <json/value.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/heap_counter.h"
#include "bench/kernel_floor.h"
#include "bench/processes.h"
#include "bench/standins.h"
#include "process_lib/process_lib.h"
#include "report/process_report.h"

namespace {

// A count of 0 in --tasks: the machine as it stands, no child.
constexpr long kMachineAsItIs = 0;
// Calls whose heap use is counted per task count; the median is reported.
constexpr int kMemoryCalls = 5;

struct Options {
  std::vector<long> tasks{kMachineAsItIs, 2000, 10000};
  int repetitions = 15;
  double minTime = 0.2;
  int rounds = 21;
  std::string table;
  std::string data;
  std::string child = KELP_BENCH_CHILD_PATH;
  std::string profile;
  long calls = 10;
  std::vector<char*> benchmarkArgs;
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(
      stderr,
      "kelp_bench: %s\n"
      "usage: kelp_bench [--tasks LIST] [--repetitions N] [--min-time S] [--rounds N]\n"
      "                  [--table FILE] [--data FILE] [--child PATH] [benchmark flags]\n"
      "       kelp_bench --profile call|first|second|floor|floor_calls [--calls N] [--tasks T]\n",
      problem.c_str());
  std::exit(2);
}

long number(const std::string& text, long minimum) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || value < minimum) usage("bad number " + text);
  return value;
}

Options parse(int argc, char** argv) {
  Options options;
  options.benchmarkArgs.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--tasks" && hasValue) {
      options.tasks.clear();
      std::istringstream list(argv[++i]);
      std::string item;
      while (std::getline(list, item, ','))
        options.tasks.push_back(number(item, 0));
      if (options.tasks.empty()) usage("no task count");
    } else if (arg == "--repetitions" && hasValue) {
      options.repetitions = static_cast<int>(number(argv[++i], 1));
    } else if (arg == "--rounds" && hasValue) {
      options.rounds = static_cast<int>(number(argv[++i], 1));
    } else if (arg == "--min-time" && hasValue) {
      options.minTime = std::atof(argv[++i]);
      if (options.minTime <= 0) usage("bad --min-time");
    } else if (arg == "--table" && hasValue) {
      options.table = argv[++i];
    } else if (arg == "--data" && hasValue) {
      options.data = argv[++i];
    } else if (arg == "--child" && hasValue) {
      options.child = argv[++i];
    } else if (arg == "--profile" && hasValue) {
      options.profile = argv[++i];
      if (options.profile != "call" && options.profile != "first" && options.profile != "second" &&
          options.profile != "floor" && options.profile != "floor_calls")
        usage("unknown --profile " + options.profile);
    } else if (arg == "--calls" && hasValue) {
      options.calls = number(argv[++i], 1);
    } else if (arg.compare(0, 12, "--benchmark_") == 0) {
      options.benchmarkArgs.push_back(argv[i]);
    } else {
      usage("unknown or incomplete argument " + arg);
    }
  }
  return options;
}

// Finds a tool on PATH, as a shell would.
std::string onPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error(tool + " is not on PATH (Debian package procps)");
}

long countProcesses() {
  long count = 0;
  process_lib::forEachNumericEntry(
      "/proc", +[](int32_t, long& processes) { ++processes; }, count);
  return count;
}

long countTasks() {
  long count = 0;
  process_lib::forEachTask(
      +[](int32_t, long& tasks) { ++tasks; }, count);
  return count;
}

// The module's whole call. The result is released inside the measurement:
// the caller has to release it too.
size_t moduleCall() {
  Json::Value value;
  GetProcess(value);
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

size_t floorWithCallsCall() {
  return static_cast<size_t>(kernel_floor::callWithModuleCalls().tasks);
}

// ---------------------------------------------------------------------------
// The cases, and what the run keeps of them

struct Median {
  double seconds = 0;  // real time of one call
  double cv = 0;       // coefficient of variation of the repetitions
  std::map<std::string, double> counters;
};

// Keeps the median and the spread of every case while the console shows the
// run as usual.
class Collector : public benchmark::ConsoleReporter {
 public:
  // A reporter of one's own is not set up by --benchmark_color: colours only
  // on a terminal.
  Collector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.error_occurred) continue;
      Median& median = medians_[run.run_name.function_name];
      if (run.aggregate_name == "median") {
        median.seconds =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        for (const auto& counter : run.counters)
          median.counters[counter.first] = counter.second.value;
      } else if (run.aggregate_name == "cv") {
        // A fraction, not a time: it is not scaled by the iterations.
        median.cv = run.real_accumulated_time;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  const Median* find(const std::string& name) const {
    auto found = medians_.find(name);
    return found == medians_.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, Median> medians_;
};

struct Memory {
  size_t tasks = 0;
  heap_counter::Usage usage;
  int64_t resultBytes = 0;  // the response value the caller is handed
  long exeLinks = 0;        // exe links read: tasks with names of 15 bytes or more
};

// The heap that one call of the module adds, with the value it returns
// still held, as the caller holds it until it has sent it.
Memory measureMemory() {
  std::vector<Memory> calls;
  for (int i = 0; i < kMemoryCalls; ++i) {
    Memory memory;
    const long links = standins::readlinkCalls();
    heap_counter::start();
    {
      Json::Value value;
      GetProcess(value);
      memory.tasks = value["process"].size();
      memory.resultBytes = heap_counter::heldBytes();
    }
    memory.usage = heap_counter::stop();
    memory.exeLinks = standins::readlinkCalls() - links;
    calls.push_back(memory);
  }
  std::sort(calls.begin(), calls.end(),
            [](const Memory& a, const Memory& b) { return a.usage.peakBytes < b.usage.peakBytes; });
  return calls[calls.size() / 2];
}

struct Case {
  const char* name;
  std::function<void(benchmark::State&)> body;
};

// A measured case counts what it walked, so that every figure can be given
// per task as well.
std::vector<Case> cases(const std::string& ps, const std::string& top) {
  const auto counted = [](size_t (*call)()) {
    return [call](benchmark::State& state) {
      size_t tasks = 0;
      for (auto _ : state) {
        tasks = call();
        benchmark::DoNotOptimize(tasks);
      }
      state.counters["tasks"] = static_cast<double>(tasks);
    };
  };
  const auto floorCase = [](kernel_floor::Count (*call)()) {
    return [call](benchmark::State& state) {
      kernel_floor::Count count;
      for (auto _ : state) {
        count = call();
        benchmark::DoNotOptimize(count);
      }
      state.counters["tasks"] = static_cast<double>(count.tasks);
      state.counters["files"] = static_cast<double>(count.files);
    };
  };
  const auto tool = [](std::vector<std::string> argv) {
    return [argv](benchmark::State& state) {
      double cpu = 0;
      for (auto _ : state)
        cpu += runTool(argv);
      state.counters["cpu_seconds"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    };
  };
  return {
      {"module_call",
       [](benchmark::State& state) {
         const long before = standins::sleepCalls();
         size_t tasks = 0;
         for (auto _ : state) {
           tasks = moduleCall();
           benchmark::DoNotOptimize(tasks);
         }
         // The call must still make its one wait of one second.
         if (standins::sleepCalls() - before != static_cast<long>(state.iterations()) ||
             standins::lastSleepSeconds() != 1) {
           state.SkipWithError("GetProcess did not call sleep(1) once per call");
         }
         state.counters["tasks"] = static_cast<double>(tasks);
       }},
      {"module_first_pass", counted(firstPass)},
      {"module_second_pass", counted(secondPass)},
      {"floor_call", floorCase(kernel_floor::call)},
      {"floor_first_pass", floorCase(kernel_floor::firstPass)},
      {"floor_second_pass", floorCase(kernel_floor::secondPass)},
      {"ps", tool({ps, "-eLo", "tid,stat,comm,rss"})},
      {"top", tool({top, "-H", "-b", "-n", "1"})},
  };
}

// ---------------------------------------------------------------------------
// Paired rounds

// One measurement of one case: the seconds of one call, averaged over enough
// calls that a measurement lasts kProbeTime at least.
struct Probe {
  const char* name;
  std::function<double()> once;  // the seconds of one call
  long calls = 1;
};

constexpr double kProbeTime = 0.02;

template <class Call>
std::function<double()> wallTime(Call call) {
  return [call] {
    const auto begin = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(call());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  };
}

// Sets the calls of `probe` so that one measurement of it lasts `seconds` at
// least, from the time of one call.
void calibrate(Probe& probe, double seconds) {
  const double once = probe.once();
  probe.calls = once >= seconds ? 1 : static_cast<long>(seconds / std::max(once, 1e-6)) + 1;
}

double measureProbe(const Probe& probe) {
  double seconds = 0;
  for (long i = 0; i < probe.calls; ++i)
    seconds += probe.once();
  return seconds / static_cast<double>(probe.calls);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// What the paired rounds of one count found: by case, the median of its
// seconds per call; by pair ("module/floor"), the median over the rounds of
// the ratio within each round.
struct Paired {
  std::map<std::string, double> seconds;
  std::map<std::string, double> ratios;
};

Paired pairedRounds(int rounds, const std::string& ps, const std::string& top) {
  const std::vector<std::string> psArgs{ps, "-eLo", "tid,stat,comm,rss"};
  const std::vector<std::string> topArgs{top, "-H", "-b", "-n", "1"};
  std::vector<Probe> probes = {
      {"module", wallTime(moduleCall)},
      {"first", wallTime(firstPass)},
      {"second", wallTime(secondPass)},
      {"floor", wallTime(kernel_floor::call)},
      {"floor_calls", wallTime(kernel_floor::callWithModuleCalls)},
      {"floor_first", wallTime(kernel_floor::firstPass)},
      {"floor_second", wallTime(kernel_floor::secondPass)},
      {"ps", wallTime([psArgs] { return runTool(psArgs); })},
      // top waits on its own before its one frame: its CPU time is its cost.
      {"top_cpu", [topArgs] { return runTool(topArgs); }},
  };
  for (Probe& probe : probes)
    calibrate(probe, kProbeTime);
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"module", "floor"},   {"module", "floor_calls"}, {"module", "ps"},
      {"module", "top_cpu"}, {"first", "floor_first"},  {"second", "floor_second"},
  };
  std::map<std::string, std::vector<double>> perRound;
  std::map<std::string, std::vector<double>> perCase;
  std::mt19937 shuffle(20240601);
  std::vector<size_t> order(probes.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    std::map<std::string, double> seconds;
    for (size_t index : order) {
      seconds[probes[index].name] = measureProbe(probes[index]);
      perCase[probes[index].name].push_back(seconds[probes[index].name]);
    }
    for (const auto& pair : pairs) {
      if (seconds[pair.second] > 0)
        perRound[pair.first + "/" + pair.second].push_back(seconds[pair.first] /
                                                           seconds[pair.second]);
    }
  }
  Paired paired;
  for (const auto& named : perRound)
    paired.ratios[named.first] = median(named.second);
  for (const auto& named : perCase)
    paired.seconds[named.first] = median(named.second);
  return paired;
}

std::string caseName(const char* name, long target) {
  return std::string(name) +
         "/tasks:" + (target == kMachineAsItIs ? "now" : std::to_string(target));
}

struct Row {
  long target = 0;
  long childThreads = 0;
  long processes = 0;  // task directories that a pass walks
  Memory memory;
  std::map<std::string, Median> medians;
  Paired paired;

  // From the paired rounds: the median ratio of a pair, and the median
  // seconds of a case.
  double ratio(const char* name) const {
    auto found = paired.ratios.find(name);
    return found == paired.ratios.end() ? 0 : found->second;
  }
  double cost(const char* name) const {
    auto found = paired.seconds.find(name);
    return found == paired.seconds.end() ? 0 : found->second;
  }

  double seconds(const char* name) const {
    auto found = medians.find(name);
    return found == medians.end() ? 0 : found->second.seconds;
  }
  double cv(const char* name) const {
    auto found = medians.find(name);
    return found == medians.end() ? 0 : found->second.cv;
  }
  double counter(const char* name, const char* counter) const {
    auto found = medians.find(name);
    if (found == medians.end()) return 0;
    auto value = found->second.counters.find(counter);
    return value == found->second.counters.end() ? 0 : value->second;
  }
  double tasks() const { return counter("module_call", "tasks"); }
};

// The machine's own tasks: the least of a few counts, so that a burst of
// short-lived tasks from elsewhere does not shrink the children.
long machineTasks() {
  long fewest = countTasks();
  for (int sample = 1; sample < 3; ++sample) {
    usleep(200 * 1000);
    fewest = std::min(fewest, countTasks());
  }
  return fewest;
}

// True when the tasks listed differ from the count that the row was made
// for by more than a tenth: something else started or ended many tasks.
bool strayed(double tasks, long target) {
  return target != kMachineAsItIs &&
         std::abs(tasks - static_cast<double>(target)) > 0.1 * static_cast<double>(target);
}

Row measure(const Options& options, long target, long ownTasks, const std::vector<Case>& all,
            const std::string& ps, const std::string& top) {
  Row row;
  row.target = target;
  std::unique_ptr<IdleChild> child;
  if (target != kMachineAsItIs) {
    if (target > ownTasks) {
      row.childThreads = target - ownTasks;
      std::fprintf(stderr, "kelp_bench: starting an idle child with %ld threads\n",
                   row.childThreads);
      child = std::make_unique<IdleChild>(options.child, row.childThreads);
    }
  }
  row.processes = countProcesses();
  row.memory = measureMemory();

  for (const Case& one : all) {
    benchmark::RegisterBenchmark(caseName(one.name, target).c_str(), one.body)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(options.minTime)
        ->Repetitions(options.repetitions)
        ->ReportAggregatesOnly(true);
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::ClearRegisteredBenchmarks();
  for (const Case& one : all) {
    if (const Median* median = collector.find(caseName(one.name, target)))
      row.medians[one.name] = *median;
  }
  std::fprintf(stderr, "kelp_bench: %d paired rounds\n", options.rounds);
  row.paired = pairedRounds(options.rounds, ps, top);
  return row;
}

// ---------------------------------------------------------------------------
// Cost per task across the counts

// The cost per task at every count, measured in rounds that visit all counts
// within a few seconds: the rows above are minutes apart, and a shared
// machine's speed drifts by more than the spread between counts in that time.
struct Flatness {
  std::vector<double> tasks;            // by count: tasks listed, median
  std::vector<double> modulePerTask;    // by count: seconds per task, median
  std::vector<double> floorPerTask;     // by count: seconds per task, median
  std::vector<double> callsPerTask;     // by count: the floor with the module's calls
  std::vector<double> moduleOverFloor;  // by count: median of the rounds' ratios
  std::vector<double> moduleOverCalls;
};

// Longer than a paired round's probe: at the machine's own count a call
// lasts a few milliseconds, and costs are compared between counts, not by a
// ratio taken within one measurement of each.
constexpr double kFlatnessProbeTime = 0.1;

// Highest over lowest. Of the medians, not of each round's own costs: the
// highest of a few single probes is mostly the noisiest of them.
double spreadOf(const std::vector<double>& values) {
  const auto range = std::minmax_element(values.begin(), values.end());
  return *range.first > 0 ? *range.second / *range.first : 0;
}

Flatness flatnessRounds(const Options& options, long ownTasks) {
  Flatness flatness;
  const size_t counts = options.tasks.size();
  const char* const names[] = {"module", "floor", "floor_calls"};
  constexpr size_t kCases = sizeof names / sizeof names[0];
  // By case, by count: the seconds per task of every round.
  std::vector<std::vector<double>> perTask[kCases];
  std::vector<std::vector<double>> tasks(counts), overFloor(counts), overCalls(counts);
  for (auto& byCount : perTask)
    byCount.resize(counts);
  std::mt19937 shuffle(20240602);
  std::vector<size_t> order(counts);
  for (size_t i = 0; i < counts; ++i)
    order[i] = i;
  for (int round = 0; round < options.rounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (size_t index : order) {
      const long target = options.tasks[index];
      std::unique_ptr<IdleChild> child;
      if (target != kMachineAsItIs && target > ownTasks)
        child = std::make_unique<IdleChild>(options.child, target - ownTasks);
      size_t listed = 0;
      std::vector<Probe> probes = {
          {names[0], wallTime([&listed] { return listed = moduleCall(); })},
          {names[1], wallTime(kernel_floor::call)},
          {names[2], wallTime(kernel_floor::callWithModuleCalls)},
      };
      for (Probe& probe : probes)
        calibrate(probe, kFlatnessProbeTime);
      std::shuffle(probes.begin(), probes.end(), shuffle);
      std::map<std::string, double> seconds;
      for (const Probe& probe : probes)
        seconds[probe.name] = measureProbe(probe);
      if (listed == 0) throw std::runtime_error("a round listed no tasks");
      tasks[index].push_back(static_cast<double>(listed));
      for (size_t c = 0; c < kCases; ++c) {
        perTask[c][index].push_back(seconds[names[c]] / static_cast<double>(listed));
      }
      overFloor[index].push_back(seconds["module"] / seconds["floor"]);
      overCalls[index].push_back(seconds["module"] / seconds["floor_calls"]);
    }
  }
  for (size_t i = 0; i < counts; ++i) {
    flatness.tasks.push_back(median(tasks[i]));
    flatness.modulePerTask.push_back(median(perTask[0][i]));
    flatness.floorPerTask.push_back(median(perTask[1][i]));
    flatness.callsPerTask.push_back(median(perTask[2][i]));
    flatness.moduleOverFloor.push_back(median(overFloor[i]));
    flatness.moduleOverCalls.push_back(median(overCalls[i]));
  }
  return flatness;
}

// ---------------------------------------------------------------------------
// The table and the plot's numbers

std::string firstLineOf(const char* path, const char* prefix) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, std::strlen(prefix), prefix) == 0) {
      const size_t colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  }
  return "unknown";
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string ms(double seconds) {
  return format(seconds >= 0.1 ? "%.0f" : seconds >= 0.01 ? "%.1f" : "%.2f", seconds * 1e3);
}

std::string us(double seconds, double tasks) {
  return tasks > 0 ? format("%.2f", seconds * 1e6 / tasks) : "-";
}

std::string ratio(double value) {
  return value > 0 ? format("%.2f", value) : "-";
}

std::string percent(double fraction) {
  return format("%.1f", fraction * 100);
}

struct RunInfo {
  std::string started;
  double seconds = 0;
  double loadBefore = 0;
  double loadAfter = 0;
};

void writeTable(const std::string& path, const Options& options, const RunInfo& info,
                const std::vector<Row>& rows, const Flatness& flatness) {
  std::ofstream out(path);
  utsname system{};
  uname(&system);
  out << "# Cost of one process-list call\n\n"
      << "Written by `scripts/bench` (`build/bench/bench/kelp_bench`) on " << info.started
      << ".\n\n"
      << "- machine: " << sysconf(_SC_NPROCESSORS_ONLN) << " cores online, "
      << firstLineOf("/proc/cpuinfo", "model name") << ", Linux " << system.release << "\n"
      << "- load average (1 min) before the run / after the rows per count: "
      << format("%.2f", info.loadBefore) << " / " << format("%.2f", info.loadAfter) << "\n"
      << "- " << options.rounds
      << " paired rounds per task count: a round measures every case once, in a shuffled "
         "order, each over enough calls to last "
      << format("%.0f", kProbeTime * 1e3)
      << " ms. A cost (ms, µs) is the median of a case's rounds; a ratio is the median over "
         "the rounds of the ratio within each round, so that load from elsewhere spoils whole "
         "rounds instead of one case against another\n"
      << "- cross-check: Google Benchmark's medians of " << options.repetitions
      << " repetitions of at least " << options.minTime
      << " s per case, in random interleaving, with their spread (last table); where they "
         "differ much from the rounds' costs, the machine was busy during the run\n"
      << "- the run took " << format("%.0f", info.seconds) << " s\n"
      << "- module: `GetProcess` with its one-second wait stood in by a `sleep` that returns "
         "at once; the result value is released inside the measurement\n"
      << "- floor: the same walks of /proc and /proc/<pid>/task and the same files "
         "(/proc/stat twice; stat per task in the first pass; stat and statm per task in the "
         "second), raw open/read/close into a stack buffer, each task file read to its end, "
         "nothing parsed; floor with calls: the same, and also the exe link of each task whose "
         "stat gives a name of 15 bytes or more and the status of each directory (the C "
         "library's directory stream asks for it when opened), which the module cannot leave "
         "out\n"
      << "- ps: `ps -eLo tid,stat,comm,rss`; top: `top -H -b -n 1`; each a whole process "
         "(posix_spawn, output to /dev/null, wait). top waits about 0.15 s on its own before "
         "its first frame, so its CPU time (user + system, from wait4) is compared, its wall "
         "time shown apart\n"
      << "- tasks: the module's list length; the idle child's threads are named `bench-idle` "
         "(under 15 bytes, so their exe links are not read) and have 64 KiB stacks; processes: "
         "the task directories that each pass walks; exe links read: the module's readlink "
         "calls per call, one per task whose name has 15 bytes or more (kernel threads "
         "mostly), which the floor does not make\n\n";

  out << "## Per call\n\n"
      << "| tasks | processes | exe links read | module ms | floor ms | ps ms | top CPU ms (wall) "
         "| module/floor | module/floor with calls | module/ps | module/top CPU |\n"
      << "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const Row& row : rows) {
    const double module = row.cost("module");
    const double floor = row.cost("floor");
    const double ps = row.cost("ps");
    const double topCpu = row.cost("top_cpu");
    out << "| " << format("%.0f", row.tasks()) << " | " << row.processes << " | "
        << row.memory.exeLinks << " | " << ms(module) << " | " << ms(floor) << " | " << ms(ps)
        << " | " << ms(topCpu) << " (" << ms(row.seconds("top")) << ") | "
        << ratio(row.ratio("module/floor")) << " | " << ratio(row.ratio("module/floor_calls"))
        << " | " << ratio(row.ratio("module/ps")) << " | " << ratio(row.ratio("module/top_cpu"))
        << " |\n";
  }

  out << "\n## Per task\n\n"
      << "| tasks | module µs | floor µs | ps µs | first pass µs | floor first µs | first/floor "
         "| second pass µs | floor second µs | second/floor |\n"
      << "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const Row& row : rows) {
    const double tasks = row.tasks();
    const double first = row.cost("first");
    const double floorFirst = row.cost("floor_first");
    const double second = row.cost("second");
    const double floorSecond = row.cost("floor_second");
    out << "| " << format("%.0f", tasks) << " | " << us(row.cost("module"), tasks) << " | "
        << us(row.cost("floor"), tasks) << " | " << us(row.cost("ps"), tasks) << " | "
        << us(first, tasks) << " | " << us(floorFirst, tasks) << " | "
        << ratio(row.ratio("first/floor_first")) << " | " << us(second, tasks) << " | "
        << us(floorSecond, tasks) << " | " << ratio(row.ratio("second/floor_second")) << " |\n";
  }
  for (const Row& row : rows) {
    if (strayed(row.tasks(), row.target) ||
        strayed(static_cast<double>(row.memory.tasks), row.target)) {
      out << "\nWarning: the row for " << row.target << " tasks listed "
          << format("%.0f", row.tasks()) << " (and " << row.memory.tasks
          << " while its heap was counted): other processes started or ended many tasks during "
             "it, and its figures are not for that count.\n";
    }
  }
  if (!flatness.tasks.empty()) {
    const auto above = [](const std::vector<double>& perTask) {
      return format("%.0f", (spreadOf(perTask) - 1) * 100);
    };
    out << "\n## Cost per task across the counts\n\n"
        << "The rows above are minutes apart, and this machine's speed drifts by more than the "
           "spread between counts in that time. So "
        << options.rounds
        << " more rounds visit every count within a few seconds each (in a shuffled order, the "
           "idle child started for the count and ended after it) and measure the module and the "
           "floor there, each over enough calls to last "
        << format("%.0f", kFlatnessProbeTime * 1e3)
        << " ms. Besides the floor, the floor with the module's calls: the same, and also the "
           "calls that the module cannot leave out and the floor does not make, the exe link of "
           "each task with a name of 15 bytes or more and the status of each directory, which "
           "the C library's directory stream asks for when it is opened. Costs and ratios are "
           "medians over the rounds, so every count's figure is taken over the same stretch of "
           "time.\n\n"
        << "| tasks | module µs/task | floor µs/task | with calls µs/task | module/floor | "
           "module/with calls |\n"
        << "|---:|---:|---:|---:|---:|---:|\n";
    for (size_t i = 0; i < flatness.tasks.size(); ++i) {
      out << "| " << format("%.0f", flatness.tasks[i]) << " | "
          << format("%.2f", flatness.modulePerTask[i] * 1e6) << " | "
          << format("%.2f", flatness.floorPerTask[i] * 1e6) << " | "
          << format("%.2f", flatness.callsPerTask[i] * 1e6) << " | "
          << ratio(flatness.moduleOverFloor[i]) << " | " << ratio(flatness.moduleOverCalls[i])
          << " |\n";
    }
    out << "\nAcross these counts the cost per task varies by " << above(flatness.modulePerTask)
        << " % for the module, " << above(flatness.floorPerTask) << " % for the floor and "
        << above(flatness.callsPerTask)
        << " % for the floor with the module's calls (highest over lowest of the medians).\n";
  }

  out << "\n## Heap per call\n\n"
      << "Counted by the benchmark's own malloc (every block by its usable size), over "
      << kMemoryCalls
      << " calls, median: the peak above the heap before the call, with the "
         "returned value still held; the value alone; and the blocks allocated.\n\n"
      << "| tasks | peak KiB | peak B/task | result B/task | allocations/task |\n"
      << "|---:|---:|---:|---:|---:|\n";
  for (const Row& row : rows) {
    const double tasks = static_cast<double>(row.memory.tasks);
    const auto perTask = [tasks](int64_t value) {
      return tasks > 0 ? format("%.0f", static_cast<double>(value) / tasks) : "-";
    };
    out << "| " << row.memory.tasks << " | "
        << format("%.0f", static_cast<double>(row.memory.usage.peakBytes) / 1024) << " | "
        << perTask(row.memory.usage.peakBytes) << " | " << perTask(row.memory.resultBytes) << " | "
        << (tasks > 0 ? format("%.1f", static_cast<double>(row.memory.usage.allocations) / tasks)
                      : "-")
        << " |\n";
  }
  out << "\n## Cross-check: Google Benchmark\n\n"
      << "Medians of the interleaved repetitions, ms per call, with the coefficient of "
         "variation of the repetitions in brackets.\n\n"
      << "| tasks | module | first pass | second pass | floor | floor first | floor second | ps "
         "| top (wall) | top CPU |\n"
      << "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const Row& row : rows) {
    const auto cell = [&row](const char* name) {
      return ms(row.seconds(name)) + " (" + percent(row.cv(name)) + " %)";
    };
    out << "| " << format("%.0f", row.tasks()) << " | " << cell("module_call") << " | "
        << cell("module_first_pass") << " | " << cell("module_second_pass") << " | "
        << cell("floor_call") << " | " << cell("floor_first_pass") << " | "
        << cell("floor_second_pass") << " | " << cell("ps") << " | " << cell("top") << " | "
        << ms(row.counter("top", "cpu_seconds")) << " |\n";
  }

  out << "\n## Reproduce\n\n"
      << "`scripts/bench` rebuilds (preset `bench`) and rewrites this file and `docs/bench.png`; "
         "its arguments go to `kelp_bench` (see the head of `bench/bench_main.cpp`). "
         "Instructions per task, repeatably, with callgrind:\n\n"
      << "```sh\n"
      << "valgrind --tool=callgrind --toggle-collect='GetProcess*' \\\n"
      << "  build/bench/bench/kelp_bench --profile call --calls 3 --tasks 2000\n"
      << "callgrind_annotate --inclusive=yes callgrind.out.*   # divide by the tasks it printed\n"
      << "```\n";
}

void writeData(const std::string& path, const std::vector<Row>& rows, const Flatness& flatness) {
  std::ofstream out(path);
  out << "# tasks module_ms floor_ms ps_ms top_cpu_ms top_wall_ms first_ms floor_first_ms "
         "second_ms floor_second_ms across_tasks across_module_us across_floor_us "
         "across_calls_us\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    out << row.tasks() << ' ' << row.cost("module") * 1e3 << ' ' << row.cost("floor") * 1e3 << ' '
        << row.cost("ps") * 1e3 << ' ' << row.cost("top_cpu") * 1e3 << ' '
        << row.seconds("top") * 1e3 << ' ' << row.cost("first") * 1e3 << ' '
        << row.cost("floor_first") * 1e3 << ' ' << row.cost("second") * 1e3 << ' '
        << row.cost("floor_second") * 1e3;
    // The rounds across the counts are made only for two counts or more;
    // gnuplot passes over a NaN.
    if (i < flatness.tasks.size()) {
      out << ' ' << flatness.tasks[i] << ' ' << flatness.modulePerTask[i] * 1e6 << ' '
          << flatness.floorPerTask[i] * 1e6 << ' ' << flatness.callsPerTask[i] * 1e6 << '\n';
    } else {
      out << " NaN NaN NaN NaN\n";
    }
  }
}

double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : 0;
}

int profile(const Options& options) {
  std::unique_ptr<IdleChild> child;
  const long target = options.tasks.empty() ? kMachineAsItIs : options.tasks.front();
  if (target != kMachineAsItIs) {
    const long ownTasks = machineTasks();
    if (target > ownTasks) child = std::make_unique<IdleChild>(options.child, target - ownTasks);
  }
  size_t (*call)() = options.profile == "call"     ? moduleCall
                     : options.profile == "first"  ? firstPass
                     : options.profile == "second" ? secondPass
                     : options.profile == "floor"  ? floorCall
                                                   : floorWithCallsCall;
  size_t tasks = 0;
  for (long i = 0; i < options.calls; ++i)
    tasks += call();
  std::printf("%s: %ld calls, %zu tasks in all, %.0f per call\n", options.profile.c_str(),
              options.calls, tasks,
              static_cast<double>(tasks) / static_cast<double>(options.calls));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  try {
    if (!options.profile.empty()) return profile(options);

    // Interleaving unless the caller asked otherwise.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool asked = false;
    for (char* arg : options.benchmarkArgs)
      asked = asked || std::strstr(arg, "random_interleaving") != nullptr;
    if (!asked) options.benchmarkArgs.push_back(&interleave[0]);
    int benchmarkArgc = static_cast<int>(options.benchmarkArgs.size());
    benchmark::Initialize(&benchmarkArgc, options.benchmarkArgs.data());
    if (benchmark::ReportUnrecognizedArguments(benchmarkArgc, options.benchmarkArgs.data()))
      return 2;

    const std::string ps = onPath("ps");
    const std::string top = onPath("top");
    const std::vector<Case> all = cases(ps, top);
    RunInfo info;
    const std::time_t now = std::time(nullptr);
    char started[64];
    std::strftime(started, sizeof started, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    info.started = started;
    info.loadBefore = loadAverage();
    const auto begin = std::chrono::steady_clock::now();
    const long ownTasks = machineTasks();
    std::vector<Row> rows;
    for (long target : options.tasks) {
      rows.push_back(measure(options, target, ownTasks, all, ps, top));
      if (strayed(rows.back().tasks(), target) ||
          strayed(static_cast<double>(rows.back().memory.tasks), target)) {
        std::fprintf(stderr, "kelp_bench: warning: %ld tasks were wanted, %.0f were listed\n",
                     target, rows.back().tasks());
      }
    }
    // Before the rounds across the counts: their children's threads, while
    // they start, count in the load average too.
    info.loadAfter = loadAverage();
    Flatness flatness;
    if (options.tasks.size() > 1) {
      std::fprintf(stderr, "kelp_bench: %d rounds across the task counts\n", options.rounds);
      flatness = flatnessRounds(options, ownTasks);
    }
    info.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    if (!options.table.empty()) writeTable(options.table, options, info, rows, flatness);
    if (!options.data.empty()) writeData(options.data, rows, flatness);
    for (const Row& row : rows) {
      std::printf(
          "tasks %.0f: module/floor %s, module/ps %s, module %s us/task, peak %s B/task\n",
          row.tasks(), ratio(row.ratio("module/floor")).c_str(),
          ratio(row.ratio("module/ps")).c_str(), us(row.cost("module"), row.tasks()).c_str(),
          row.memory.tasks > 0 ? format("%.0f", static_cast<double>(row.memory.usage.peakBytes) /
                                                    static_cast<double>(row.memory.tasks))
                                     .c_str()
                               : "-");
    }
    if (!flatness.tasks.empty()) {
      std::printf(
          "cost per task across the counts varies by: module %.0f %%, floor %.0f %%, floor "
          "with the module's calls %.0f %%\n",
          (spreadOf(flatness.modulePerTask) - 1) * 100, (spreadOf(flatness.floorPerTask) - 1) * 100,
          (spreadOf(flatness.callsPerTask) - 1) * 100);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelp_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
