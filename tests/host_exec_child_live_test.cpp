// kelp-host with the real module on the real /proc: the envelope and the
// process list checked against exec'd children whose threads, load and
// memory are known. Each list call takes over a second, so one call serves
// the checks of several children. It names a child's main thread and counts
// its threads, which qemu-user changes: it holds natively only.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/live_host.h"
#include "tests/support/json.h"
#include "tests/support/live_child.h"
#include "tests/support/run_command.h"
#include "tests/support/run_name.h"

namespace {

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

}  // namespace
