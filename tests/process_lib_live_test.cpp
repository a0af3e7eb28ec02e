// The readers on the real /proc, against child processes whose memory, load
// and end are known.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "process_lib/process_lib.h"
#include "tests/support/live_child.h"
#include "tests/support/run_name.h"
#include "tests/support/standins.h"

using process_lib::forEachNumericEntry;
using process_lib::getProcessTickMap;
using process_lib::getTaskInfo;
using process_lib::getTotalCpuTick;
using process_lib::TaskInfo;
using process_lib::TickMap;

namespace {

void collect(int32_t id, std::vector<int32_t>& ids) {
  ids.push_back(id);
}

TEST(ProcessLibLive, TouchedMemoryIsResident) {
  constexpr long kTouchedKib = 16384;
  LiveChild child({"--touch-kib", std::to_string(kTouchedKib)});
  ASSERT_TRUE(child.ready()) << child.error();
  TaskInfo info;
  info.pid = child.pid();
  ASSERT_TRUE(getTaskInfo(info));
  const long pageKib = sysconf(_SC_PAGESIZE) / 1024;
  EXPECT_GE(info.residentPages * pageKib, kTouchedKib);
  EXPECT_GE(info.residentPages, info.sharedPages);
  // Unsigned: a 32-bit build's long turns a size of 2 GiB or more negative.
  EXPECT_GE(info.vsize / 1024, static_cast<uint32_t>(kTouchedKib));
}

TEST(ProcessLibLive, ASpinningThreadsTicksGrowBetweenTheSamples) {
  LiveChild child({"--spin", "--name", runName("spin")});
  ASSERT_TRUE(child.ready()) << child.error();
  ASSERT_EQ(child.tids().size(), 2u);
  const pid_t spinner = child.tids().back();

  TickMap first;
  ASSERT_TRUE(getProcessTickMap(first));
  ASSERT_EQ(first.count(spinner), 1u);
  uint64_t firstTotal = 0;
  ASSERT_TRUE(getTotalCpuTick(firstTotal));

  // At 100 ticks per second, a thread that keeps one CPU busy gains a few
  // ticks within a fraction of a second; the deadline only guards a machine
  // too loaded to run it.
  TaskInfo info;
  info.pid = spinner;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(getTaskInfo(info));
  } while (info.ticks < static_cast<uint32_t>(first.at(spinner)) + 5 &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_GE(info.ticks, static_cast<uint32_t>(first.at(spinner)) + 5);
  EXPECT_EQ(info.command, runName("spin"));
  EXPECT_EQ(info.status, 'R');

  uint64_t secondTotal = 0;
  ASSERT_TRUE(getTotalCpuTick(secondTotal));
  // The machine accounted at least the spinner's share of the window.
  EXPECT_GE(secondTotal - firstTotal, info.ticks - static_cast<uint32_t>(first.at(spinner)));
}

TEST(ProcessLibLive, AnExitedChildIsNotReadAndNotLogged) {
  LiveChild child;
  ASSERT_TRUE(child.ready()) << child.error();
  const pid_t pid = child.pid();
  ASSERT_NE(child.finish(), -1);

  standins::clearMessages();
  TaskInfo info;
  info.pid = pid;
  EXPECT_FALSE(getTaskInfo(info));
  std::vector<int32_t> tids;
  EXPECT_TRUE(
      forEachNumericEntry(("/proc/" + std::to_string(pid) + "/task").c_str(), collect, tids));
  EXPECT_TRUE(tids.empty());
  EXPECT_TRUE(standins::messages().empty());
}

}  // namespace
