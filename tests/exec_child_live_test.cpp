// The readers on the real /proc, against exec'd child processes whose main
// thread's name and thread count they check: under qemu-user the first is
// the emulator's and the second has the emulator's thread added, so these
// tests hold natively only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "process_lib/process_lib.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/support/live_child.h"
#include "tests/support/standins.h"

using process_lib::forEachNumericEntry;
using process_lib::getProcessTickMap;
using process_lib::getTaskInfo;
using process_lib::TaskInfo;
using process_lib::TickMap;

namespace {

namespace fs = std::filesystem;

// The child's executable name, which is also its main thread's comm: 15
// bytes, so its name always comes from the exe link.
constexpr char kChildName[] = "kelp_test_child";

void collect(int32_t id, std::vector<int32_t>& ids) {
  ids.push_back(id);
}

std::vector<int32_t> sortedTids(const LiveChild& child) {
  std::vector<int32_t> tids(child.tids().begin(), child.tids().end());
  std::sort(tids.begin(), tids.end());
  return tids;
}

TEST(ProcessLibLive, EveryThreadOfAChildHasATickEntry) {
  LiveChild child({"--threads", "3"});
  ASSERT_TRUE(child.ready()) << child.error();
  ASSERT_EQ(child.tids().size(), 3u);
  EXPECT_EQ(child.tids().front(), child.pid());

  std::vector<int32_t> listed;
  EXPECT_TRUE(forEachNumericEntry(("/proc/" + std::to_string(child.pid()) + "/task").c_str(),
                                  collect, listed));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, sortedTids(child));

  TickMap map;
  ASSERT_TRUE(getProcessTickMap(map));
  for (pid_t tid : child.tids())
    EXPECT_EQ(map.count(tid), 1u) << "thread " << tid;
  // The main thread's key is the process id.
  EXPECT_EQ(map.count(child.pid()), 1u);
  // An idle child started just now has used next to no CPU time.
  for (pid_t tid : child.tids()) {
    EXPECT_LT(map[tid], 100) << "thread " << tid;
  }
}

struct NameRow {
  std::string name;
  std::string threadName;
  std::string command;
};
void PrintTo(const NameRow& row, std::ostream* out) {
  *out << row.name;
}

class LiveThreadName : public ::testing::TestWithParam<NameRow> {};

TEST_P(LiveThreadName, ComesFromStatOrTheExeLink) {
  const NameRow& row = GetParam();
  LiveChild child({"--threads", "2", "--name", row.threadName});
  ASSERT_TRUE(child.ready()) << child.error();
  ASSERT_EQ(child.tids().size(), 2u);

  TaskInfo worker;
  worker.pid = child.tids()[1];
  ASSERT_TRUE(getTaskInfo(worker));
  EXPECT_EQ(worker.command, row.command);
  EXPECT_EQ(worker.status, 'S');
  EXPECT_GT(worker.residentPages, 0);
  EXPECT_GT(worker.vsize, 0u);

  TaskInfo mainThread;
  mainThread.pid = child.pid();
  ASSERT_TRUE(getTaskInfo(mainThread));
  EXPECT_EQ(mainThread.command, kChildName);
  // Threads share the process's memory.
  EXPECT_EQ(mainThread.vsize, worker.vsize);
}

INSTANTIATE_TEST_SUITE_P(ProcessLibLive, LiveThreadName,
                         ::testing::Values(NameRow{"FourteenBytes", "fourteen-bytes",
                                                   "fourteen-bytes"},
                                           NameRow{"FifteenBytes", "fifteen-bytes-x", kChildName},
                                           // The kernel keeps 15 bytes of it.
                                           NameRow{"Longer", "a-name-of-twenty-bytes", kChildName}),
                         CaseName());

// A copy of kelp_test_child under a name of its own, in a fresh temporary
// folder that goes with the object.
class ExecutableCopy {
 public:
  explicit ExecutableCopy(const std::string& name) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelp-exe-copy-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    path_ = folder_ + "/" + name;
    std::error_code error;
    if (!fs::copy_file(testChildPath(), path_, error)) path_.clear();
  }
  ~ExecutableCopy() {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  ExecutableCopy(const ExecutableCopy&) = delete;
  ExecutableCopy& operator=(const ExecutableCopy&) = delete;

  // Empty when the copy could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

// The target of a task's exe link, read with the real readlink.
std::string exeTarget(pid_t tid) {
  const std::string link = "/proc/" + std::to_string(tid) + "/exe";
  char target[4096];
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  return length <= 0 ? "" : std::string(target, static_cast<size_t>(length));
}

// A program whose executable was deleted while it runs, as an upgrade in
// place leaves the programs it replaced.
struct DeletedRow {
  std::string name;
  std::string file;     // the executable's name
  std::string argv0;    // its command line's first word; empty: its path
  bool worker;          // the task read: a named thread, or the main thread
  std::string command;  // what the task must be named
};
void PrintTo(const DeletedRow& row, std::ostream* out) {
  *out << row.name;
}

class DeletedExecutable : public ::testing::TestWithParam<DeletedRow> {};

TEST_P(DeletedExecutable, IsNamedWithoutTheKernelsMarker) {
  const DeletedRow& row = GetParam();
  const ExecutableCopy copy(row.file);
  ASSERT_FALSE(copy.path().empty()) << "cannot copy " << testChildPath();
  // The thread's own name is cut at 15 bytes, so its name comes from exe.
  const std::vector<std::string> arguments{"--threads", "2", "--name", "kelp-upgraded-worker"};
  ChildProcess child(copy.path(), row.argv0.empty() ? copy.path() : row.argv0, arguments);
  ASSERT_TRUE(child.ready()) << child.error();
  ASSERT_EQ(unlink(copy.path().c_str()), 0);
  const pid_t task = row.worker ? child.tids()[1] : child.pid();
  ASSERT_EQ(exeTarget(task), copy.path() + " (deleted)");

  standins::clearMessages();
  TaskInfo info;
  info.pid = task;
  ASSERT_TRUE(getTaskInfo(info));
  EXPECT_EQ(info.command, row.command);
  EXPECT_TRUE(standins::messages().empty());
}

INSTANTIATE_TEST_SUITE_P(ProcessLibLive, DeletedExecutable,
                         ::testing::Values(DeletedRow{"LongName", "kelp-upgraded-daemon", "", false,
                                                      "kelp-upgraded-daemon"},
                                           DeletedRow{"KelpscgiWorker", "kelpscgi",
                                                      "/srv/app/kelp-worker-a", true,
                                                      "kelp-worker-a"}),
                         CaseName());

}  // namespace
