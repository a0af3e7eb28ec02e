// kelp_bench: what one call of the process list costs on the live /proc, side
// by side in one run with the least that the kernel makes necessary (the
// floor) and with the tools that a user would run instead (ps, top), at
// several task counts. How it measures: docs/bench-method.md.
//
//   kelp_bench [--tasks LIST] [--rounds N] [--table FILE] [--data FILE]
//              [--child PATH]
//   kelp_bench --profile call|first|second|floor|floor_calls [--calls N] [--tasks T]
//
//   --tasks LIST     task counts, comma-separated; 0 stands for the machine as
//                    it is (default 0,2000,10000). An idle child with as many
//                    threads as are missing makes up each count.
//   --rounds N       rounds per count, and rounds across the counts (default 21)
//   --table FILE     writes the Markdown table of the run
//   --data FILE      writes the numbers for the plot, one line per count
//   --child PATH     the idle child (default: the kelp_test_child built with
//                    this program)
//   --profile WHAT   no measurement: makes the module's call ("call"), one of
//                    its passes ("first", "second") or the floor of a whole
//                    call ("floor", "floor_calls") --calls times (default 10)
//                    and prints the task count, for callgrind, perf or strace
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/probes.h"
#include "bench/report.h"
#include "bench/rounds.h"
#include "process_lib/process_lib.h"
#include "tests/support/child_process.h"

namespace {

// A count of 0 in --tasks: the machine as it stands, no child.
constexpr long kMachineAsItIs = 0;
// Calls whose heap use is counted per task count; the median is reported.
constexpr int kMemoryCalls = 5;
// A measurement at one count lasts this long at least: a few calls of the
// quicker cases at the machine's own count, one call of each at 10000 tasks,
// where a round of every case then lasts a few seconds.
constexpr double kProbeTime = 0.02;
// Longer across the counts: at the machine's own count a call lasts a few
// milliseconds, and costs are compared between counts, not by a ratio taken
// within one visit.
constexpr double kAcrossProbeTime = 0.1;
// The idle child's threads: a name of fewer than 15 bytes, so that the module
// names them from their stat file, as it does most tasks, without reading
// their exe link; and a stack that is enough for an idle thread, so that
// 10000 of them reserve 640 MiB of address space instead of the 80 GiB that
// the default 8 MiB stacks would.
constexpr char kThreadName[] = "bench-idle";
constexpr char kStackKib[] = "64";
constexpr uint32_t kCountSeed = 20240601;
constexpr uint32_t kAcrossSeed = 20240602;

struct Options {
  std::vector<long> tasks{kMachineAsItIs, 2000, 10000};
  int rounds = 21;
  std::string table;
  std::string data;
  std::string child = testChildPath();
  std::string profile;
  long calls = 10;
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "kelp_bench: %s\n"
               "usage: kelp_bench [--tasks LIST] [--rounds N] [--table FILE] [--data FILE]\n"
               "                  [--child PATH]\n"
               "       kelp_bench --profile call|first|second|floor|floor_calls [--calls N] "
               "[--tasks T]\n",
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
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 == argc) usage("unknown or incomplete argument " + arg);
    const std::string value = argv[++i];
    if (arg == "--tasks") {
      options.tasks.clear();
      std::istringstream list(value);
      std::string item;
      while (std::getline(list, item, ','))
        options.tasks.push_back(number(item, 0));
      if (options.tasks.empty()) usage("no task count");
    } else if (arg == "--rounds") {
      options.rounds = static_cast<int>(number(value, 1));
    } else if (arg == "--table") {
      options.table = value;
    } else if (arg == "--data") {
      options.data = value;
    } else if (arg == "--child") {
      options.child = value;
    } else if (arg == "--profile") {
      options.profile = value;
      if (probes::profiled(value) == nullptr) usage("unknown --profile " + value);
    } else if (arg == "--calls") {
      options.calls = number(value, 1);
    } else {
      usage("unknown argument " + arg);
    }
  }
  return options;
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

double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : 0;
}

// The threads that an idle child needs to make up `target` tasks; 0 for none.
long missingThreads(long target, long ownTasks) {
  return target != kMachineAsItIs && target > ownTasks ? target - ownTasks : 0;
}

// An idle child with `threads` threads in all, ready; null for none.
std::shared_ptr<ChildProcess> makeUp(const Options& options, long threads) {
  if (threads <= 0) return nullptr;
  auto child = std::make_shared<ChildProcess>(
      options.child, std::vector<std::string>{"--threads", std::to_string(threads), "--name",
                                              kThreadName, "--stack-kib", kStackKib});
  if (!child->ready()) {
    throw std::runtime_error("the idle child did not start its " + std::to_string(threads) +
                             " threads: " + child->error());
  }
  return child;
}

