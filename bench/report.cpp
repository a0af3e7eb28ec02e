/*
 * Turns the medians of a run into Markdown tables, a column file for the plot and lines on the
 * console. Small formatters make one cell out of one number, and writeTable passes a single stream
 * through the section writers in page order. A lookup of a case or pair that was not measured
 * gives 0, which the ratio formatter shows as a dash and the time formatters as a zero.
 */
#include "bench/report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace report {
namespace {

// From a line such as "model name : X" this returns X: the +2 skips the colon and the blank after
// it. A file that cannot be opened, or that has no line with the prefix, gives "unknown".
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

std::string count(double value) {
  return format("%.0f", value);
}

// Keeps about three significant digits as the time grows: 0.0042 s gives "4.20", 0.0123 s gives
// "12.3" and 0.25 s gives "250".
std::string ms(double seconds) {
  return format(seconds >= 0.1 ? "%.0f" : seconds >= 0.01 ? "%.1f" : "%.2f", seconds * 1e3);
}

// 0.005 s over 1000 tasks gives "5.00"; a row without tasks gives a dash instead of a division by
// zero.
std::string us(double seconds, double tasks) {
  return tasks > 0 ? format("%.2f", seconds * 1e6 / tasks) : "-";
}

std::string ratio(double value) {
  return value > 0 ? format("%.2f", value) : "-";
}

// Highest over lowest, in percent above 1. Of the medians, not of each
// round's own costs: the highest of a few single probes is mostly the
// noisiest of them.
std::string spread(const std::vector<AcrossRow>& across, double AcrossRow::*perTask) {
  // `across` must not be empty, since both ends of the range are dereferenced; the callers return
  // early when it is. Medians of 4 and 5 µs give 5 / 4 - 1, printed as 25.
  const auto range = std::minmax_element(
      across.begin(), across.end(),
      [perTask](const AcrossRow& a, const AcrossRow& b) { return a.*perTask < b.*perTask; });
  const double lowest = (*range.first).*perTask;
  return lowest > 0 ? count(((*range.second).*perTask / lowest - 1) * 100) : "-";
}

// `tasks` must not be 0; the callers check it and print a dash instead.
double perTask(int64_t value, size_t tasks) {
  return static_cast<double>(value) / static_cast<double>(tasks);
}

void writePerCall(std::ofstream& out, const std::vector<CountRow>& rows) {
  out << "## Per call\n\n"
      << "| tasks | processes | exe links read | module ms | floor ms | ps ms | top CPU ms (wall) "
         "| module/floor | module/floor with calls | module/ps | module/top CPU |\n"
      << "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  // The ratio columns come from the row's own median ratios, not from dividing the printed times,
  // so they can differ slightly from the quotient of two cells.
  for (const CountRow& row : rows) {
    out << "| " << count(row.tasks) << " | " << row.processes << " | " << row.memory.exeLinks
        << " | " << ms(row.cost("module")) << " | " << ms(row.cost("floor")) << " | "
        << ms(row.cost("ps")) << " | " << ms(row.cost("top_cpu")) << " (" << ms(row.cost("top"))
        << ") | " << ratio(row.ratio("module/floor")) << " | "
        << ratio(row.ratio("module/floor_calls")) << " | " << ratio(row.ratio("module/ps")) << " | "
        << ratio(row.ratio("module/top_cpu")) << " |\n";
  }
}

void writePerTask(std::ofstream& out, const std::vector<CountRow>& rows) {
  out << "\n## Per task\n\n"
      << "| tasks | module µs | floor µs | ps µs | first pass µs | floor first µs | first/floor "
         "| second pass µs | floor second µs | second/floor |\n"
      << "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const CountRow& row : rows) {
    const double tasks = row.tasks;
    out << "| " << count(tasks) << " | " << us(row.cost("module"), tasks) << " | "
        << us(row.cost("floor"), tasks) << " | " << us(row.cost("ps"), tasks) << " | "
        << us(row.cost("first"), tasks) << " | " << us(row.cost("floor_first"), tasks) << " | "
        << ratio(row.ratio("first/floor_first")) << " | " << us(row.cost("second"), tasks) << " | "
        << us(row.cost("floor_second"), tasks) << " | " << ratio(row.ratio("second/floor_second"))
        << " |\n";
  }
  // A loop of its own, because a warning between two rows would break the Markdown table. The
  // blank line before each warning makes it a paragraph.
  for (const CountRow& row : rows) {
    if (!row.strayed()) continue;
    out << "\nWarning: the row for " << row.target << " tasks listed " << count(row.tasks)
        << " (and " << row.memory.tasks << " while its heap was counted).\n";
  }
}

