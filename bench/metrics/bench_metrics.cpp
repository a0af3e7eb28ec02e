// kelp_bench_metrics: what a scrape of /metrics costs kelp-webd beyond the
// list call, side by side with the /api answer of the same list.
//
//   kelp_bench_metrics [--tasks 2000,10000] [--rounds N] [--child PATH]
//
// For each count, the machine is topped up with an idle kelp_test_child of
// as many threads as are missing, and one real list call is saved. On that
// one payload, each round times the exposition (FormatMetrics, the bound at
// its default) and the JSON envelope (EnvelopeJson), in alternating order;
// both write a fresh string from the same value, allocations included. The
// same again on a copy whose every task has a name of its own, so that the
// bound on names cuts. Prints a Markdown table of medians on stdout.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>

#include "json_writer.h"
#include "kelp/webapi.h"
#include "platform/server/routes/metrics.h"
#include "report/process_report.h"
#include "tests/support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// As the other benchmarks' idle children: a name the module reads from the
// stat file, and stacks small enough for 10000 threads.
constexpr char kThreadName[] = "bench-idle";
constexpr char kStackKib[] = "64";

struct Options {
  std::vector<long> tasks{2000, 10000};
  int rounds = 31;
  std::string child = testChildPath();
};

bool parseList(const char* text, std::vector<long>& values) {
  values.clear();
  const std::string list = text;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, comma - start);
    if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) return false;
    values.push_back(std::strtol(item.c_str(), nullptr, 10));
    start = comma + 1;
  }
  return !values.empty();
}

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--tasks") {
      if (!parseList(argv[i + 1], options.tasks)) return false;
    } else if (name == "--rounds") {
      options.rounds = std::atoi(argv[i + 1]);
      if (options.rounds < 1) return false;
    } else if (name == "--child") {
      options.child = argv[i + 1];
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

double seconds(Clock::duration elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Row {
  std::string payload;
  long tasks = 0;
  double listSeconds = 0;
  double metricsSeconds = 0;
  double jsonSeconds = 0;
  double ratio = 0;  // the median of the rounds' metrics / json
  std::size_t metricsBytes = 0;
  std::size_t jsonBytes = 0;
};

Row measure(const std::string& label, const Json::Value& data, int rounds) {
  KELP::APIResponse response;
  response.SetSuccess(data);
  kelp_webd::ListOutcome outcome;
  outcome.success = true;
  outcome.data = &response.Data();
  outcome.seconds = 1;
  std::vector<double> metrics;
  std::vector<double> json;
  std::vector<double> ratios;
  Row row;
  row.payload = label;
  row.tasks = static_cast<long>(data["process"].size());
  for (int round = 0; round < rounds; ++round) {
    double metricsTime = 0;
    double jsonTime = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool metricsTurn = (turn == 0) == (round % 2 == 0);
      const Clock::time_point start = Clock::now();
      const std::string text =
          metricsTurn ? kelp_webd::FormatMetrics(outcome, kelp_webd::kDefaultMetricsCommands)
                      : kelp_call::EnvelopeJson(response);
      const double elapsed = seconds(Clock::now() - start);
      (metricsTurn ? metricsTime : jsonTime) = elapsed;
      (metricsTurn ? row.metricsBytes : row.jsonBytes) = text.size();
    }
    metrics.push_back(metricsTime);
    json.push_back(jsonTime);
    ratios.push_back(metricsTime / jsonTime);
  }
  row.metricsSeconds = median(metrics);
  row.jsonSeconds = median(json);
  row.ratio = median(ratios);
  return row;
}

Json::Value listCall(double& elapsed) {
  Json::Value data(Json::objectValue);
  const Clock::time_point start = Clock::now();
  GetProcess(data);
  elapsed = seconds(Clock::now() - start);
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: kelp_bench_metrics [--tasks 2000,10000] [--rounds N] [--child PATH]\n");
    return 2;
  }
  std::vector<Row> rows;
  try {
    for (const long target : options.tasks) {
      double elapsed = 0;
      const long own = static_cast<long>(listCall(elapsed)["process"].size());
      std::unique_ptr<ChildProcess> child;
      if (target > own) {
        std::fprintf(stderr, "kelp_bench_metrics: an idle child of %ld threads\n", target - own);
        child = std::make_unique<ChildProcess>(
            options.child,
            std::vector<std::string>{"--threads", std::to_string(target - own), "--name",
                                     kThreadName, "--stack-kib", kStackKib});
        if (!child->ready()) throw std::runtime_error("the idle child: " + child->error());
      }
      Json::Value data = listCall(elapsed);
      child.reset();
      Row live = measure("live", data, options.rounds);
      live.listSeconds = elapsed;
      rows.push_back(live);
      int index = 0;
      for (Json::Value& task : data["process"])
        task["command"] = "task-" + std::to_string(index++);
      rows.push_back(measure("a name per task", data, options.rounds));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelp_bench_metrics: %s\n", e.what());
    return 1;
  }
  std::printf(
      "| tasks | names | list call (s) | /metrics text (ms) | /api JSON (ms) | metrics/json "
      "| /metrics bytes | /api bytes |\n|---|---|---|---|---|---|---|---|\n");
  for (const Row& row : rows) {
    char listed[16] = "";
    if (row.listSeconds > 0) std::snprintf(listed, sizeof listed, "%.3f", row.listSeconds);
    std::printf("| %ld | %s | %s | %.2f | %.2f | %.2f | %zu | %zu |\n", row.tasks,
                row.payload.c_str(), listed, row.metricsSeconds * 1e3, row.jsonSeconds * 1e3,
                row.ratio, row.metricsBytes, row.jsonBytes);
  }
  return 0;
}
