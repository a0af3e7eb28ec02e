// GetProcess on fake /proc trees: the sampling sequence, each failure path,
// the "process" array and its order.
#include <dirent.h>
#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "report/process_report.h"
#include "tests/support/case_name.h"
#include "tests/support/fixture.h"
#include "tests/support/standins.h"

namespace {

// Totals 200 and 600: a tick delta of 400, so 4 ticks make a share of 10.
constexpr char kFirstCpu[] = "cpu  100 0 50 50 0 0 0 0\n";
constexpr char kSecondCpu[] = "cpu  300 0 150 150 0 0 0 0\n";

std::string statmLine(int32_t resident, int32_t shared) {
  return "1000 " + std::to_string(resident) + " " + std::to_string(shared) + " 1 0 50 0\n";
}

// A fake /proc tree in its first-sample state, with the steps that turn it
// into the second sample when GetProcess sleeps.
class TwoSamples {
 public:
  TwoSamples() {
    fx.cpu(kFirstCpu);
    fx.between([this] {
      for (const auto& step : steps_)
        step();
    });
    then([this] { fx.cpu(kSecondCpu); });
  }

  // A task with `before` ticks at the first sample and `after` at the second.
  void task(int32_t tid, int32_t pid, const std::string& name, char state, unsigned before,
            unsigned after, int32_t resident = 0, int32_t shared = 0) {
    fx.task(tid, pid)
        .stat(statLine(tid, name, state, before, 0))
        .statm(statmLine(resident, shared));
    then([this, tid, name, state, after] {
      fx.task(tid).stat(statLine(tid, name, state, after, 0));
    });
  }

  // Another change between the samples, after those set up before it.
  void then(std::function<void()> step) { steps_.push_back(std::move(step)); }

  Fixture fx;

 private:
  std::vector<std::function<void()>> steps_;
};

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The ids of the tree's numeric entries in the order the directories list
// them: the order in which the process list collects tasks. Read with
// readdir64, as the list reads: a 32-bit readdir fails with EOVERFLOW where
// the offsets are 64-bit hashes, as ext4 gives a 32-bit program under
// qemu-user.
std::vector<int32_t> listingOrder(const Fixture& fx) {
  std::vector<int32_t> order;
  auto numeric = [](const std::string& dir) {
    std::vector<int32_t> ids;
    DIR* d = standins::realOpendir(dir.c_str());
    if (d == nullptr) return ids;
    while (const dirent64* e = readdir64(d))
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') ids.push_back(std::stoi(e->d_name));
    closedir(d);
    return ids;
  };
  for (int32_t pid : numeric(fx.root() + "/proc"))
    for (int32_t tid : numeric(fx.root() + "/proc/" + std::to_string(pid) + "/task"))
      order.push_back(tid);
  return order;
}

std::vector<int32_t> pids(const Json::Value& process) {
  std::vector<int32_t> out;
  for (const Json::Value& element : process)
    out.push_back(element["pid"].asInt());
  return out;
}

class GetProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    standins::clearMessages();
    standins::resetSleepCalls();
  }

  // Runs one call: every path sleeps exactly once, for one second.
  static Json::Value run(Json::Value value = Json::Value()) {
    GetProcess(value);
    EXPECT_EQ(standins::sleepCalls(), 1);
    EXPECT_EQ(standins::lastSleepSeconds(), 1u);
    return value;
  }

  TwoSamples samples;
  Fixture& fx = samples.fx;
};

TEST_F(GetProcessTest, ReportsEveryTaskWithItsSixMembers) {
  samples.task(812, 812, "my (odd) name", 'S', 10, 50, 250, 30);

  const Json::Value value = run();

  ASSERT_TRUE(value.isObject());
  EXPECT_EQ(value.getMemberNames(), std::vector<std::string>{"process"});
  ASSERT_TRUE(value["process"].isArray());
  ASSERT_EQ(value["process"].size(), 1u);
  const Json::Value& task = value["process"][0];
  EXPECT_EQ(task.getMemberNames(),
            (std::vector<std::string>{"command", "cpu", "mem", "mem_shared", "pid", "status"}));
  EXPECT_EQ(task["pid"], 812);
  EXPECT_EQ(task["status"], "R");
  EXPECT_EQ(task["command"], "my (odd) name");
  EXPECT_EQ(task["cpu"], 100);
  EXPECT_EQ(task["mem"], 1000);
  EXPECT_EQ(task["mem_shared"], 120);
  EXPECT_TRUE(standins::messages().empty());
}

