// The machine at a glance: each CPU's busy share, memory, swap and load,
// read from the text of /proc/stat, /proc/meminfo and /proc/loadavg.
#include <sys/sysinfo.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine/cpu_times.h"
#include "platform/machine/load_average.h"
#include "platform/machine/memory_info.h"

namespace {

using kelp_webd::CpuTime;

struct CpuCase {
  const char* name;
  std::string text;
  bool ok;
  std::vector<std::vector<uint64_t>> cpus;  // cpu, busy, total
};

std::vector<std::vector<uint64_t>> Flat(const std::vector<CpuTime>& cpus) {
  std::vector<std::vector<uint64_t>> out;
  out.reserve(cpus.size());
  for (const CpuTime& c : cpus)
    out.push_back({c.cpu, c.busy, c.total});
  return out;
}

TEST(CpuTimes, ParseEachCpuLine) {
  const std::vector<CpuCase> cases = {
      {"two CPUs beside the sum, idle and I/O wait not busy",
       "cpu  30 0 10 100 20 0 0 0 0 0\ncpu0 10 0 5 50 10 0 0 0 0 0\ncpu1 20 0 5 50 10 1 2 3 0 0\n"
       "intr 1 2 3\nctxt 9\n",
       true,
       {{0, 15, 75}, {1, 31, 91}}},
      {"an offline CPU has no line", "cpu0 1 0 0 1\ncpu2 2 0 0 2\n", true, {{0, 1, 2}, {2, 2, 4}}},
      {"a kernel with four fields", "cpu0 1 2 3 4", true, {{0, 6, 10}}},
      {"guest time is in user time already", "cpu0 10 0 0 0 0 0 0 0 7 3\n", true, {{0, 10, 10}}},
      {"too few fields", "cpu0 1 2 3\n", false, {}},
      {"a word for a number", "cpu0 1 2 x 4\n", false, {}},
      {"a number past 64 bits", "cpu0 99999999999999999999 0 0 0\n", false, {}},
      {"no CPU line", "cpu  1 2 3 4\nintr 5\n", false, {}},
      {"nothing", "", false, {}},
  };
  for (const CpuCase& c : cases) {
    std::vector<CpuTime> cpus = {{9, 9, 9}};
    EXPECT_EQ(kelp_webd::ParseCpuTimes(c.text, cpus), c.ok) << c.name;
    // A failed parse leaves the last reading as it was.
    const std::vector<std::vector<uint64_t>> want =
        c.ok ? c.cpus : std::vector<std::vector<uint64_t>>{{9, 9, 9}};
    EXPECT_EQ(Flat(cpus), want) << c.name;
  }
}

TEST(CpuTimes, BusySharesBetweenTwoReadings) {
  struct Case {
    const char* name;
    std::vector<CpuTime> before;
    std::vector<CpuTime> now;
    std::vector<uint32_t> tenths;
  };
  const std::vector<Case> cases = {
      {"a quarter and all of the time",
       {{0, 100, 400}, {1, 0, 400}},
       {{0, 125, 500}, {1, 100, 500}},
       {250, 1000}},
      {"rounded to the nearest tenth", {{0, 0, 0}}, {{0, 1, 3}}, {333}},
      {"two thirds rounds up", {{0, 0, 0}}, {{0, 2, 3}}, {667}},
      {"a CPU new since the last reading counts from boot",
       {{0, 0, 100}},
       {{0, 0, 200}, {1, 50, 100}},
       {0, 500}},
      {"matched by number, not by place",
       {{3, 10, 100}, {0, 0, 100}},
       {{0, 50, 200}, {3, 10, 200}},
       {500, 0}},
      {"counters that went back count from boot", {{0, 500, 1000}}, {{0, 10, 100}}, {100}},
      {"busy that stepped back is none", {{0, 50, 100}}, {{0, 40, 200}}, {0}},
      {"no ticks between the readings", {{0, 5, 10}}, {{0, 5, 10}}, {0}},
      {"the first reading", {}, {{0, 30, 120}}, {250}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kelp_webd::BusyTenths(c.before, c.now), c.tenths) << c.name;
}

TEST(CpuTimes, AMeterReadSoonAgainGivesTheSameShares) {
  kelp_webd::CpuMeter meter;
  EXPECT_EQ(meter.Step({{0, 50, 100}, {1, 0, 100}}), (std::vector<uint32_t>{500, 0}));
  // Two CPUs: a second later is 200 ticks, 99 is less than half of that.
  EXPECT_EQ(meter.Step({{0, 149, 199}, {1, 0, 100}}), (std::vector<uint32_t>{500, 0}));
  EXPECT_EQ(meter.Step({{0, 150, 200}, {1, 100, 200}}), (std::vector<uint32_t>{1000, 1000}));
  // A CPU brought online is a new reading, however soon.
  EXPECT_EQ(meter.Step({{0, 150, 201}, {1, 100, 201}, {2, 1, 2}}),
            (std::vector<uint32_t>{0, 0, 500}));
}

TEST(MemoryInfo, ParseTheFieldsFreeReads) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::vector<uint64_t> want;  // total, available, swap total, swap free
  };
  const std::string swap = "SwapTotal:       2000 kB\nSwapFree:        1500 kB\n";
  const std::vector<Case> cases = {
      {"a kernel with MemAvailable",
       "MemTotal:       16000 kB\nMemFree:         1000 kB\nMemAvailable:    9000 kB\nBuffers: 10 "
       "kB\n" +
           swap,
       true,
       {16000, 9000, 2000, 1500}},
      {"without it: free, buffers and cache",
       "MemTotal: 100 kB\nMemFree: 10 kB\nBuffers: 5 kB\nCached: 20 kB\n" + swap,
       true,
       {100, 35, 2000, 1500}},
      {"no swap",
       "MemTotal: 100 kB\nMemFree: 10 kB\nMemAvailable: 50 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB",
       true,
       {100, 50, 0, 0}},
      {"more available than there is reads as all",
       "MemTotal: 100 kB\nMemFree: 10 kB\nMemAvailable: 150 kB\n" + swap,
       true,
       {100, 100, 2000, 1500}},
      {"a longer name that begins like a field is not that field",
       "MemTotal: 1 kB\nMemFree: 1 kB\nSwapTotalX: 5 kB\n" + swap,
       true,
       {1, 1, 2000, 1500}},
      {"no swap fields", "MemTotal: 100 kB\nMemFree: 10 kB\n", false, {}},
      {"a word for a number", "MemTotal: many kB\nMemFree: 10 kB\n" + swap, false, {}},
      {"nothing", "", false, {}},
  };
  for (const Case& c : cases) {
    kelp_webd::MemoryInfo m;
    m.totalKiB = 7;
    EXPECT_EQ(kelp_webd::ParseMemoryInfo(c.text, m), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ((std::vector<uint64_t>{m.totalKiB, m.availableKiB, m.swapTotalKiB, m.swapFreeKiB}),
                c.want)
          << c.name;
    } else {
      EXPECT_EQ(m.totalKiB, 7U) << c.name;
    }
  }
}

