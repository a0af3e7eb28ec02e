// At most one log line a second of each kind, so that a fault repeated at
// the rate of a busy loop (a failing accept, a flood of bad requests)
// cannot fill a disk.
#ifndef KELP_PLATFORM_SERVER_PROCESS_LOG_LIMIT_H_
#define KELP_PLATFORM_SERVER_PROCESS_LOG_LIMIT_H_

#include <chrono>
#include <cstddef>
#include <mutex>

namespace kelp_webd {

class LogLimit {
 public:
  // Whether a line of `kind` (any stable address: a format string) may be
  // written now. When it may, `suppressed` is how many of its kind were
  // held back since the last one written.
  bool Admit(const void* kind, std::chrono::steady_clock::time_point now, unsigned& suppressed);

 private:
  struct Slot {
    const void* kind = nullptr;
    std::chrono::steady_clock::time_point last;
    unsigned suppressed = 0;
  };
  // Kinds beyond these share the last slot: the library has few messages
  // that repeat.
  static constexpr std::size_t kSlots = 16;

  std::mutex mutex_;
  Slot slots_[kSlots];
};

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_PROCESS_LOG_LIMIT_H_
