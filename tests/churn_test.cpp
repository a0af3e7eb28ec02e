// GetProcess on the real /proc while a child keeps starting and ending
// short-lived threads and processes, so that tasks vanish between being
// listed and being read, at each step of both passes. Such a task is left
// out without a message; nothing else changes: the tasks that stay are all
// listed, every list is well-formed, and no descriptor is left open. Several
// callers at once while tasks come and go: concurrency_test.cpp.
#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "report/process_report.h"
#include "tests/support/churn_child.h"
#include "tests/support/fixture.h"
#include "tests/support/live_child.h"
#include "tests/support/process_list.h"
#include "tests/support/run_name.h"
#include "tests/support/standins.h"

namespace {

using standins::ProcPath;

// A shortened wait keeps each call short, so that many calls fit in a few
// seconds; the churn goes on just as fast whatever the wait.
constexpr std::chrono::milliseconds kWait{100};

std::string describeTallies() {
  std::ostringstream text;
  const std::pair<const char*, ProcPath> kinds[] = {
      {"task directories", ProcPath::kTaskDir},
      {"stat", ProcPath::kStat},
      {"statm", ProcPath::kStatm},
      {"exe", ProcPath::kExe},
      {"cmdline", ProcPath::kCmdline},
  };
  for (const auto& kind : kinds) {
    const standins::CallTally tally = standins::procCalls(kind.second);
    text << kind.first << ": " << tally.calls << " calls, " << tally.failed << " failed, "
         << tally.missing << " of them missing";
    if (tally.otherError != 0) text << ", errno " << tally.otherError << " for others";
    text << "; ";
  }
  return text.str();
}

TEST(GetProcessChurnLive, TasksThatVanishAtEveryStepAreLeftOutSilently) {
  // Enough calls for tasks to vanish at every step; fewer when they did.
  // The time limit only bounds the effort on a slow machine.
  constexpr int kMinCalls = 5;
  constexpr int kMaxCalls = 30;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  LiveChild stable({"--threads", "3", "--name", runName("stable")});
  ASSERT_TRUE(stable.ready()) << stable.error();
  ChurnChild churner;
  ASSERT_TRUE(churner.ready()) << churner.error();
  const standins::ScopedRealSleep shortWait(kWait);
  // The gap between the reads of a task's stat and statm is the narrowest
  // one. The opening of a short-lived thread's statm waits longer than such
  // a thread lives (2 ms at most), so that every call that finds one alive
  // at its stat sees it end inside that gap. The waits add up over a pass
  // and widen the other gaps too: between the listing of a task directory
  // and the opening of the stat files of its later threads. A process often
  // ends between the listing of /proc and the opening of its task directory
  // without help.
  const standins::ScopedProcCallDelay widenedGap(ProcPath::kStatm, churnedName(),
                                                 std::chrono::milliseconds(3));

  standins::clearMessages();
  standins::resetProcCalls();
  const int descriptors = openFdCount();
  ASSERT_GT(descriptors, 0);
  const auto vanishedEverywhere = [] {
    const ProcPath steps[] = {ProcPath::kTaskDir, ProcPath::kStat, ProcPath::kStatm};
    return std::all_of(std::begin(steps), std::end(steps),
                       [](ProcPath kind) { return standins::procCalls(kind).missing > 0; });
  };
  int calls = 0;
  while (calls < kMinCalls || (calls < kMaxCalls && !vanishedEverywhere() &&
                               std::chrono::steady_clock::now() < giveUp)) {
    Json::Value value;
    GetProcess(value);
    const std::string context = "call " + std::to_string(calls++);
    const ListedTasks listed = checkProcessList(value, context);
    // The churner's own threads are not checked: while threads of a
    // process come and go, the kernel's listing of its task directory may
    // pass over one that stays.
    expectListsEveryThread(listed, stable, runName("stable"), context);
  }
  EXPECT_EQ(openFdCount(), descriptors);
  EXPECT_EQ(standins::messages(), std::vector<std::string>{});
  const std::string tallies = describeTallies();
  // The churn really ran, and its tasks were lost at each step.
  const Churned churned = stopChurning(churner);
  EXPECT_GT(churned.threads, 0);
  EXPECT_GT(churned.processes, 0);
  EXPECT_EQ(churned.failed, 0);
  EXPECT_TRUE(vanishedEverywhere()) << "after " << calls << " calls: " << tallies;
  RecordProperty("calls", calls);
  RecordProperty("tallies", tallies);
  RecordProperty("churned", std::to_string(churned.threads) + " threads, " +
                                std::to_string(churned.processes) + " processes");
}

}  // namespace
