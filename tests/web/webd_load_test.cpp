// kelp-webd under load on loopback: 64 list calls at once are answered
// together, files and other calls meanwhile at once, and a thousand calls
// leave the server's descriptors and memory where they were. Bounded: a few
// thousand calls, each answered within the test's timeouts.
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

#include "tests/support/json.h"
#include "tests/support/live_child.h"
#include "tests/web/web_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kCallers = 64;

// A sanitized server's resident size grows by design: AddressSanitizer
// keeps freed memory in quarantine, ThreadSanitizer's memory grows with every
// thread started (one per connection here). Their own checks stand in.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedMemory = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedMemory = true;
#else
constexpr bool kSanitizedMemory = false;
#endif
#else
constexpr bool kSanitizedMemory = false;
#endif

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

// True when `response` is a success envelope of the list call that lists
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

struct Round {
  std::vector<Clock::duration> latencies;
  std::vector<std::string> failures;
};

// `total` list calls made by kCallers threads, each calling again once
// answered.
Round callList(uint16_t port, const std::string& token, int total, pid_t child) {
  Round round;
  std::mutex mutex;
  std::atomic<int> next{0};
  std::vector<std::thread> callers;
  callers.reserve(kCallers);
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      while (next.fetch_add(1) < total) {
        const HttpResponse response = Exchange(port, ListRequest(token), seconds(60));
        const std::string failure = checkList(response, child);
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
          Exchange(server_->port(), ListRequest(server_->token()), seconds(90));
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
  EXPECT_EQ(answeredMeanwhile, 0) << "list calls answered within 300 ms";
  EXPECT_LT(toMs(page.elapsed), 500.0);
  EXPECT_LT(toMs(error.elapsed), 500.0);
  for (const std::string& failure : failures)
    EXPECT_EQ(failure, "");
  const Clock::duration slowest = *std::max_element(latencies.begin(), latencies.end());
  std::printf(
      "64 list calls at once: all answered in %.0f ms, the slowest in %.0f ms; "
      "meanwhile the page in %.1f ms, an error call in %.1f ms\n",
      toMs(all), toMs(slowest), toMs(page.elapsed), toMs(error.elapsed));
  // Each call waits its own second; one after another they would take 64.
  // How much longer than a second they take depends on the machine's load
  // (64 walks of /proc at once); EndsSixtyFourBlockingCallsTogether is the
  // check that none waits for another.
  EXPECT_LT(toMs(slowest), 60000.0);
}

TEST_F(WebdLoad, EndsSixtyFourBlockingCallsTogether) {
  // The test module's call sleeps a second and spends no CPU, so that a busy
  // machine cannot spread the answers: one queued behind another (a pool of
  // fewer than 64 workers) would come a whole second later.
  std::vector<Clock::duration> latencies(kCallers);
  std::vector<std::string> bodies(kCallers);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      const HttpResponse response =
          exchange(ApiGet("api=KELP.Test.Web&version=1&method=sleep", server_->token()));
      latencies[i] = response.elapsed;
      bodies[i] = response.body;
    });
  }
  for (std::thread& caller : callers)
    caller.join();
  for (const std::string& body : bodies)
    EXPECT_EQ(body, "{\"data\":{\"slept\":true},\"success\":true}");
  const auto [fastest, slowest] = std::minmax_element(latencies.begin(), latencies.end());
  std::printf("64 one-second calls at once: each answered in %.0f to %.0f ms\n", toMs(*fastest),
              toMs(*slowest));
  EXPECT_GE(toMs(*fastest), 1000.0);
  EXPECT_LT(toMs(*slowest), 1900.0);
}

TEST_F(WebdLoad, ListsTheChildForEveryCallerWithSteadyDescriptorsAndMemory) {
  LiveChild child;
  ASSERT_TRUE(child.ready());
  const Round round = callList(server_->port(), server_->token(), kCallers * 5, child.pid());
  EXPECT_EQ(round.latencies.size(), static_cast<std::size_t>(kCallers * 5));
  EXPECT_TRUE(round.failures.empty())
      << round.failures.size()
      << " failures, the first: " << (round.failures.empty() ? "" : round.failures[0]);
  std::vector<Clock::duration> sorted = round.latencies;
  std::sort(sorted.begin(), sorted.end());
  std::printf("64 callers x 5 list calls: p50 %.0f ms, p99 %.0f ms, max %.0f ms\n",
              toMs(sorted[sorted.size() / 2]), toMs(sorted[sorted.size() * 99 / 100]),
              toMs(sorted.back()));

  // The first round has started every thread and arena the server uses;
  // from here on its descriptors and memory must stay where they are.
  std::this_thread::sleep_for(milliseconds(500));
  const pid_t pid = server_->pid();
  const int fdsBefore = descriptorCount(pid);
  const long rssBefore = statusField(pid, "VmRSS");
  const long threadsBefore = statusField(pid, "Threads");
  const Round more = callList(server_->port(), server_->token(), 1000, child.pid());
  EXPECT_TRUE(more.failures.empty())
      << more.failures.size()
      << " failures, the first: " << (more.failures.empty() ? "" : more.failures[0]);
  std::this_thread::sleep_for(milliseconds(500));
  const int fdsAfter = descriptorCount(pid);
  const long rssAfter = statusField(pid, "VmRSS");
  const long threadsAfter = statusField(pid, "Threads");
  std::printf(
      "1000 list calls: descriptors %d -> %d, threads %ld -> %ld, resident %ld -> %ld KiB\n",
      fdsBefore, fdsAfter, threadsBefore, threadsAfter, rssBefore, rssAfter);
  ASSERT_GT(fdsBefore, 0);
  ASSERT_GT(rssBefore, 0);
  // Each connection's thread ends with it.
  EXPECT_LE(threadsAfter, threadsBefore);
  // No descriptor per call stays open: the count is back where it was.
  EXPECT_LE(fdsAfter, fdsBefore + 2);
  // A call's memory is released. The C library's arenas, one for each of
  // up to 64 connection threads, keep what they last held, and that moves by
  // a few MiB from one run to the next; 8 MiB over 1000 calls is 8 KiB a
  // call, less than one answer of even a quiet machine's list. Smaller leaks
  // are LeakSanitizer's to find, at the exit below.
  if (!kSanitizedMemory) {
    EXPECT_LE(rssAfter, rssBefore + 8L * 1024 + rssBefore / 10);
  }
  // And a clean exit, which under LeakSanitizer means no leak either.
  EXPECT_EQ(server_->stop(SIGTERM), 0);
}

}  // namespace
