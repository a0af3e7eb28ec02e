// CPU share, memory units and the order of the list.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "report/process_report.h"
#include "tests/support/case_name.h"

namespace {

using process_lib::TaskInfo;
using process_lib::TickMap;
using process_report::compareTaskUsage;
using process_report::computeTaskUsage;
using process_report::TaskInfoList;

// The machine's CPU ticks at the two samples.
struct Totals {
  uint64_t first;
  uint64_t second;
};

// The task's ticks at the two samples.
struct Ticks {
  std::optional<int32_t> first;  // none: the task has no first sample
  uint32_t second;
};

// The task's resident and shared memory, from statm.
struct Pages {
  int32_t resident;
  int32_t shared;
};

// What computeTaskUsage must set.
struct Usage {
  // Thousandths of the machine's ticks between the samples: 40 of 400 ticks give 100. A result
  // above 1000 becomes 0.
  int32_t cpu;
  // In KiB at 4 KiB a page, so 250 pages give 1000.
  int32_t mem;
  int32_t memShared;
};

struct UsageCase {
  const char* name;
  Totals totals;
  Ticks ticks;
  Pages pages;
  Usage expected;
};

// Rows print as their name, not as their bytes.
void PrintTo(const UsageCase& c, std::ostream* out) {
  *out << c.name;
}

// The key that ties the listed task to its first count in the tick map; kPid + 1 serves as an
// entry without a listed task.
constexpr int32_t kPid = 812;

// The expected share is the task's tick difference times 1000 over the window, truncated: 1 * 1000
// / 400 gives 2. The window is the difference of the totals, or 100 when the total did not rise.
// The task's difference is taken modulo 2^32, so going from -16 to 16 counts 32 ticks, and 32 *
// 1000 / 400 gives 80. At a window of 1, 3000000 * 1000 does not fit an int32_t, so the cap must
// apply before the result is narrowed.
const UsageCase kUsageCases[] = {
    {"Delta400", {200, 600}, {50, 90}, {0, 0}, {100, 0, 0}},
    {"EqualTotalsUseDelta100", {500, 500}, {7, 10}, {0, 0}, {30, 0, 0}},
    {"FallingTotalUsesDelta100", {600, 500}, {7, 10}, {0, 0}, {30, 0, 0}},
    {"DivisionTruncates", {200, 600}, {50, 51}, {0, 0}, {2, 0, 0}},
    {"ExactlyTheCapStays", {0, 100}, {0, 100}, {0, 0}, {1000, 0, 0}},
    {"AboveTheCapIsZero", {0, 100}, {0, 101}, {0, 0}, {0, 0, 0}},
    {"NoFirstSampleCountsFromZero", {200, 600}, {std::nullopt, 12}, {0, 0}, {30, 0, 0}},
    {"NoFirstSampleAboveTheCapIsZero", {200, 600}, {std::nullopt, 1000}, {0, 0}, {0, 0, 0}},
    // 4294968 ticks times 1000 no longer wraps to 704 and a false share of 1.
    {"LargeDifferenceDoesNotWrapToSmallShare", {200, 600}, {0, 4294968}, {0, 0}, {0, 0, 0}},
    {"LargeDifferenceOverLargeWindow", {0, 5000000}, {0, 4294968}, {0, 0}, {858, 0, 0}},
    // A count that went down is huge as unsigned, hence above the cap.
    {"CountWentDown", {200, 600}, {10, 5}, {0, 0}, {0, 0, 0}},
    {"CountWentDownAtDeltaOneIsNotNegative", {600, 601}, {10, 5}, {0, 0}, {0, 0, 0}},
    {"AboveTheCapAtDeltaOneIsZero", {600, 601}, {0, 3000000}, {0, 0}, {0, 0, 0}},
    {"TickCountersWrappedPast32Bits", {200, 600}, {-16, 16}, {0, 0}, {80, 0, 0}},
    {"MemoryInKiBFromFourKiBPages", {200, 600}, {0, 0}, {250, 30}, {0, 1000, 120}},
    {"MemoryWrapsModulo32Bits", {200, 600}, {0, 0}, {1 << 29, 0}, {0, INT32_MIN, 0}},
};

class UsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, ComputesShareAndMemory) {
  const UsageCase& c = GetParam();
  TaskInfo task;
  task.pid = kPid;
  task.ticks = c.ticks.second;
  task.residentPages = c.pages.resident;
  task.sharedPages = c.pages.shared;
  TaskInfoList list{task};
  TickMap map;
  // Without a first sample the map stays empty, so that the lookup inside computeTaskUsage has to
  // cope with the missing id.
  if (c.ticks.first) map[kPid] = *c.ticks.first;

