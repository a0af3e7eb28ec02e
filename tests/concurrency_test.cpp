// GetProcess called by several threads at once on the real /proc, as the
// host's worker threads call it: half of the callers go through the readers
// linked into this executable, half through the module's own copy, loaded as
// the host loads it; on a quiet machine, and while a child keeps starting and
// ending short-lived tasks. Each call must give a complete, well-formed list,
// and the calls together must log nothing and leave no descriptor open.
#include <dlfcn.h>

#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "report/process_report.h"
#include "tests/support/case_name.h"
#include "tests/support/churn_child.h"
#include "tests/support/fixture.h"
#include "tests/support/live_child.h"
#include "tests/support/process_list.h"
#include "tests/support/run_name.h"
#include "tests/support/standins.h"

namespace {

constexpr int kCallers = 8;
constexpr int kRounds = 3;

using GetProcessFunction = void (*)(Json::Value&);

// The module's exported GetProcess, from the module dlopen'ed as the host
// opens it.
class ModuleGetProcess {
 public:
  ModuleGetProcess() : handle_(dlopen(KELP_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ != nullptr) {
      function_ =
          reinterpret_cast<GetProcessFunction>(dlsym(handle_, "_Z10GetProcessRN4Json5ValueE"));
    }
  }
  ~ModuleGetProcess() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  ModuleGetProcess(const ModuleGetProcess&) = delete;
  ModuleGetProcess& operator=(const ModuleGetProcess&) = delete;

  GetProcessFunction function() const { return function_; }

 private:
  void* handle_;
  GetProcessFunction function_ = nullptr;
};

// Holds every caller until all of them are ready, so that their first
// samples, waits and second passes overlap.
class StartLine {
 public:
  explicit StartLine(int callers) : waiting_(callers) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      all_.notify_all();
    } else {
      all_.wait(lock, [this] { return waiting_ == 0; });
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  int waiting_;
};

// Runs `calls` at once, each on a thread of its own, and returns what each
// wrote into its value.
std::vector<Json::Value> callAtOnce(const std::vector<GetProcessFunction>& calls) {
  std::vector<Json::Value> values(calls.size());
  StartLine start(static_cast<int>(calls.size()));
  std::vector<std::thread> callers;
  for (size_t i = 0; i < calls.size(); ++i) {
    callers.emplace_back([&, i] {
      start.arriveAndWait();
      calls[i](values[i]);
    });
  }
  for (std::thread& caller : callers)
    caller.join();
  return values;
}

// What runs beside the callers.
struct BackgroundRow {
  std::string name;
  bool churn;  // a child that keeps starting and ending short-lived tasks
};
void PrintTo(const BackgroundRow& row, std::ostream* out) {
  *out << row.name;
}

class GetProcessConcurrencyLive : public ::testing::TestWithParam<BackgroundRow> {};

TEST_P(GetProcessConcurrencyLive, EightCallersAtOnceEachGetACompleteWellFormedList) {
  const BackgroundRow& row = GetParam();
  LiveChild idle({"--threads", "4", "--name", runName("idle")});
  LiveChild busy({"--spin", "--name", runName("spin")});
  ASSERT_TRUE(idle.ready()) << idle.error();
  ASSERT_TRUE(busy.ready()) << busy.error();
  std::unique_ptr<ChurnChild> churner;
  std::unique_ptr<standins::ScopedRealSleep> shortWait;
  if (row.churn) {
    churner = std::make_unique<ChurnChild>();
    ASSERT_TRUE(churner->ready()) << churner->error();
    // Short windows, so that the rounds pass while the churn is at its height.
    shortWait = std::make_unique<standins::ScopedRealSleep>(std::chrono::milliseconds(100));
  }
  const ModuleGetProcess module;
  ASSERT_NE(module.function(), nullptr) << dlerror();
  std::vector<GetProcessFunction> calls;
  calls.reserve(kCallers);
  for (int i = 0; i < kCallers; ++i)
    calls.push_back(i % 2 == 0 ? &GetProcess : module.function());

  standins::clearMessages();
  standins::resetSleepCalls();
  const int descriptors = openFdCount();
  ASSERT_GT(descriptors, 0);
  int spinnerSeenBusy = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::vector<Json::Value> values = callAtOnce(calls);
    for (size_t caller = 0; caller < values.size(); ++caller) {
      const std::string context = "round " + std::to_string(round) + ", caller " +
                                  std::to_string(caller) +
                                  (caller % 2 == 0 ? " (linked)" : " (module)");
      const ListedTasks listed = checkProcessList(values[caller], context);
      expectListsEveryThread(listed, idle, runName("idle"), context);
      expectListsEveryThread(listed, busy, runName("spin"), context);
      // The spinner is always runnable, so each call shows it running. A
      // busy machine may leave it no tick inside one short window, but not
      // inside every window of every round.
      const auto spinner = listed.find(busy.tids().back());
      if (spinner != listed.end()) {
        if (spinner->second.cpu > 0) ++spinnerSeenBusy;
        EXPECT_EQ(spinner->second.status, "R") << context;
      }
    }
  }
  EXPECT_GT(spinnerSeenBusy, 0) << "no call saw the spinner use CPU";
  EXPECT_EQ(standins::sleepCalls(), kCallers * kRounds);
  EXPECT_EQ(openFdCount(), descriptors);
  EXPECT_EQ(standins::messages(), std::vector<std::string>{});
  if (churner) {
    const Churned churned = stopChurning(*churner);
    EXPECT_GT(churned.threads, 0);
    EXPECT_GT(churned.processes, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Backgrounds, GetProcessConcurrencyLive,
                         ::testing::Values(BackgroundRow{"Quiet", false},
                                           BackgroundRow{"TasksComingAndGoing", true}),
                         CaseName());

}  // namespace
