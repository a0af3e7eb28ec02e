// The scrape coordinator: scrapes arriving while a list call runs share its
// answer, calls never overlap, a later scrape gets a fresh call, and what a
// call throws reaches every scrape that shared it.
#include "platform/server/routes/metrics_scrape.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A list call that the test holds open: each call counts itself, waits for
// the gate while it is the first, and answers "call N".
class HeldCall {
 public:
  std::string operator()() {
    const int number = ++started_;
    const int overlapping = ++running_;
    int seen = maxRunning_.load();
    while (overlapping > seen && !maxRunning_.compare_exchange_weak(seen, overlapping)) {
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      if (number == 1) changed_.wait(lock, [this] { return open_; });
    }
    --running_;
    if (failFirst_ && number == 1) throw std::runtime_error("list failed");
    return "call " + std::to_string(number);
  }

  void failFirst() { failFirst_ = true; }
  // Waits until the first call is inside.
  bool waitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int started() const { return started_; }
  int maxRunning() const { return maxRunning_; }

 private:
  std::atomic<int> started_{0};
  std::atomic<int> running_{0};
  std::atomic<int> maxRunning_{0};
  bool failFirst_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

constexpr std::size_t kJoiners = 8;
// Long enough for every joiner to reach the coordinator while the first
// call is held, even under ThreadSanitizer.
constexpr auto kJoinWindow = 300ms;

TEST(ScrapeCoordinatorTest, ScrapesDuringACallShareItsAnswer) {
  HeldCall held;
  kelp_webd::ScrapeCoordinator scrapes([&held] { return held(); });
  std::vector<std::string> answers(kJoiners + 1);
  std::vector<std::thread> threads;
  threads.emplace_back([&] { answers[0] = *scrapes.Scrape(); });
  ASSERT_TRUE(held.waitEntered());
  for (std::size_t i = 1; i <= kJoiners; ++i)
    threads.emplace_back([&, i] { answers[i] = *scrapes.Scrape(); });
  std::this_thread::sleep_for(kJoinWindow);
  EXPECT_EQ(held.started(), 1) << "a scrape started a call beside the one in flight";
  held.open();
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(held.maxRunning(), 1);
  for (const std::string& answer : answers)
    EXPECT_EQ(answer, "call 1") << "a scrape waited for more than the call in flight";
  EXPECT_EQ(*scrapes.Scrape(), "call 2") << "a later scrape got an old answer";
}

TEST(ScrapeCoordinatorTest, EachScrapeAloneMakesItsOwnCall) {
  int calls = 0;
  kelp_webd::ScrapeCoordinator scrapes([&calls] { return "call " + std::to_string(++calls); });
  EXPECT_EQ(*scrapes.Scrape(), "call 1");
  EXPECT_EQ(*scrapes.Scrape(), "call 2");
  EXPECT_EQ(*scrapes.Scrape(), "call 3");
}

TEST(ScrapeCoordinatorTest, WhatACallThrowsReachesEverySharerAndTheNextCallRuns) {
  HeldCall held;
  held.failFirst();
  kelp_webd::ScrapeCoordinator scrapes([&held] { return held(); });
  std::atomic<std::size_t> failures{0};
  std::vector<std::thread> threads;
  const auto scrape = [&] {
    try {
      scrapes.Scrape();
    } catch (const std::runtime_error&) {
      ++failures;
    }
  };
  threads.emplace_back(scrape);
  ASSERT_TRUE(held.waitEntered());
  for (std::size_t i = 0; i < kJoiners; ++i)
    threads.emplace_back(scrape);
  std::this_thread::sleep_for(kJoinWindow);
  held.open();
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures, kJoiners + 1);
  EXPECT_EQ(held.started(), 1);
  EXPECT_EQ(*scrapes.Scrape(), "call 2");
}

// Many scrapers at once, for ThreadSanitizer: calls never overlap and every
// scrape gets an answer.
TEST(ScrapeCoordinatorTest, ManyScrapersNeverOverlapCalls) {
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> calls{0};
  kelp_webd::ScrapeCoordinator scrapes([&] {
    if (++running > 1) ++overlaps;
    std::this_thread::sleep_for(1ms);
    --running;
    return "call " + std::to_string(++calls);
  });
  constexpr int kThreads = 8;
  constexpr int kScrapesEach = 50;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kScrapesEach; ++i) {
        const std::shared_ptr<const std::string> answer = scrapes.Scrape();
        if (answer != nullptr && answer->rfind("call ", 0) == 0) ++answered;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(answered, kThreads * kScrapesEach);
  EXPECT_LT(calls, kThreads * kScrapesEach) << "no scrape shared a call";
}

}  // namespace
