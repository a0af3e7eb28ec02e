// The threads that run the route handlers: a module call blocks for its
// second of sampling, so each call in progress has a thread of its own,
// and the connections' reading and writing never waits for one.
#ifndef KELP_PLATFORM_SERVER_PROCESS_CALL_THREADS_H_
#define KELP_PLATFORM_SERVER_PROCESS_CALL_THREADS_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kelp_webd {

class CallThreads {
 public:
  // Starts one thread, ready for the first call, each with a stack of
  // `stack` bytes; throws std::system_error when it cannot, so that a
  // machine without room for threads fails the start, not the first call.
  explicit CallThreads(std::size_t stack);
  // Waits for every task given to have run and every thread to have ended.
  ~CallThreads();
  CallThreads(const CallThreads&) = delete;
  CallThreads& operator=(const CallThreads&) = delete;

  // Runs `task` on a thread that is free, or on a new one; false when no
  // thread is free and none can be started.
  bool Run(std::function<void()> task);

 private:
  static void* main(void* self);
  bool start();
  void work();

  const std::size_t stack_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;  // threads waiting for a task
  std::size_t live_ = 0;
  bool ending_ = false;
};

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_PROCESS_CALL_THREADS_H_
