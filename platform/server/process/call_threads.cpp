/*
 * A pool of detached threads that grows when queued tasks outnumber waiting threads and shrinks
 * back to one. Run queues a task and starts a thread if needed; work takes tasks in order and runs
 * them with the lock released. mutex_ guards the queue and both counts, while changed_ wakes
 * workers for a task and the destructor when a thread ends.
 */
#include "platform/server/process/call_threads.h"

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <utility>

namespace kelp_webd {

CallThreads::CallThreads(std::size_t stack) : stack_(stack) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!start()) throw std::system_error(EAGAIN, std::generic_category(), "no thread for calls");
}

CallThreads::~CallThreads() {
  std::unique_lock<std::mutex> lock(mutex_);
  ending_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return live_ == 0; });
}

// Called with mutex_ held.
bool CallThreads::start() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, stack_);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  const bool started = pthread_create(&thread, &attributes, &CallThreads::main, this) == 0;
  pthread_attr_destroy(&attributes);
  if (started) {
    // Counted before the thread first runs, so the next Run already sees it as waiting.
    ++live_;
    ++idle_;
  }
  return started;
}

void* CallThreads::main(void* self) {
  static_cast<CallThreads*>(self)->work();
  return nullptr;
}

void CallThreads::work() {
  // A thread beyond the one kept ready that found no task (another took
  // it) ends after this long without one.
  constexpr std::chrono::seconds kSpareIdle{1};
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait_for(lock, kSpareIdle, [this] { return ending_ || !tasks_.empty(); });
    if (tasks_.empty()) {
      if (ending_ || idle_ > 1) break;
      continue;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    --idle_;
    lock.unlock();
    task();
    // Destroys the task's captures before the lock is retaken, so a destructor among them may call
    // Run.
    task = nullptr;
    lock.lock();
    // One thread stays ready; the rest of a burst's threads end with it.
    if (idle_ > 0 && tasks_.empty()) {
      --live_;
      changed_.notify_all();
      return;
    }
    ++idle_;
  }
  --idle_;
  --live_;
  changed_.notify_all();
}

bool CallThreads::Run(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.push_back(std::move(task));
  // With one idle thread, a second task queued before it wakes needs another thread (1 < 2).
  if (idle_ < tasks_.size() && !start()) {
    if (idle_ == 0) {
      tasks_.pop_back();
      return false;
    }
  }
  changed_.notify_one();
  return true;
}

}  // namespace kelp_webd