void writeAcross(std::ofstream& out, const std::vector<AcrossRow>& across) {
  if (across.empty()) return;
  out << "\n## Cost per task across the counts\n\n"
      << "| tasks | module µs/task | floor µs/task | with calls µs/task | module/floor | "
         "module/with calls |\n"
      << "|---:|---:|---:|---:|---:|---:|\n";
  // These costs are per task already, so they are only scaled from seconds to microseconds, unlike
  // the rows of the table above, which us() divides.
  for (const AcrossRow& row : across) {
    out << "| " << count(row.tasks) << " | " << format("%.2f", row.modulePerTask * 1e6) << " | "
        << format("%.2f", row.floorPerTask * 1e6) << " | " << format("%.2f", row.callsPerTask * 1e6)
        << " | " << ratio(row.moduleOverFloor) << " | " << ratio(row.moduleOverCalls) << " |\n";
  }
  out << "\nSpread of the cost per task, highest over lowest: module "
      << spread(across, &AcrossRow::modulePerTask) << " %, floor "
      << spread(across, &AcrossRow::floorPerTask) << " %, floor with the module's calls "
      << spread(across, &AcrossRow::callsPerTask) << " %.\n";
}

void writeHeap(std::ofstream& out, const std::vector<CountRow>& rows) {
  out << "\n## Heap per call\n\n"
      << "| tasks | peak KiB | peak B/task | result B/task | allocations/task |\n"
      << "|---:|---:|---:|---:|---:|\n";
  for (const CountRow& row : rows) {
    const probes::Memory& memory = row.memory;
    // Divides by the list length of the call whose heap was counted, not by the row's median over
    // the rounds. A peak of 524288 bytes over 1000 tasks shows as 512 KiB and 524 B/task.
    const auto each = [&memory](int64_t value, const char* pattern) {
      return memory.tasks > 0 ? format(pattern, perTask(value, memory.tasks)) : "-";
    };
    out << "| " << memory.tasks << " | "
        << count(static_cast<double>(memory.usage.peakBytes) / 1024) << " | "
        << each(memory.usage.peakBytes, "%.0f") << " | " << each(memory.resultBytes, "%.0f")
        << " | " << each(memory.usage.allocations, "%.1f") << " |\n";
  }
}

}  // namespace

double CountRow::cost(const std::string& name) const {
  const auto found = seconds.find(name);
  return found == seconds.end() ? 0 : found->second;
}

double CountRow::ratio(const std::string& name) const {
  const auto found = ratios.find(name);
  return found == ratios.end() ? 0 : found->second;
}

// For a target of 1000, a list of 950 passes and one of 850 strays. Either the median of the
// rounds or the heap call is enough to mark the row; a target of 0 has no count to stray from.
bool CountRow::strayed() const {
  const double wanted = static_cast<double>(target);
  const auto off = [wanted](double listed) { return std::abs(listed - wanted) > 0.1 * wanted; };
  return target != 0 && (off(tasks) || off(static_cast<double>(memory.tasks)));
}