TEST(LoadAverage, ParseTheThreeAverages) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::vector<uint64_t> hundredths;
  };
  const std::vector<Case> cases = {
      {"as the kernel writes it", "0.52 0.58 0.59 1/1234 5678\n", true, {52, 58, 59}},
      {"a busy machine", "123.45 64.05 7.00 200/30000 99999\n", true, {12345, 6405, 700}},
      {"the three alone", "1.00 2.00 3.00", true, {100, 200, 300}},
      {"one decimal", "0.5 0.58 0.59 1/2 3\n", false, {}},
      {"three decimals", "0.521 0.58 0.59 1/2 3\n", false, {}},
      {"two averages", "0.52 0.58\n", false, {}},
      {"a sign", "-0.52 0.58 0.59\n", false, {}},
      {"nothing", "", false, {}},
  };
  for (const Case& c : cases) {
    kelp_webd::LoadAverage load;
    load.hundredths[0] = 7;
    EXPECT_EQ(kelp_webd::ParseLoadAverage(c.text, load), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ((std::vector<uint64_t>{load.hundredths[0], load.hundredths[1], load.hundredths[2]}),
                c.hundredths)
          << c.name;
    } else {
      EXPECT_EQ(load.hundredths[0], 7U) << c.name;
    }
  }
}

TEST(MachineReadersLive, ReadThisMachinesFiles) {
  std::vector<CpuTime> cpus;
  ASSERT_TRUE(kelp_webd::ReadCpuTimes(cpus));
  EXPECT_EQ(static_cast<long>(cpus.size()), sysconf(_SC_NPROCESSORS_ONLN));
  for (const CpuTime& cpu : cpus)
    EXPECT_LE(cpu.busy, cpu.total);

  kelp_webd::MemoryInfo memory;
  ASSERT_TRUE(kelp_webd::ReadMemoryInfo(memory));
  struct sysinfo info {};
  ASSERT_EQ(sysinfo(&info), 0);
  EXPECT_EQ(memory.totalKiB, static_cast<uint64_t>(info.totalram) * info.mem_unit / 1024);
  EXPECT_GT(memory.availableKiB, 0U);
  EXPECT_LE(memory.availableKiB, memory.totalKiB);
  EXPECT_LE(memory.swapFreeKiB, memory.swapTotalKiB);

  kelp_webd::LoadAverage load;
  EXPECT_TRUE(kelp_webd::ReadLoadAverage(load));
}

}  // namespace
