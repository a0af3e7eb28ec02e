// GetProcess with thousands of tasks on the real /proc: a live child with
// 5000 threads is listed thread by thread, each exactly once.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/live_child.h"
#include "tests/support/process_list.h"
#include "tests/support/run_name.h"
#include "tests/support/standins.h"

namespace {

long readNumber(const char* path) {
  std::ifstream in(path);
  long value = -1;
  in >> value;
  return value;
}

// Why `threads` more threads cannot be started here; empty when they can.
std::string roomForThreads(long threads) {
  // The fourth field of loadavg is "running/all" tasks of the machine.
  std::ifstream loadavg("/proc/loadavg");
  std::string running;
  for (int field = 0; field < 4; ++field)
    loadavg >> running;
  const long existing = std::stol(running.substr(running.find('/') + 1));
  const long threadsMax = readNumber("/proc/sys/kernel/threads-max");
  const long pidMax = readNumber("/proc/sys/kernel/pid_max");
  const long needed = existing + threads + 1000;  // room for the rest of the tests
  if (threadsMax < needed) return "threads-max is " + std::to_string(threadsMax);
  if (pidMax < needed) return "pid_max is " + std::to_string(pidMax);
  rlimit tasks{};
  if (geteuid() != 0 && getrlimit(RLIMIT_NPROC, &tasks) == 0 && tasks.rlim_cur != RLIM_INFINITY &&
      tasks.rlim_cur < static_cast<rlim_t>(needed)) {
    return "ulimit -u is " + std::to_string(tasks.rlim_cur);
  }
  return "";
}

TEST(GetProcessScaleLive, ListsEachOfFiveThousandThreadsExactlyOnce) {
  constexpr long kThreads = 5000;
  const std::string noRoom = roomForThreads(kThreads);
  ASSERT_EQ(noRoom, "") << "this machine cannot run " << kThreads << " more threads";
  LiveChild child(
      {"--threads", std::to_string(kThreads), "--stack-kib", "64", "--name", runName("scale")});
  ASSERT_TRUE(child.ready()) << child.error();
  ASSERT_EQ(child.tids().size(), static_cast<size_t>(kThreads));
  // The length of the window does not matter here.
  const standins::ScopedRealSleep shortWait(std::chrono::milliseconds(100));

  standins::clearMessages();
  const Json::Value value = listWithoutLeaks();
  EXPECT_EQ(standins::messages(), std::vector<std::string>{});

  const ListedTasks listed = checkProcessList(value, "5000 threads");
  expectListsEveryThread(listed, child, runName("scale"), "5000 threads");
  // Only the child's threads carry its thread name: each is listed once
  // (expectListsEveryThread) and none comes from elsewhere.
  const std::set<int32_t> tids(child.tids().begin(), child.tids().end());
  long named = 0;
  for (const auto& task : listed) {
    if (task.second.command != runName("scale")) continue;
    ++named;
    EXPECT_EQ(tids.count(task.first), 1u) << "task " << task.first << " is not the child's";
  }
  EXPECT_EQ(named, kThreads - 1);
}

}  // namespace