void writeTable(const std::string& path, const RunInfo& info, const std::vector<CountRow>& rows,
                const std::vector<AcrossRow>& across) {
  std::ofstream out(path);
  // Zeroed first, so that the release prints as empty text if uname fails.
  utsname system{};
  uname(&system);
  out << "# Cost of one process-list call\n\n"
      << "Written by `scripts/bench` on " << info.started
      << "; how it measures: [bench-method.md](bench-method.md).\n\n"
      << "- machine: " << sysconf(_SC_NPROCESSORS_ONLN) << " cores online, "
      << firstLineOf("/proc/cpuinfo", "model name") << ", Linux " << system.release << "\n"
      << "- load average (1 min) before the run / after the rows per count: "
      << format("%.2f", info.loadBefore) << " / " << format("%.2f", info.loadAfter) << "\n"
      << "- rounds per count: " << info.rounds << ", each case over " << count(info.probeTime * 1e3)
      << " ms; across the counts: " << info.rounds << ", over " << count(info.acrossProbeTime * 1e3)
      << " ms; heap: median of " << info.memoryCalls << " calls\n"
      << "- the run took " << count(info.seconds) << " s\n\n";
  // The list above ends with a blank line, so this section starts without one. The later sections
  // each bring their own, which lets writeAcross leave its section out without a gap.
  writePerCall(out, rows);
  writePerTask(out, rows);
  writeAcross(out, across);
  writeHeap(out, rows);
}

void writeData(const std::string& path, const std::vector<CountRow>& rows,
               const std::vector<AcrossRow>& across) {
  std::ofstream out(path);
  out << "# tasks module_ms floor_ms ps_ms top_cpu_ms top_wall_ms first_ms floor_first_ms "
         "second_ms floor_second_ms across_tasks across_module_us across_floor_us "
         "across_calls_us\n";
  // The order must match the header line's columns from module_ms to floor_second_ms; "top" is the
  // wall time, top_wall_ms. The rows and the across rows are then paired by index, so both vectors
  // must list the counts in the same order.
  const char* const perCall[] = {"module", "floor",       "ps",     "top_cpu",     "top",
                                 "first",  "floor_first", "second", "floor_second"};
  for (size_t i = 0; i < rows.size(); ++i) {
    out << rows[i].tasks;
    for (const char* name : perCall)
      out << ' ' << rows[i].cost(name) * 1e3;
    // The rounds across the counts are made only for two counts or more;
    // gnuplot passes over a NaN.
    if (i < across.size()) {
      out << ' ' << across[i].tasks << ' ' << across[i].modulePerTask * 1e6 << ' '
          << across[i].floorPerTask * 1e6 << ' ' << across[i].callsPerTask * 1e6 << '\n';
    } else {
      // Four fields, as in the other branch, keep every line at 14 columns.
      out << " NaN NaN NaN NaN\n";
    }
  }
}

void printSummary(const std::vector<CountRow>& rows, const std::vector<AcrossRow>& across) {
  for (const CountRow& row : rows) {
    const probes::Memory& memory = row.memory;
    // The strings behind these c_str() calls are temporaries that live until the whole printf
    // statement ends, so the pointers stay valid while it prints.
    std::printf(
        "tasks %.0f: module/floor %s, module/ps %s, module %s us/task, peak %s B/task\n", row.tasks,
        ratio(row.ratio("module/floor")).c_str(), ratio(row.ratio("module/ps")).c_str(),
        us(row.cost("module"), row.tasks).c_str(),
        memory.tasks > 0 ? count(perTask(memory.usage.peakBytes, memory.tasks)).c_str() : "-");
  }
  if (across.empty()) return;
  std::printf(
      "cost per task across the counts varies by: module %s %%, floor %s %%, floor with the "
      "module's calls %s %%\n",
      spread(across, &AcrossRow::modulePerTask).c_str(),
      spread(across, &AcrossRow::floorPerTask).c_str(),
      spread(across, &AcrossRow::callsPerTask).c_str());
}

}  // namespace report
