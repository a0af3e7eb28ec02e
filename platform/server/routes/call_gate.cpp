/*
 * Counts running calls under a mutex: Enter waits a bounded time for a place, and Leave frees one
 * and wakes one waiter.
 */
#include "platform/server/routes/call_gate.h"

namespace kelp_webd {

bool CallGate::Enter() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!freed_.wait_for(lock, wait_, [this] { return running_ < room_; })) return false;
  ++running_;
  return true;
}

unsigned CallGate::Leave() {
  unsigned running = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running = --running_;
  }
  freed_.notify_one();
  return running;
}

}  // namespace kelp_webd
