// Destroys what a sent answer held on a thread of its own, at the lowest
// priority, so that the frees of a large answer (its body, and the thousands
// of JsonCpp blocks of the response's payload, which the C library then
// consolidates) delay neither that answer nor the next request on its
// connection.
#ifndef KELP_PLATFORM_SERVER_DEFERRED_RELEASE_H_
#define KELP_PLATFORM_SERVER_DEFERRED_RELEASE_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace kelp_webd {

// Whatever an answer keeps alive until it has been sent.
class Releasable {
 public:
  virtual ~Releasable() = default;
};

class DeferredRelease {
 public:
  // At most this many answers wait to be destroyed: past it, or when the
  // thread could not start, Release destroys at once, as if there were no
  // thread. A list answer of 10000 tasks holds about 6 MB until then.
  static constexpr std::size_t kMaxPending = 8;

  // Starts the thread, at nice 19.
  DeferredRelease();
  // Destroys what still waits, then ends the thread.
  ~DeferredRelease();
  DeferredRelease(const DeferredRelease&) = delete;
  DeferredRelease& operator=(const DeferredRelease&) = delete;

  // Takes `held` and destroys it later on the thread. Never throws: with no
  // room or no memory for it, destroys it at once.
  void Release(std::unique_ptr<Releasable> held) noexcept;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Releasable>> pending_;
  bool stopping_ = false;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_DEFERRED_RELEASE_H_