TEST_F(GetProcessTest, ThreadsAreListedByTheirOwnIds) {
  samples.task(700, 700, "server", 'S', 0, 0);
  samples.task(701, 700, "worker", 'S', 0, 0);
  samples.task(702, 700, "worker", 'S', 0, 0);
  std::vector<int32_t> listed = pids(run()["process"]);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<int32_t>{700, 701, 702}));
}

// "R" marks a task that used CPU in the window; otherwise its own letter.
TEST_F(GetProcessTest, StatusIsRunningWhenTheTaskUsedCpu) {
  samples.task(10, 10, "sleeper-busy", 'S', 0, 1);  // 1 tick in 400: 2
  samples.task(11, 11, "runner-idle", 'R', 5, 5);
  samples.task(12, 12, "disk-wait", 'D', 5, 5);
  samples.task(13, 13, "went-down", 'S', 9, 3);  // a count that went down: 0
  samples.task(14, 14, "idle-kworker", 'I', 5, 5);
  samples.task(15, 15, "high-byte", '\xE9', 5, 5);  // any byte is kept as the letter
  const Json::Value value = run();
  std::map<int32_t, std::pair<std::string, int>> seen;
  for (const Json::Value& e : value["process"])
    seen[e["pid"].asInt()] = {e["status"].asString(), e["cpu"].asInt()};
  EXPECT_EQ(seen[10], std::make_pair(std::string("R"), 2));
  EXPECT_EQ(seen[11], std::make_pair(std::string("R"), 0));
  EXPECT_EQ(seen[12], std::make_pair(std::string("D"), 0));
  EXPECT_EQ(seen[13], std::make_pair(std::string("S"), 0));
  EXPECT_EQ(seen[14], std::make_pair(std::string("I"), 0));
  EXPECT_EQ(seen[15], std::make_pair(std::string("\xE9"), 0));
}

TEST_F(GetProcessTest, OrdersByCpuThenMemoryKeepingTiesInCollectionOrder) {
  // cpu = ticks * 1000 / 400; mem = pages * 4.
  samples.task(101, 101, "A", 'S', 0, 48, 125);  // 120, 500
  samples.task(102, 102, "B", 'S', 0, 48, 200);  // 120, 800
  samples.task(103, 103, "C", 'S', 0, 120, 25);  // 300, 100
  samples.task(104, 104, "D", 'S', 0, 0, 0);     // 0, 0
  samples.task(105, 105, "E", 'S', 0, 48, 200);  // 120, 800
  const std::vector<int32_t> order = listingOrder(fx);
  const bool bFirst =
      std::find(order.begin(), order.end(), 102) < std::find(order.begin(), order.end(), 105);

  const std::vector<int32_t> expected = bFirst ? std::vector<int32_t>{103, 102, 105, 101, 104}
                                               : std::vector<int32_t>{103, 105, 102, 101, 104};
  EXPECT_EQ(pids(run()["process"]), expected);
}

TEST_F(GetProcessTest, KeepsOtherMembersAndReplacesProcess) {
  Json::Value value;
  value["host"] = "nas-1";
  value["process"] = "stale";
  value = run(value);
  EXPECT_EQ(value["host"], "nas-1");
  ASSERT_TRUE(value["process"].isArray());
  EXPECT_EQ(value["process"].size(), 0u);
}

// One row per way the sequence can fail: what is logged, what is read and
// what is listed.
struct FailureCase {
  const char* name;
  std::function<void(TwoSamples&)> arrange;
  std::vector<std::string> messages;
  int procWalks;                // opendir of "/proc"
  int totalsRead;               // opens of "/proc/stat"
  std::vector<int32_t> listed;  // sorted
  bool figures;                 // cpu and memory computed
};
// Rows print as their name, not as their bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

// Two processes: 300 (threads 300 and 301) and 400.
void twoProcesses(TwoSamples& s) {
  s.task(300, 300, "alpha", 'S', 0, 4, 10, 2);
  s.task(301, 300, "alpha-worker", 'S', 0, 8, 10, 2);
  s.task(400, 400, "beta", 'S', 0, 0, 5, 1);
}

