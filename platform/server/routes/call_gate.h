// A bound on the module calls running at once.
#ifndef KELP_PLATFORM_SERVER_ROUTES_CALL_GATE_H_
#define KELP_PLATFORM_SERVER_ROUTES_CALL_GATE_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelp_webd {

class CallGate {
 public:
  // Lets at most `room` calls through at once; a caller waits for room at
  // most `wait`.
  CallGate(unsigned room, std::chrono::milliseconds wait) : room_(room), wait_(wait) {}
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // Takes a place; false when none came free within the wait.
  bool Enter();
  // Gives the place back; returns how many calls are still running.
  unsigned Leave();

  // A place held for a scope.
  class Pass {
   public:
    explicit Pass(CallGate& gate) : gate_(gate), held_(gate.Enter()) {}
    ~Pass() {
      if (held_) gate_.Leave();
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    bool Held() const { return held_; }

   private:
    CallGate& gate_;
    bool held_;
  };

 private:
  const unsigned room_;
  const std::chrono::milliseconds wait_;
  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned running_ = 0;
};

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_ROUTES_CALL_GATE_H_
