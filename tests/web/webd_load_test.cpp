// kelp-webd under load on loopback: 64 list calls at once are answered
// together, files and other calls meanwhile at once, every connection's
// thread ends with it, and two thousand calls leave the server's descriptors
// and memory where they were, however the machine's task count moves.
// Bounded: a few thousand calls, each answered within the test's timeouts.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/server/routes/sanitized_build.h"
#include "tests/support/churn_child.h"
#include "tests/support/json.h"
#include "tests/support/live_child.h"
#include "tests/support/run_name.h"
#include "tests/web/web_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kCallers = 64;
// Long enough for 64 list calls at once under a sanitizer on two busy cores,
// each walking thousands of tasks twice; a call that hangs still fails.
constexpr seconds kCallDeadline{180};

// A sanitized server's resident size grows by design: AddressSanitizer
// keeps freed memory in quarantine, ThreadSanitizer's memory grows with every
// thread started (one per connection here). Their own checks stand in.
constexpr bool kSanitizedMemory = kelp_webd::kSanitizedBuild;

double toMs(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

int descriptorCount(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// A field of /proc/PID/status in its own unit (VmRSS in KiB, Threads), or
// -1 when it cannot be read.
long statusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, name.size() + 1, name + ":") == 0) {
      return std::stol(line.substr(name.size() + 1));
    }
  }
  return -1;
}

// "" when `response` is a success envelope of the list call that lists
// `pid` with the test child's name; the reason otherwise.
std::string checkList(const HttpResponse& response, pid_t pid) {
  if (response.status != 200)
    return "status " + std::to_string(response.status) + " " + response.error;
  const Json::Value envelope = parseJson(response.body);
  if (!envelope.isObject() || envelope["success"] != Json::Value(true) ||
      !envelope["data"]["process"].isArray()) {
    return "not a success envelope: " + response.body.substr(0, 80);
  }
  for (const Json::Value& item : envelope["data"]["process"]) {
    if (item["pid"].asInt() == pid) {
      return item["command"].asString() == "kelp_test_child" ? "" : "wrong name";
    }
  }
  return "child " + std::to_string(pid) + " not listed";
}

// "" when `response` is an answer of 200 with exactly `body`; the reason
// otherwise.
std::string checkBody(const HttpResponse& response, const std::string& body) {
  if (response.status != 200)
    return "status " + std::to_string(response.status) + " " + response.error;
  return response.body == body ? "" : "a different body: " + response.body.substr(0, 80);
}

struct Round {
  std::vector<Clock::duration> latencies;
  std::vector<std::string> failures;
};

// `total` exchanges of `request` made by `callerCount` threads, each sending
// the next once answered; `check` gives the reason an answer is wrong, or "".
template <class Check>
Round callMany(uint16_t port, const std::string& request, int total, const Check& check,
               int callerCount = kCallers) {
  Round round;
  std::mutex mutex;
  std::atomic<int> next{0};
  std::vector<std::thread> callers;
  callers.reserve(static_cast<std::size_t>(callerCount));
  for (int i = 0; i < callerCount; ++i) {
    callers.emplace_back([&] {
      while (next.fetch_add(1) < total) {
        const HttpResponse response = Exchange(port, request, kCallDeadline);
        const std::string failure = check(response);
        std::lock_guard<std::mutex> lock(mutex);
        round.latencies.push_back(response.elapsed);
        if (!failure.empty()) round.failures.push_back(failure);
      }
    });
  }
  for (std::thread& caller : callers)
    caller.join();
  return round;
}

void expectNoFailures(const Round& round) {
  EXPECT_TRUE(round.failures.empty())
      << round.failures.size()
      << " failures, the first: " << (round.failures.empty() ? "" : round.failures[0]);
}

// What the server holds that calls could leave behind.
struct Holdings {
  int descriptors = -1;
  long threads = -1;
  long residentKib = -1;
};

Holdings holdingsOf(pid_t pid) {
  return {descriptorCount(pid), statusField(pid, "Threads"), statusField(pid, "VmRSS")};
}

