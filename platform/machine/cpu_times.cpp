#include "cpu_times.h"

#include <string>
#include <utility>

#include "proc_text.h"

namespace kelp_webd {
namespace {

// /proc/stat has a line per CPU and an "intr" line with a count per
// interrupt: on a large machine some tens of KiB.
constexpr size_t kStatLimit = 4 << 20;

// user nice system idle iowait irq softirq steal: guest time is counted in
// user already. Kernels before 2.6.11 give fewer fields; four are required.
constexpr int kFields = 8;
constexpr int kRequired = 4;

// Half a second of one CPU, in the USER_HZ ticks /proc/stat counts (100 a
// second on every architecture).
constexpr uint64_t kLeastTicks = 50;

uint64_t AllTicks(const std::vector<CpuTime>& cpus) {
  uint64_t sum = 0;
  for (const CpuTime& cpu : cpus)
    sum += cpu.total;
  return sum;
}

bool ParseCpuLine(std::string_view line, CpuTime& time) {
  if (!TakeNumber(line, time.cpu)) return false;
  uint64_t field[kFields] = {};
  int count = 0;
  while (count < kFields && TakeNumber(line, field[count]))
    ++count;
  if (count < kRequired) return false;
  time.total = 0;
  for (const uint64_t ticks : field)
    time.total += ticks;
  time.busy = time.total - field[3] - field[4];
  return true;
}

}  // namespace

bool ParseCpuTimes(std::string_view text, std::vector<CpuTime>& cpus) {
  std::vector<CpuTime> found;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') continue;
    line.remove_prefix(3);
    CpuTime time;
    if (!ParseCpuLine(line, time)) return false;
    found.push_back(time);
  }
  if (found.empty()) return false;
  cpus = std::move(found);
  return true;
}

bool ReadCpuTimes(std::vector<CpuTime>& cpus) {
  std::string text;
  return ReadProcText("/proc/stat", kStatLimit, text) && ParseCpuTimes(text, cpus);
}

std::vector<uint32_t> BusyTenths(const std::vector<CpuTime>& before,
                                 const std::vector<CpuTime>& now) {
  std::vector<uint32_t> tenths;
  tenths.reserve(now.size());
  for (const CpuTime& cpu : now) {
    CpuTime start;
    for (const CpuTime& old : before) {
      if (old.cpu == cpu.cpu && old.total <= cpu.total) start = old;
    }
    const uint64_t total = cpu.total - start.total;
    // The I/O wait count may step back on a tickless kernel, which moves
    // ticks between idle and busy: a share stays within 0 and 100 %.
    uint64_t busy = cpu.busy >= start.busy ? cpu.busy - start.busy : 0;
    if (busy > total) busy = total;
    // Rounded to the nearest tenth; a CPU with no ticks between the two
    // readings was not busy.
    tenths.push_back(total == 0 ? 0 : static_cast<uint32_t>((busy * 2000 / total + 1) / 2));
  }
  return tenths;
}

bool CpuMeter::Read(std::vector<uint32_t>& tenths) {
  std::vector<CpuTime> now;
  if (!ReadCpuTimes(now)) return false;
  tenths = Step(std::move(now));
  return true;
}

std::vector<uint32_t> CpuMeter::Step(std::vector<CpuTime> now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t before = AllTicks(last_);
  const uint64_t after = AllTicks(now);
  const bool soon = !last_.empty() && last_.size() == now.size() && after >= before &&
                    after - before < kLeastTicks * now.size();
  if (soon) return shares_;
  shares_ = BusyTenths(last_, now);
  last_ = std::move(now);
  return shares_;
}

}  // namespace kelp_webd
