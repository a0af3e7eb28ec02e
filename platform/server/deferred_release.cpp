#include "deferred_release.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>
#include <utility>

namespace kelp_webd {

namespace {

// The weakest nice value: the frees wait while anything else needs the CPU,
// yet are never starved for good as under SCHED_IDLE.
constexpr int kReleaseNice = 19;

}  // namespace

DeferredRelease::DeferredRelease() {
  try {
    thread_ = std::thread([this] { run(); });
    running_ = true;
  } catch (const std::system_error&) {
    running_ = false;
  }
}

DeferredRelease::~DeferredRelease() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void DeferredRelease::Release(std::unique_ptr<Releasable> held) noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_ && !stopping_ && pending_.size() < kMaxPending) {
      try {
        pending_.push_back(std::move(held));
      } catch (...) {
        // No memory for the queue's entry: `held` is destroyed below.
      }
    }
  }
  if (held == nullptr) {
    wake_.notify_one();
    return;
  }
  held.reset();
}

void DeferredRelease::run() {
  // Linux gives each thread a nice value of its own.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kReleaseNice);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;
    std::unique_ptr<Releasable> held = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    held.reset();
    lock.lock();
  }
}

}  // namespace kelp_webd