// What the server holds once it has let go of the calls before: a
// connection's thread ends just after its answer is sent and its socket
// closed, which on a busy machine may take a while. Read once the server is
// back to `threads` threads, or as it is 30 s later.
Holdings settledHoldingsOf(pid_t pid, long threads) {
  const Clock::time_point deadline = Clock::now() + seconds(30);
  for (;;) {
    const Holdings now = holdingsOf(pid);
    if (now.threads <= threads || Clock::now() > deadline) return now;
    std::this_thread::sleep_for(milliseconds(100));
  }
}

using WebdLoad = WebdTest;

TEST_F(WebdLoad, AnswersSixtyFourListCallsTogetherAndTheRestAtOnce) {
  LiveChild child;
  ASSERT_TRUE(child.ready());
  std::atomic<int> answered{0};
  std::vector<Clock::duration> latencies(kCallers);
  std::vector<std::string> failures(kCallers);
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      const HttpResponse response =
          Exchange(server_->port(), ListRequest(server_->token()), kCallDeadline);
      latencies[i] = response.elapsed;
      failures[i] = checkList(response, child.pid());
      ++answered;
    });
  }
  // Inside the list calls' one-second wait: the page and a call that needs
  // no module wait for none of them.
  std::this_thread::sleep_for(milliseconds(300));
  const HttpResponse page = exchange(MakeRequest("GET", "/"));
  const HttpResponse error =
      exchange(ApiGet("api=KELP.Nothing&version=1&method=list", server_->token()));
  const int answeredMeanwhile = answered.load();
  for (std::thread& caller : callers)
    caller.join();
  const Clock::duration all = Clock::now() - start;

  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(error.body, ErrorEnvelope(102));
  // Neither waited for a list call: both were answered before the first of
  // them, each of which takes a second and more. How fast they are depends
  // on the machine's load.
  EXPECT_EQ(answeredMeanwhile, 0) << "list calls answered before the page and the error";
  for (const std::string& failure : failures)
    EXPECT_EQ(failure, "");
  const Clock::duration slowest = *std::max_element(latencies.begin(), latencies.end());
  std::printf(
      "64 list calls at once: all answered in %.0f ms, the slowest in %.0f ms; "
      "meanwhile the page in %.1f ms, an error call in %.1f ms\n",
      toMs(all), toMs(slowest), toMs(page.elapsed), toMs(error.elapsed));
  // Calls that arrive together share one walk of /proc; one after another
  // they would take 64 s.
  EXPECT_LT(toMs(slowest), 60000.0);
}

TEST_F(WebdLoad, RunsFourModuleCallsAtOnceAndRefusesTheRestAfterTheirWait) {
  // The test module's call sleeps a second and spends no CPU. Four run at
  // once; the others wait up to 10 s for room, so of 64 callers some dozens
  // are answered in turn and the rest 503 with Retry-After.
  std::vector<HttpResponse> answers(kCallers);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      answers[i] = exchange(ApiGet("api=KELP.Test.Web&version=1&method=sleep", server_->token()));
    });
  }
  for (std::thread& caller : callers)
    caller.join();
  std::size_t served = 0;
  for (const HttpResponse& answer : answers) {
    if (answer.status == 200) {
      EXPECT_EQ(answer.body, "{\"data\":{\"slept\":true},\"success\":true}");
      ++served;
    } else {
      EXPECT_EQ(answer.status, 503) << answer.error;
      EXPECT_EQ(answer.header("retry-after"), "1");
    }
  }
  std::printf("64 one-second calls at once: %zu answered, %zu refused\n", served,
              kCallers - served);
  // Four a second over the wait and the call: never all 64.
  EXPECT_GE(served, 4U);
  EXPECT_LE(served, 4U * 12);
}

