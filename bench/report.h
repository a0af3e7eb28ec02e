// What a benchmark run found, and its writers: the Markdown table, the
// numbers for the plot (bench/plot.gp) and a summary on the console. The
// method that the figures come from is docs/bench-method.md.
#ifndef KELP_BENCH_REPORT_H_
#define KELP_BENCH_REPORT_H_

#include <map>
#include <string>
#include <vector>

#include "bench/probes.h"

namespace report {

// What the rounds at one task count found.
struct CountRow {
  long target = 0;     // the count asked for; 0 for the machine as it is
  long processes = 0;  // task directories that a pass walks
  double tasks = 0;    // the module's list length, median over the rounds
  probes::Memory memory;
  std::map<std::string, double> seconds;  // by case: median seconds per call
  std::map<std::string, double> ratios;   // by pair ("module/floor"): median ratio

  // The median seconds of a case, or the median ratio of a pair; 0 when
  // there is none.
  double cost(const std::string& name) const;
  double ratio(const std::string& name) const;
  // True when the tasks listed differ by more than a tenth from the count
  // the row was made for: something else started or ended many tasks.
  bool strayed() const;
};

// What the rounds across the counts found at one count: medians over the
// rounds.
struct AcrossRow {
  double tasks = 0;
  double modulePerTask = 0;  // seconds per task
  double floorPerTask = 0;
  double callsPerTask = 0;  // the floor with the module's calls
  double moduleOverFloor = 0;
  double moduleOverCalls = 0;
};

// The run's settings and circumstances.
struct RunInfo {
  std::string started;  // UTC, minutes
  double seconds = 0;
  double loadBefore = 0;  // load average (1 min) before the run
  double loadAfter = 0;   // and after the rows per count
  int rounds = 0;
  double probeTime = 0;  // seconds, of a measurement at one count
  double acrossProbeTime = 0;
  int memoryCalls = 0;
};

// Writes the Markdown table of the run to `path`.
void writeTable(const std::string& path, const RunInfo& info, const std::vector<CountRow>& rows,
                const std::vector<AcrossRow>& across);

// Writes the plot's numbers to `path`, one line per count.
void writeData(const std::string& path, const std::vector<CountRow>& rows,
               const std::vector<AcrossRow>& across);

// Prints the ratios, the cost per task and the heap per task of each count.
void printSummary(const std::vector<CountRow>& rows, const std::vector<AcrossRow>& across);

}  // namespace report

#endif  // KELP_BENCH_REPORT_H_
