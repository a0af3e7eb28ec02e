/*
 * Lets one caller run call_ with the lock released while later arrivals wait on done_, then hands
 * them its answer or exception through fields that mutex_ guards.
 */
#include "metrics_scrape.h"

#include <utility>

namespace kelp_webd {

ScrapeCoordinator::ScrapeCoordinator(std::function<std::string()> call) : call_(std::move(call)) {}

std::shared_ptr<const std::string> ScrapeCoordinator::Scrape() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (inFlight_) {
    // Waits for a count rather than for inFlight_ to clear, since a newer call may have set that
    // again before this thread wakes.
    const uint64_t awaited = finished_ + 1;
    done_.wait(lock, [&] { return finished_ >= awaited; });
    if (failure_) std::rethrow_exception(failure_);
    return answer_;
  }
  inFlight_ = true;
  lock.unlock();
  std::shared_ptr<const std::string> answer;
  std::exception_ptr failure;
  try {
    answer = std::make_shared<const std::string>(call_());
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  answer_ = answer;
  failure_ = failure;
  inFlight_ = false;
  ++finished_;
  lock.unlock();
  done_.notify_all();
  if (failure) std::rethrow_exception(failure);
  return answer;
}

}  // namespace kelp_webd