TEST_F(WebdLoad, ListsTheChildForEveryCallerAndEndsEachCallsThread) {
  LiveChild child;
  ASSERT_TRUE(child.ready());
  const pid_t pid = server_->pid();
  const Holdings before = holdingsOf(pid);
  const Round round =
      callMany(server_->port(), ListRequest(server_->token()), kCallers * 5,
               [&](const HttpResponse& response) { return checkList(response, child.pid()); });
  EXPECT_EQ(round.latencies.size(), static_cast<std::size_t>(kCallers * 5));
  expectNoFailures(round);
  std::vector<Clock::duration> sorted = round.latencies;
  std::sort(sorted.begin(), sorted.end());
  std::printf("64 callers x 5 list calls: p50 %.0f ms, p99 %.0f ms, max %.0f ms\n",
              toMs(sorted[sorted.size() / 2]), toMs(sorted[sorted.size() * 99 / 100]),
              toMs(sorted.back()));
  const Holdings after = settledHoldingsOf(pid, before.threads);
  std::printf("the list calls: descriptors %d -> %d, threads %ld -> %ld\n", before.descriptors,
              after.descriptors, before.threads, after.threads);
  ASSERT_GT(before.descriptors, 0);
  // Each connection's thread ends with it, and the module closes what it
  // opens in /proc.
  EXPECT_LE(after.threads, before.threads);
  EXPECT_LE(after.descriptors, before.descriptors + 2);
}

TEST_F(WebdLoad, KeepsItsDescriptorsAndMemorySteadyWhateverTheMachineRuns) {
  // A fixed answer of the test module: the server's work per call is the
  // same whatever the machine runs, so that what it keeps is its own. The
  // list call's answer grows with the machine's tasks, and so does what
  // each call thread's arena holds after it.
  const std::string request = ApiGet("api=KELP.Test.Web&version=1&method=fixed", server_->token());
  const HttpResponse first = exchange(request);
  ASSERT_EQ(first.status, 200) << first.error;
  ASSERT_GT(first.body.size(), 50000U);
  const auto check = [&](const HttpResponse& response) { return checkBody(response, first.body); };
  const pid_t pid = server_->pid();
  const long idleThreads = holdingsOf(pid).threads;
  // The first round starts every thread and arena the server uses; from
  // here on its descriptors and memory must stay where they are.
  expectNoFailures(callMany(server_->port(), request, kCallers * 5, check));
  const Holdings before = settledHoldingsOf(pid, idleThreads);
  ASSERT_GT(before.descriptors, 0);
  ASSERT_GT(before.residentKib, 0);

  // Meanwhile the machine's task count swings, and rises by two thousand
  // from one measure to the other.
  LiveChild idle({"--threads", "2000", "--stack-kib", "64", "--name", runName("idle")});
  ASSERT_TRUE(idle.ready());
  ChurnChild churner;
  ASSERT_TRUE(churner.ready()) << churner.error();
  // Two callers at a time: what the calls in flight hold at their peak
  // (about 20 answers each: the module's value, its copy in the response,
  // the text) is what the C library's arenas may keep or give back from one
  // measure to the next, so few calls in flight keep that swing small.
  // Under a sanitizer, whose own checks stand in for the memory's, fewer
  // calls still show the descriptors and threads steady.
  const int calls = kSanitizedMemory ? 200 : 2000;
  expectNoFailures(callMany(server_->port(), request, calls, check, 2));
  const Holdings after = settledHoldingsOf(pid, before.threads);
  const Churned churned = stopChurning(churner);
  const long answerKib = static_cast<long>(first.body.size() / 1024);
  std::printf(
      "%d calls of a %ld KiB answer beside %ld short-lived threads and %ld processes: "
      "descriptors %d -> %d, threads %ld -> %ld, resident %ld -> %ld KiB\n",
      calls, answerKib, churned.threads, churned.processes, before.descriptors, after.descriptors,
      before.threads, after.threads, before.residentKib, after.residentKib);
  EXPECT_LE(after.threads, before.threads);
  EXPECT_LE(after.descriptors, before.descriptors + 2);
  // A call's memory is released: 8 MiB over 2000 calls is 4 KiB a call,
  // twice the arenas' swing with two calls in flight. Their free space takes
  // in the first MiBs of a leak, so a leak of a ninth of the answer's text
  // a call (10 KB) is what it surely catches; smaller leaks are
  // LeakSanitizer's to find, at the exit below.
  if (!kSanitizedMemory) {
    EXPECT_LE(after.residentKib, before.residentKib + 8L * 1024);
  }
  // And a clean exit, which under LeakSanitizer means no leak either.
  EXPECT_EQ(server_->stop(SIGTERM), 0);
}

}  // namespace