const FailureCase kFailureCases[] = {
    {"FirstTotalFails",
     [](TwoSamples& s) {
       twoProcesses(s);
       s.fx.failPath("/proc/stat", ENOENT);
     },
     {"process_lib.cpp:89 Fail to open file [/proc/stat], errno=[2/No such file or directory]"},
     0,
     1,
     {},
     false},
    {"ProcUnreadableAtFirstSample",
     [](TwoSamples& s) {
       twoProcesses(s);
       s.fx.failPath("/proc", EACCES);
     },
     {"process_lib.cpp:57 Fail to open dir [/proc], errno=[13/Permission denied]"},
     1,
     1,
     {},
     false},
    {"ProcUnreadableAtSecondPass",
     [](TwoSamples& s) {
       twoProcesses(s);
       s.then([&s] { s.fx.failPath("/proc", EACCES); });
     },
     {"process_lib.cpp:57 Fail to open dir [/proc], errno=[13/Permission denied]"},
     2,
     1,
     {},
     false},
    {"ProcMissingAtSecondPassStillReadsTheTotal",
     [](TwoSamples& s) {
       twoProcesses(s);
       s.then([&s] { s.fx.failPath("/proc", ENOENT); });
     },
     {},
     2,
     2,
     {},
     true},
    {"TaskDirectoryVanished",
     [](TwoSamples& s) {
       twoProcesses(s);
       s.then([&s] { s.fx.failPath("/proc/300/task", ENOENT); });
     },
     {},
     2,
     2,
     {400},
     true},
    {"TaskDirectoryUnreadable",
     [](TwoSamples& s) {
       twoProcesses(s);
       s.then([&s] { s.fx.failPath("/proc/300/task", EACCES); });
     },
     {"process_lib.cpp:57 Fail to open dir [/proc/300/task], errno=[13/Permission denied]"},
     2,
     2,
     {400},
     true},
    {"TaskExitedBetweenTheSamples",
     [](TwoSamples& s) {
       twoProcesses(s);
       s.then([&s] { s.fx.task(301).remove(); });
     },
     {},
     2,
     2,
     {300, 400},
     true},
    {"SecondTotalFails",
     [](TwoSamples& s) {
       twoProcesses(s);
       s.then([&s] { s.fx.cpu("cpu  1 2\n"); });
     },
     {"process_lib.cpp:98 The file [/proc/stat] format  is invalid, ret=[2]"},
     2,
     2,
     {300, 301, 400},
     false},
};

class GetProcessFailureTest : public GetProcessTest,
                              public testing::WithParamInterface<FailureCase> {};

TEST_P(GetProcessFailureTest, LogsAndListsWhatCouldBeRead) {
  const FailureCase& c = GetParam();
  c.arrange(samples);
  const std::vector<int32_t> order = listingOrder(fx);
  fx.clearRequests();

  const Json::Value value = run();

  EXPECT_EQ(standins::messages(), c.messages);
  int procWalks = 0;
  int totalsRead = 0;
  for (const std::string& request : fx.requests()) {
    if (request == "opendir /proc") ++procWalks;
    if (endsWith(request, " /proc/stat")) ++totalsRead;
  }
  EXPECT_EQ(procWalks, c.procWalks);
  EXPECT_EQ(totalsRead, c.totalsRead);

  ASSERT_TRUE(value["process"].isArray());
  std::vector<int32_t> listed = pids(value["process"]);
  if (c.figures) {
    for (const Json::Value& e : value["process"])
      EXPECT_GT(e["mem"].asInt(), 0);
  } else {
    // Without figures the list stays in collection order, every figure 0.
    std::vector<int32_t> collected;
    for (int32_t tid : order)
      if (std::find(c.listed.begin(), c.listed.end(), tid) != c.listed.end())
        collected.push_back(tid);
    EXPECT_EQ(listed, collected);
    for (const Json::Value& e : value["process"]) {
      EXPECT_EQ(e["cpu"], 0);
      EXPECT_EQ(e["mem"], 0);
      EXPECT_EQ(e["mem_shared"], 0);
      EXPECT_EQ(e["status"], "S");
    }
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, c.listed);
}

INSTANTIATE_TEST_SUITE_P(Cases, GetProcessFailureTest, testing::ValuesIn(kFailureCases),
                         CaseName());

}  // namespace
