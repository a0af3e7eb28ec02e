// One call shared by every caller that arrives while it runs.
//
// A list call takes about a second (its CPU sampling window). A caller that
// arrives while one is in flight waits for that call and takes its answer,
// rather than starting a second call of its own beside it: so no caller
// waits longer than one call, and many pollers or Prometheus servers
// together cost the machine one call, not one each.
#ifndef KELP_PLATFORM_SERVER_ROUTES_METRICS_SCRAPE_H_
#define KELP_PLATFORM_SERVER_ROUTES_METRICS_SCRAPE_H_

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace kelp_webd {

template <typename Value>
class SharedCall {
 public:
  // `call` makes one call and returns its answer; it may throw.
  explicit SharedCall(std::function<Value()> call) : call_(std::move(call)) {}
  SharedCall(const SharedCall&) = delete;
  SharedCall& operator=(const SharedCall&) = delete;

  // The answer of the call in flight when this caller arrived, or of a call
  // it starts itself when none is. Safe from any number of threads; what the
  // call threw is thrown to every caller that shared it.
  std::shared_ptr<const Value> Take();
  // The same, under the name the scrapes of /metrics know it by.
  std::shared_ptr<const Value> Scrape() { return Take(); }

 private:
  std::function<Value()> call_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool inFlight_ = false;
  uint64_t finished_ = 0;                // calls completed so far
  std::size_t waiting_ = 0;              // callers waiting for the call in flight
  std::shared_ptr<const Value> answer_;  // the last call's
  std::exception_ptr failure_;           // or what it threw
};

// Scrapes of /metrics share one exposition.
using ScrapeCoordinator = SharedCall<std::string>;

template <typename Value>
std::shared_ptr<const Value> SharedCall<Value>::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (inFlight_) {
    const uint64_t awaited = finished_ + 1;
    ++waiting_;
    done_.wait(lock, [&] { return finished_ >= awaited; });
    std::shared_ptr<const Value> answer = answer_;
    const std::exception_ptr failure = failure_;
    if (--waiting_ == 0) {
      // The last of them lets go: the answer lives on only in the answers
      // still being sent.
      answer_.reset();
      failure_ = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
    return answer;
  }
  inFlight_ = true;
  lock.unlock();
  std::shared_ptr<const Value> answer;
  std::exception_ptr failure;
  try {
    answer = std::make_shared<const Value>(call_());
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  // Kept for the callers waiting on this call only. One that came too late
  // for it waits for the next, so an answer never began before its caller
  // arrived by more than one call.
  if (waiting_ > 0) {
    answer_ = answer;
    failure_ = failure;
  }
  inFlight_ = false;
  ++finished_;
  lock.unlock();
  done_.notify_all();
  if (failure) std::rethrow_exception(failure);
  return answer;
}

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_ROUTES_METRICS_SCRAPE_H_
