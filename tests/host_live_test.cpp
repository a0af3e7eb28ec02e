// kelp-host with the real module on the real /proc: the envelope and the
// process list checked against children whose threads, load and memory are
// known. Each list call takes over a second, so one call
// serves the checks of several children.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/json.h"
#include "tests/support/live_child.h"
#include "tests/support/run_command.h"
#include "tests/support/run_name.h"

namespace {

constexpr const char* kApi = "KELP.Core.System.Process";

// Runs kelp-host with the module, asking for the list.
CommandResult callList(bool table = false) {
  std::vector<std::string> arguments{KELP_HOST_PATH, KELP_MODULE_PATH, kApi, "1", "list"};
  if (table) arguments.emplace_back("--table");
  return runCommand(arguments);
}

// The machine's CPUs as /proc/stat counts them: its "cpuN" lines.
int cpuCount() {
  std::ifstream stat("/proc/stat");
  std::string line;
  int count = 0;
  while (std::getline(stat, line)) {
    if (line.size() > 3 && line.compare(0, 3, "cpu") == 0 && line[3] >= '0' && line[3] <= '9') {
      ++count;
    }
  }
  return count;
}

// The CPU ticks that thread `tid` has used (its utime and stime) and those
// the whole machine has counted (the first line of /proc/stat), read
// together.
struct Ticks {
  uint64_t thread = 0;
  uint64_t machine = 0;
};

Ticks readTicks(pid_t tid) {
  Ticks ticks;
  std::ifstream threadStat("/proc/" + std::to_string(tid) + "/stat");
  const std::string text{std::istreambuf_iterator<char>(threadStat), {}};
  const std::size_t nameEnd = text.rfind(')');
  if (nameEnd != std::string::npos) {
    // From the state, field 3, to stime, field 15; utime is field 14.
    std::istringstream fields(text.substr(nameEnd + 1));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks.thread += std::stoull(field);
    }
  }
  std::ifstream machineStat("/proc/stat");
  std::string label;
  machineStat >> label;
  uint64_t value = 0;
  for (int i = 0; i < 8 && machineStat >> value; ++i)
    ticks.machine += value;
  return ticks;
}

// The band of a thread that spins, in tenths of a percent of the machine.
// At least 40% of the share it had from `before` to `after`, a span around
// the host's one-second window: a busy machine gives a spinner less than a
// CPU, and how much less varies from one second to the next.
int32_t spinFloor(const Ticks& before, const Ticks& after) {
  if (after.machine <= before.machine) return 0;
  const double share = static_cast<double>(after.thread - before.thread) /
                       static_cast<double>(after.machine - before.machine);
  return static_cast<int32_t>(0.4 * 1000.0 * share);
}
// At most one CPU's part, with room for the two samples' timing.
int32_t spinCeiling() {
  return std::min(1000, static_cast<int32_t>(1.5 * 1000.0 / std::max(cpuCount(), 1)) + 2);
}

struct Statm {
  int64_t resident = -1;
  int64_t shared = -1;
};

Statm readStatm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  Statm statm;
  int64_t size = 0;
  in >> size >> statm.resident >> statm.shared;
  return statm;
}

// The "process" array of a successful envelope, by pid; an empty map, with
// failures added, when the envelope is not that.
std::map<int, Json::Value> processesOf(const Json::Value& envelope) {
  std::map<int, Json::Value> byPid;
  EXPECT_TRUE(envelope.isObject());
  if (!envelope.isObject()) return byPid;
  EXPECT_EQ(envelope.getMemberNames(), (std::vector<std::string>{"data", "success"}));
  EXPECT_EQ(envelope["success"], Json::Value(true));
  const Json::Value& data = envelope["data"];
  EXPECT_TRUE(data.isObject());
  if (!data.isObject()) return byPid;
  EXPECT_EQ(data.getMemberNames(), std::vector<std::string>{"process"});
  const Json::Value& process = data["process"];
  EXPECT_TRUE(process.isArray());
  if (!process.isArray()) return byPid;
  const std::vector<std::string> members{"command", "cpu", "mem", "mem_shared", "pid", "status"};
  for (const Json::Value& item : process) {
    EXPECT_TRUE(item.isObject());
    if (!item.isObject()) continue;
    EXPECT_EQ(item.getMemberNames(), members);
    EXPECT_TRUE(item["pid"].isInt() && item["cpu"].isInt() && item["mem"].isInt() &&
                item["mem_shared"].isInt())
        << item.toStyledString();
    EXPECT_TRUE(item["command"].isString()) << item.toStyledString();
    EXPECT_TRUE(item["status"].isString() && item["status"].asString().size() == 1)
        << item.toStyledString();
    EXPECT_EQ(byPid.count(item["pid"].asInt()), 0u) << "pid listed twice: " << item["pid"];
    byPid[item["pid"].asInt()] = item;
  }
  return byPid;
}

