// GetProcess with thousands of tasks: a live child with 5000 threads is
// listed thread by thread, each exactly once; and on fake /proc trees of
// 1000 and 5000 tasks the calls on /proc grow by the same fixed number per
// task and per process, so that no step rereads what it has read already.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "report/process_report.h"
#include "tests/support/case_name.h"
#include "tests/support/fixture.h"
#include "tests/support/live_child.h"
#include "tests/support/process_list.h"
#include "tests/support/standins.h"

namespace {

using namespace std::string_literals;
using standins::ProcPath;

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
  std::string load1, load5, load15, running;
  loadavg >> load1 >> load5 >> load15 >> running;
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

// One call on whatever /proc is in place; it must leave no descriptor open.
Json::Value listOnce() {
  const int descriptors = openFdCount();
  EXPECT_GT(descriptors, 0);
  Json::Value value;
  GetProcess(value);
  EXPECT_EQ(openFdCount(), descriptors) << "a stream or directory was left open";
  return value;
}

TEST(GetProcessScaleLive, ListsEachOfFiveThousandThreadsExactlyOnce) {
  constexpr long kThreads = 5000;
  const std::string noRoom = roomForThreads(kThreads);
  ASSERT_EQ(noRoom, "") << "this machine cannot run " << kThreads << " more threads";
  LiveChild child(
      {"--threads", std::to_string(kThreads), "--stack-kib", "64", "--name", "kelp-scale"});
  ASSERT_TRUE(child.ready()) << child.error();
  ASSERT_EQ(child.tids().size(), static_cast<size_t>(kThreads));
  // The length of the window does not matter here.
  const standins::ScopedRealSleep shortWait(std::chrono::milliseconds(100));

  standins::clearMessages();
  const Json::Value value = listOnce();
  EXPECT_EQ(standins::messages(), std::vector<std::string>{});

  const ListedTasks listed = checkProcessList(value, "5000 threads");
  expectListsEveryThread(listed, child, "kelp-scale", "5000 threads");
  // Only the child's threads carry its thread name: none is listed twice
  // (checkProcessList) and none comes from elsewhere.
  const std::set<int32_t> tids(child.tids().begin(), child.tids().end());
  long named = 0;
  for (const auto& task : listed) {
    if (task.second.command != "kelp-scale") continue;
    ++named;
    EXPECT_EQ(tids.count(task.first), 1u) << "task " << task.first << " is not the child's";
  }
  EXPECT_EQ(named, kThreads - 1);
}

// ---------------------------------------------------------------------------
// The calls on /proc of one call of GetProcess, on fake trees.

struct ScaleRow {
  std::string name;
  int32_t processes;
  int32_t threadsPerProcess;
};
void PrintTo(const ScaleRow& row, std::ostream* out) {
  *out << row.name;
}

class GetProcessScale : public ::testing::TestWithParam<ScaleRow> {};

// One in ten tasks has a name of 15 bytes, so that its exe link is read; one
// in twenty of all is a kelpscgi worker, whose command line is read too.
TEST_P(GetProcessScale, ReadsEachTaskOnceWithAFixedNumberOfCallsPerTaskAndProcess) {
  const ScaleRow& row = GetParam();
  const long tasks = static_cast<long>(row.processes) * row.threadsPerProcess;
  Fixture fx;
  fx.cpu("cpu  100 0 50 50 0 0 0 0\n");
  fx.between([&fx] { fx.cpu("cpu  300 0 150 150 0 0 0 0\n"); });
  std::map<int32_t, std::string> commands;  // tid -> the name it must be listed with
  long exeLinks = 0;
  long commandLines = 0;
  int32_t tid = 1000;
  for (int32_t process = 0; process < row.processes; ++process) {
    const int32_t pid = tid;
    for (int32_t thread = 0; thread < row.threadsPerProcess; ++thread, ++tid) {
      const long index = tid - 1000;
      TaskFiles& files = fx.task(tid, pid).statm("1000 250 30 1 0 50 0\n");
      if (index % 10 == 0) {
        files.stat(statLine(tid, "fifteen-bytes-x", 'S', 10, 5));
        ++exeLinks;
        if (index % 20 == 0) {
          files.exe("/usr/bin/kelpscgi")
              .cmdline("/srv/app/worker-" + std::to_string(tid) + "\0-x\0"s);
          commands[tid] = "worker-" + std::to_string(tid);
          ++commandLines;
        } else {
          files.exe("/opt/tool/bin/daemon-" + std::to_string(tid));
          commands[tid] = "daemon-" + std::to_string(tid);
        }
      } else {
        files.stat(statLine(tid, "task-" + std::to_string(tid), 'S', 10, 5));
        commands[tid] = "task-" + std::to_string(tid);
      }
    }
  }
  standins::resetProcCalls();
  standins::clearMessages();
  const Json::Value value = listOnce();

  const ListedTasks listed = checkProcessList(value, row.name);
  EXPECT_EQ(listed.size(), static_cast<size_t>(tasks));
  std::map<int32_t, std::string> listedCommands;
  for (const auto& task : listed)
    listedCommands[task.first] = task.second.command;
  EXPECT_EQ(listedCommands, commands);
  EXPECT_EQ(standins::messages(), std::vector<std::string>{});

  // Each of the two passes opens /proc and each task directory once and
  // each task's stat once; the second pass adds statm, and exe and cmdline
  // where the name asks for them; /proc/stat is read once per sample.
  const std::pair<ProcPath, long> expected[] = {
      {ProcPath::kRoot, 2},
      {ProcPath::kCpuTotals, 2},
      {ProcPath::kTaskDir, 2L * row.processes},
      {ProcPath::kStat, 2 * tasks},
      {ProcPath::kStatm, tasks},
      {ProcPath::kExe, exeLinks},
      {ProcPath::kCmdline, commandLines},
      {ProcPath::kOther, 0},
  };
  for (const auto& kind : expected) {
    const standins::CallTally tally = standins::procCalls(kind.first);
    EXPECT_EQ(tally.calls, kind.second) << "kind " << static_cast<int>(kind.first);
    EXPECT_EQ(tally.failed, 0) << "kind " << static_cast<int>(kind.first);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, GetProcessScale,
                         ::testing::Values(ScaleRow{"OneProcessOf1000Threads", 1, 1000},
                                           ScaleRow{"OneProcessOf5000Threads", 1, 5000},
                                           ScaleRow{"ThousandProcesses", 1000, 1},
                                           ScaleRow{"FiveThousandProcesses", 5000, 1},
                                           ScaleRow{"ThousandProcessesOfFiveThreads", 1000, 5}),
                         CaseName());

}  // namespace
