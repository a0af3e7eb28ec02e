// The server's open connections: how many there are, which lie beyond the
// limit, which one to close to make room, and a watchdog that cuts a
// connection whose request or answer takes too long, however slowly its
// bytes keep coming.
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
  kIdle,       // no byte of a request since it opened or since the last answer
  kReceiving,  // reading a request
  kCalling,    // in a handler: as long as the handler takes
  kAnswering,  // sending the answer
};

struct WatchLimits {
  unsigned connections = 0;                 // served at once; later ones are overflow
  unsigned overflowConnections = 0;         // answered 503; past both, the idlest is closed
  std::chrono::seconds request{0};          // in kIdle and kReceiving together
  std::chrono::seconds firstByte{0};        // in kIdle, on a connection that never sent a byte
  std::chrono::seconds overflowRequest{0};  // before the request, for an overflow connection
  std::chrono::seconds answer{0};           // in kAnswering
  std::chrono::milliseconds tick{0};        // how often the watchdog looks
};

class ConnectionWatch {
 public:
  struct Connection;

  // Starts the watchdog thread; throws std::system_error when it cannot.
  explicit ConnectionWatch(const WatchLimits& limits);
  // Stops it. Every connection must have been closed.
  ~ConnectionWatch();
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  // Records a connection on socket `fd`, in kIdle from now. When every
  // served place is taken, the served connection idle longest is cut to
  // make room for it; when none is idle it is an overflow connection. Past
  // both bands, the connection idle longest of any is cut.
  Connection* Open(int fd);
  // Forgets `connection`; must come before its socket is closed, so that the
  // watchdog never shuts down a descriptor that has been reused.
  void Close(Connection* connection);
  // Moves `connection` (null: nothing) to `phase`, its time in it counted
  // from now.
  static void SetPhase(Connection* connection, Phase phase);
  // Bytes of a request have arrived on `connection` (null: nothing): from
  // kIdle it moves to kReceiving, its clock running on.
  static void Begun(Connection* connection);
  // Whether `connection` lies beyond the limit.
  static bool IsOverflow(const Connection* connection);

 private:
  void watch();
  // Cuts the connection idle longest, an overflow one only when
  // `overflowToo`, other than `spared`; false when none is idle.
  bool cutIdlest(bool overflowToo, const Connection* spared);

  const WatchLimits limits_;
  std::mutex mutex_;
  std::condition_variable ending_;
  std::list<Connection*> open_;
  bool ends_ = false;
  std::thread watchdog_;
};

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_CONNECTION_WATCH_H_
