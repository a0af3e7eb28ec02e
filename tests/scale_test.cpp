// GetProcess with thousands of tasks: on fake /proc trees of 1000 and 5000
// tasks the calls on /proc grow by the same fixed number per task and per
// process, so that no step rereads what it has read already.
#include <gtest/gtest.h>
#include <json/value.h>

#include <map>
#include <string>
#include <vector>

#include "report/process_report.h"
#include "tests/support/case_name.h"
#include "tests/support/fixture.h"
#include "tests/support/process_list.h"
#include "tests/support/standins.h"

namespace {

using namespace std::string_literals;
using standins::ProcPath;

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
  const Json::Value value = listWithoutLeaks();

  const ListedTasks listed = checkProcessList(value, row.name);
  // One element per task: the tree's ids are all different.
  EXPECT_EQ(value["process"].size(), static_cast<Json::ArrayIndex>(tasks));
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