  computeTaskUsage(list, map, c.totals.first, c.totals.second);

  // front() of an empty list is undefined, so a wrong size must end the test here.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front().cpu, c.expected.cpu);
  EXPECT_EQ(list.front().mem, c.expected.mem);
  EXPECT_EQ(list.front().memShared, c.expected.memShared);
  // The lookup enters a missing id with 0 and changes no existing entry.
  ASSERT_EQ(map.count(kPid), 1u);
  // operator[] would itself insert a missing id with 0, so this check means something only after
  // the count above.
  EXPECT_EQ(map[kPid], c.ticks.first.value_or(0));
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UsageTest, testing::ValuesIn(kUsageCases), CaseName());

TEST(UsageTest, LeavesOtherFieldsAlone) {
  TaskInfo task;
  task.pid = kPid;
  task.command = "worker";
  task.status = 'S';
  task.ticks = 90;
  task.vsize = 4096;
  TaskInfoList list{task};
  // The second entry has no task in the list; it must survive the call with its value.
  TickMap map{{kPid, 50}, {kPid + 1, 3}};
  computeTaskUsage(list, map, 200, 600);
  const TaskInfo& out = list.front();
  EXPECT_EQ(out.pid, kPid);
  EXPECT_EQ(out.command, "worker");
  EXPECT_EQ(out.status, 'S');
  EXPECT_EQ(out.ticks, 90u);
  EXPECT_EQ(out.vsize, 4096u);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map[kPid + 1], 3);
}

TaskInfo usage(int32_t pid, int32_t cpu, int32_t mem, int32_t memShared = 0) {
  TaskInfo task;
  task.pid = pid;
  task.cpu = cpu;
  task.mem = mem;
  task.memShared = memShared;
  return task;
}

// Sorts its own copy, so the caller's list keeps its order. The list's sort is stable, which is
// what keeps equal tasks in collection order.
std::vector<int32_t> sortedPids(TaskInfoList list) {
  list.sort(compareTaskUsage);
  std::vector<int32_t> pids;
  for (const TaskInfo& task : list)
    pids.push_back(task.pid);
  return pids;
}

// Shared memory falls from 999 to 960 as the pid rises, so putting less shared memory first would
// reverse the list.
TEST(OrderTest, TiesKeepCollectionOrderWhateverTheSharedMemory) {
  TaskInfoList list;
  for (int32_t pid = 1; pid <= 40; ++pid)
    list.push_back(usage(pid, 10, 100, 1000 - pid));
  std::vector<int32_t> expected;
  for (int32_t pid = 1; pid <= 40; ++pid)
    expected.push_back(pid);
  EXPECT_EQ(sortedPids(list), expected);
}

// Read as unsigned, -5000 would be huge and come first. Its 900 of memory does not lift it either,
// since memory decides only between equal shares.
TEST(OrderTest, NegativeShareSortsAfterZero) {
  TaskInfoList list{usage(1, -5000, 900), usage(2, 0, 0), usage(3, 1, 0)};
  EXPECT_EQ(sortedPids(list), (std::vector<int32_t>{3, 2, 1}));
}

TEST(OrderTest, ComparesCpuThenMemoryOnly) {
  EXPECT_TRUE(compareTaskUsage(usage(1, 2, 0), usage(2, 1, 900)));
  EXPECT_FALSE(compareTaskUsage(usage(1, 1, 900), usage(2, 2, 0)));
  EXPECT_TRUE(compareTaskUsage(usage(1, 1, 901), usage(2, 1, 900)));
  // False in both directions makes the two tasks equivalent, although their shared memory differs.
  EXPECT_FALSE(compareTaskUsage(usage(1, 1, 900), usage(2, 1, 900, 5)));
  EXPECT_FALSE(compareTaskUsage(usage(2, 1, 900, 5), usage(1, 1, 900)));
}

}  // namespace
