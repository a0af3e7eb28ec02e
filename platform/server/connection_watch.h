// The server's open connections: how many there are, which lie beyond the
// limit, and a watchdog that cuts a connection whose request or answer
// takes too long, however slowly its bytes keep coming.
#ifndef KELP_PLATFORM_SERVER_CONNECTION_WATCH_H_
#define KELP_PLATFORM_SERVER_CONNECTION_WATCH_H_

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace kelp_webd {

// Where a connection is in its request cycle.
enum class Phase {
  kReceiving,  // waiting for a request, or reading one
  kCalling,    // in a handler: as long as the handler takes
  kAnswering,  // sending the answer
};

struct WatchLimits {
  unsigned connections = 0;                 // served at once; later ones are overflow
  std::chrono::seconds request{0};          // in kReceiving
  std::chrono::seconds overflowRequest{0};  // in kReceiving, for an overflow connection
  std::chrono::seconds answer{0};           // in kAnswering
  std::chrono::milliseconds tick{0};        // how often the watchdog looks
};

class ConnectionWatch {
 public:
  struct Connection;

  // Starts the watchdog thread.
  explicit ConnectionWatch(const WatchLimits& limits);
  // Stops it. Every connection must have been closed.
  ~ConnectionWatch();
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  // Records a connection on socket `fd`, in kReceiving from now; it is an
  // overflow connection when more than `connections` are open with it.
  Connection* Open(int fd);
  // Forgets `connection`; must come before its socket is closed, so that the
  // watchdog never shuts down a descriptor that has been reused.
  void Close(Connection* connection);
  // Moves `connection` to `phase`, its time in it counted from now.
  void SetPhase(Connection* connection, Phase phase);
  // Whether `connection` lies beyond the limit.
  static bool IsOverflow(const Connection* connection);

 private:
  void watch();

  const WatchLimits limits_;
  std::mutex mutex_;
  std::condition_variable ending_;
  std::list<Connection*> open_;
  bool ends_ = false;
  std::thread watchdog_;
};

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_CONNECTION_WATCH_H_