report::CountRow measureCount(const Options& options, long target, long ownTasks) {
  report::CountRow row;
  row.target = target;
  const long threads = missingThreads(target, ownTasks);
  if (threads > 0)
    std::fprintf(stderr, "kelp_bench: starting an idle child with %ld threads\n", threads);
  const std::shared_ptr<ChildProcess> child = makeUp(options, threads);
  row.processes = countProcesses();
  row.memory = probes::measureMemory(kMemoryCalls);

  std::fprintf(stderr, "kelp_bench: %d rounds at %ld tasks\n", options.rounds, target);
  size_t listed = 0;
  std::vector<rounds::Station> stations{{probes::countCases(listed), nullptr}};
  const char* const pairs[][2] = {
      {"module", "floor"},   {"module", "floor_calls"}, {"module", "ps"},
      {"module", "top_cpu"}, {"first", "floor_first"},  {"second", "floor_second"},
  };
  rounds::Series seconds;
  rounds::Series ratios;
  rounds::Series tasks;
  rounds::run(stations, options.rounds, kProbeTime, kCountSeed,
              [&](size_t, const rounds::Visit& visit) {
                for (const auto& named : visit)
                  seconds.add(named.first, named.second);
                for (const auto& pair : pairs) {
                  const double below = visit.at(pair[1]);
                  if (below > 0)
                    ratios.add(std::string(pair[0]) + "/" + pair[1], visit.at(pair[0]) / below);
                }
                tasks.add("module", static_cast<double>(listed));
              });
  row.seconds = seconds.medians();
  row.ratios = ratios.medians();
  row.tasks = tasks.median("module");
  return row;
}

// The cost per task at every count, in rounds that visit all counts within
// a few seconds: the rows per count are minutes apart, and a shared machine's
// speed drifts by more than the spread between counts in that time.
std::vector<report::AcrossRow> measureAcross(const Options& options, long ownTasks) {
  size_t listed = 0;
  std::vector<rounds::Station> stations;
  for (long target : options.tasks) {
    const long threads = missingThreads(target, ownTasks);
    stations.push_back(
        {probes::acrossCases(listed),
         [&options, threads]() -> std::shared_ptr<void> { return makeUp(options, threads); }});
  }
  std::vector<rounds::Series> series(stations.size());
  rounds::run(stations, options.rounds, kAcrossProbeTime, kAcrossSeed,
              [&](size_t station, const rounds::Visit& visit) {
                if (listed == 0) throw std::runtime_error("a round listed no tasks");
                const double tasks = static_cast<double>(listed);
                rounds::Series& at = series[station];
                at.add("tasks", tasks);
                for (const auto& named : visit)
                  at.add(named.first, named.second / tasks);
                at.add("module/floor", visit.at("module") / visit.at("floor"));
                at.add("module/floor_calls", visit.at("module") / visit.at("floor_calls"));
              });
  std::vector<report::AcrossRow> across;
  across.reserve(series.size());
  for (const rounds::Series& at : series) {
    across.push_back({at.median("tasks"), at.median("module"), at.median("floor"),
                      at.median("floor_calls"), at.median("module/floor"),
                      at.median("module/floor_calls")});
  }
  return across;
}

int profile(const Options& options) {
  const long target = options.tasks.empty() ? kMachineAsItIs : options.tasks.front();
  const long threads = target == kMachineAsItIs ? 0 : missingThreads(target, machineTasks());
  const std::shared_ptr<ChildProcess> child = makeUp(options, threads);
  const probes::Call call = probes::profiled(options.profile);
  size_t tasks = 0;
  for (long i = 0; i < options.calls; ++i)
    tasks += call();
  std::printf("%s: %ld calls, %zu tasks in all, %.0f per call\n", options.profile.c_str(),
              options.calls, tasks,
              static_cast<double>(tasks) / static_cast<double>(options.calls));
  return 0;
}

std::string startTime() {
  const std::time_t now = std::time(nullptr);
  char started[64];
  std::strftime(started, sizeof started, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  return started;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  try {
    if (!options.profile.empty()) return profile(options);

    report::RunInfo info;
    info.started = startTime();
    info.rounds = options.rounds;
    info.probeTime = kProbeTime;
    info.acrossProbeTime = kAcrossProbeTime;
    info.memoryCalls = kMemoryCalls;
    info.loadBefore = loadAverage();
    const auto begin = std::chrono::steady_clock::now();
    const long ownTasks = machineTasks();
    std::vector<report::CountRow> rows;
    for (long target : options.tasks) {
      rows.push_back(measureCount(options, target, ownTasks));
      if (rows.back().strayed()) {
        std::fprintf(stderr, "kelp_bench: warning: %ld tasks were wanted, %.0f were listed\n",
                     target, rows.back().tasks);
      }
    }
    // Before the rounds across the counts: their children's threads, while
    // they start, count in the load average too.
    info.loadAfter = loadAverage();
    std::vector<report::AcrossRow> across;
    if (options.tasks.size() > 1) {
      std::fprintf(stderr, "kelp_bench: %d rounds across the task counts\n", options.rounds);
      across = measureAcross(options, ownTasks);
    }
    info.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    if (!options.table.empty()) report::writeTable(options.table, info, rows, across);
    if (!options.data.empty()) report::writeData(options.data, rows, across);
    report::printSummary(rows, across);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelp_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