TEST(HostLive, OneListCallReportsEachChildAsItIs) {
  LiveChild threads({"--threads", "3", "--name", runName("threads")});
  LiveChild spinner({"--spin", "--name", runName("spin")});
  LiveChild memory({"--touch-kib", "8192"});
  ASSERT_TRUE(threads.ready() && spinner.ready() && memory.ready());
  ASSERT_EQ(threads.tids().size(), 3u);
  ASSERT_EQ(spinner.tids().size(), 2u);
  const Statm memoryBefore = readStatm(memory.pid());

  // Started last, it exits 300 ms after its ready line, inside the host's
  // one-second wait; reaping it at once leaves no zombie to be listed.
  LiveChild exiting({"--exit-after-ms", "300"});
  ASSERT_TRUE(exiting.ready());
  using Clock = std::chrono::steady_clock;
  Clock::time_point exitedAt{};
  int exitStatus = -1;
  std::thread reaper([&] {
    // Waits for the exit without reaping, so that LiveChild reaps its own
    // child; gives up after a while rather than hang the test.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      siginfo_t info{};
      const int waited =
          waitid(P_PID, static_cast<id_t>(exiting.pid()), &info, WEXITED | WNOHANG | WNOWAIT);
      if (waited != 0 || info.si_pid != 0 || Clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    exitedAt = Clock::now();
    exitStatus = exiting.finish();
  });

  const Ticks spinBefore = readTicks(spinner.tids().back());
  const CommandResult run = callList();
  const Ticks spinAfter = readTicks(spinner.tids().back());
  const Clock::time_point hostEndedAt = Clock::now();
  reaper.join();
  const Statm memoryAfter = readStatm(memory.pid());

  ASSERT_EQ(run.status, 0) << run.err;
  // The host copies the module's log to stderr: a vanished task is no error.
  EXPECT_EQ(run.err, "");
  const std::map<int, Json::Value> byPid = processesOf(parseJson(run.out));
  ASSERT_FALSE(byPid.empty());

  {
    SCOPED_TRACE("a child with three threads");
    for (const pid_t tid : threads.tids()) {
      ASSERT_EQ(byPid.count(tid), 1u) << "thread " << tid << " is missing";
      EXPECT_EQ(byPid.at(tid)["command"].asString(),
                tid == threads.pid() ? "kelp_test_child" : runName("threads"));
    }
  }
  {
    SCOPED_TRACE("a child thread spinning on one CPU");
    const pid_t spinning = spinner.tids().back();
    ASSERT_EQ(byPid.count(spinning), 1u);
    const Json::Value& item = byPid.at(spinning);
    EXPECT_GE(item["cpu"].asInt(), spinFloor(spinBefore, spinAfter))
        << "on " << cpuCount() << " CPUs";
    EXPECT_LE(item["cpu"].asInt(), spinCeiling());
    EXPECT_EQ(item["status"].asString(), "R");
    EXPECT_EQ(item["command"].asString(), runName("spin"));
  }
  {
    SCOPED_TRACE("a child that exits during the call");
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
    EXPECT_LT(exitedAt, hostEndedAt);
    EXPECT_EQ(byPid.count(exiting.pid()), 0u);
  }
  {
    SCOPED_TRACE("a child that touched 8192 KiB");
    ASSERT_EQ(byPid.count(memory.pid()), 1u);
    const Json::Value& item = byPid.at(memory.pid());
    // Idle after touching its memory, the child's figures barely move; the
    // host's must lie within them, give or take a few pages.
    constexpr int64_t kToleranceKib = 64;
    const int64_t mem = item["mem"].asInt64();
    const int64_t shared = item["mem_shared"].asInt64();
    EXPECT_GE(mem, 8192);
    EXPECT_GE(mem, std::min(memoryBefore.resident, memoryAfter.resident) * 4 - kToleranceKib);
    EXPECT_LE(mem, std::max(memoryBefore.resident, memoryAfter.resident) * 4 + kToleranceKib);
    EXPECT_GE(shared, std::min(memoryBefore.shared, memoryAfter.shared) * 4 - kToleranceKib);
    EXPECT_LE(shared, std::max(memoryBefore.shared, memoryAfter.shared) * 4 + kToleranceKib);
  }
}

// One row of the --table output.
struct TableRow {
  int pid = 0;
  std::string state;
  double cpuPercent = 0;
  int64_t rss = 0;
  int64_t shr = 0;
  std::string command;
};

TEST(HostLive, TablePrintsTheListInTheModulesOrder) {
  LiveChild spinner({"--spin", "--name", runName("spin")});
  // A name that would break the row and drive the terminal if printed raw.
  LiveChild hostile({"--threads", "2", "--name", runName("\nrow\x1b[1m")});
  // A lead byte without its continuation: decoded as the server writes it.
  LiveChild broken({"--threads", "2", "--name",
                    runName("\xc3"
                            "A")});
  ASSERT_TRUE(spinner.ready() && hostile.ready() && broken.ready());

  const Ticks spinBefore = readTicks(spinner.tids().back());
  const CommandResult run = callList(/*table=*/true);
  const Ticks spinAfter = readTicks(spinner.tids().back());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  std::istringstream lines(run.out);
  std::string header;
  ASSERT_TRUE(std::getline(lines, header));
  std::istringstream headerWords(header);
  std::vector<std::string> columns;
  for (std::string word; headerWords >> word;)
    columns.push_back(word);
  EXPECT_EQ(columns, (std::vector<std::string>{"PID", "S", "%CPU", "RSS", "SHR", "COMMAND"}));

  const std::regex rowPattern(R"(^ *(\d+) (\S) +(-?\d+\.\d) +(\d+) +(\d+) (.*)$)");
  std::vector<TableRow> rows;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, rowPattern)) << "row: [" << line << "]";
    rows.push_back(TableRow{std::stoi(match[1]), match[2], std::stod(match[3]),
                            std::stoll(match[4]), std::stoll(match[5]), match[6]});
  }
  ASSERT_FALSE(rows.empty());

  // Busiest first, then by memory: the host keeps the module's order.
  for (size_t i = 1; i < rows.size(); ++i) {
    const TableRow& before = rows[i - 1];
    const TableRow& after = rows[i];
    EXPECT_TRUE(before.cpuPercent > after.cpuPercent ||
                (before.cpuPercent == after.cpuPercent && before.rss >= after.rss))
        << "row " << i - 1 << " (pid " << before.pid << ") before row " << i << " (pid "
        << after.pid << ")";
  }

  const pid_t spinning = spinner.tids().back();
  size_t found = 0;
  for (const TableRow& row : rows) {
    if (row.pid != spinning) continue;
    ++found;
    EXPECT_EQ(row.state, "R");
    // The share in percent with one decimal: tenths divided by ten.
    EXPECT_GE(row.cpuPercent, spinFloor(spinBefore, spinAfter) / 10.0)
        << "on " << cpuCount() << " CPUs";
    EXPECT_LE(row.cpuPercent, spinCeiling() / 10.0);
    EXPECT_EQ(row.command, runName("spin"));
    EXPECT_GT(row.rss, 0);
  }
  EXPECT_EQ(found, 1u);

  // Every row is one line, however a name reads: the escaped name is there.
  const pid_t named = hostile.tids().back();
  size_t hostileRows = 0;
  for (const TableRow& row : rows) {
    if (row.pid != named) continue;
    ++hostileRows;
    EXPECT_EQ(row.command, runPrefix() + "\\nrow\\x1b[1m");
  }
  EXPECT_EQ(hostileRows, 1u);
  size_t brokenRows = 0;
  for (const TableRow& row : rows) {
    if (row.pid != broken.tids().back()) continue;
    ++brokenRows;
    EXPECT_EQ(row.command, runPrefix() +
                               "\xEF\xBF\xBD"
                               "A");
  }
  EXPECT_EQ(brokenRows, 1u);
}

}  // namespace
