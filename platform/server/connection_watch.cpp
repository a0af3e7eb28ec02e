/*
 * Tracks open connections and shuts down those that stay too long in one phase or must make room
 * for newer ones. Open adds a Connection to a list, SetPhase and Begun record its progress, and
 * Close removes and frees it, while a watchdog thread checks the list at each tick. One mutex
 * guards the list and the changing fields. Cutting a connection only shuts its socket down; the
 * entry stays listed, marked cut, until Close.
 */
#include "connection_watch.h"

#include <sys/socket.h>

namespace kelp_webd {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

struct ConnectionWatch::Connection {
  ConnectionWatch* watch = nullptr;
  int fd = -1;
  bool overflow = false;
  bool answeredOnce = false;  // a request has been answered on it
  Phase phase = Phase::kIdle;
  Clock::time_point since;
  bool cut = false;
  std::list<Connection*>::iterator position;
};

// The thread starts during construction and uses the mutex, the list and the limits at once, so
// watchdog_ has to be initialised after them.
ConnectionWatch::ConnectionWatch(const WatchLimits& limits)
    : limits_(limits), watchdog_([this] { watch(); }) {}

ConnectionWatch::~ConnectionWatch() {
  {
    // The flag changes under the mutex so that the watchdog cannot miss the wake-up between
    // testing ends_ and starting to wait; the join then keeps the members alive until it is done.
    std::lock_guard<std::mutex> lock(mutex_);
    ends_ = true;
  }
  ending_.notify_all();
  watchdog_.join();
}

// The caller holds mutex_. Picks the connection that has been idle longest; one that is receiving,
// calling or answering is never chosen.
bool ConnectionWatch::cutIdlest(bool overflowToo, const Connection* spared) {
  Connection* idlest = nullptr;
  for (Connection* connection : open_) {
    if (connection == spared || connection->cut || connection->phase != Phase::kIdle) continue;
    if (connection->overflow && !overflowToo) continue;
    if (idlest == nullptr || connection->since < idlest->since) idlest = connection;
  }
  if (idlest == nullptr) return false;
  // Wakes the connection's thread, which then closes the connection; the
  // socket itself stays the HTTP library's to close.
  if (idlest->fd >= 0) shutdown(idlest->fd, SHUT_RDWR);
  idlest->cut = true;
  return true;
}

ConnectionWatch::Connection* ConnectionWatch::Open(int fd) {
  auto* connection = new Connection;
  connection->watch = this;
  connection->fd = fd;
  connection->since = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  unsigned served = 0;
  unsigned live = 0;
  for (const Connection* other : open_) {
    if (other->cut) continue;
    ++live;
    served += other->overflow ? 0 : 1;
  }
  connection->position = open_.insert(open_.end(), connection);
  // With room for two served connections and both taken, a third cuts the longer idle one and is
  // served in its place; if both are busy, it becomes overflow itself.
  connection->overflow = served >= limits_.connections && !cutIdlest(false, connection);
  if (live + 1 > limits_.connections + limits_.overflowConnections) {
    cutIdlest(true, connection);
  }
  return connection;
}

void ConnectionWatch::Close(Connection* connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken off the list under the mutex before it is freed, so a watchdog pass never meets a dead
    // pointer.
    open_.erase(connection->position);
  }
  delete connection;
}

void ConnectionWatch::SetPhase(Connection* connection, Phase phase) {
  if (connection == nullptr) return;
  std::lock_guard<std::mutex> lock(connection->watch->mutex_);
  if (phase == Phase::kIdle && connection->phase != Phase::kIdle) connection->answeredOnce = true;
  connection->phase = phase;
  connection->since = Clock::now();
}

void ConnectionWatch::Begun(Connection* connection) {
  if (connection == nullptr) return;
  std::lock_guard<std::mutex> lock(connection->watch->mutex_);
  // The start time is left alone, so the request's limit counts from when the connection became
  // idle and the first byte does not renew it.
  if (connection->phase == Phase::kIdle) connection->phase = Phase::kReceiving;
}

bool ConnectionWatch::IsOverflow(const Connection* connection) {
  // Set once in Open, before any other thread sees the connection.
  return connection->overflow;
}

void ConnectionWatch::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!ends_) {
    ending_.wait_for(lock, limits_.tick);
    const Clock::time_point now = Clock::now();
    for (Connection* connection : open_) {
      // A running call has no time limit here, however long it takes.
      if (connection->cut || connection->fd < 0 || connection->phase == Phase::kCalling) continue;
      // An answer being sent has its own limit, for overflow connections too. Otherwise overflow
      // gets overflowRequest, a connection still silent since it opened gets firstByte, and the
      // rest, including one idle between requests, keep the request limit.
      std::chrono::seconds limit = limits_.request;
      if (connection->phase == Phase::kAnswering) {
        limit = limits_.answer;
      } else if (connection->overflow) {
        limit = limits_.overflowRequest;
      } else if (connection->phase == Phase::kIdle && !connection->answeredOnce) {
        limit = limits_.firstByte;
      }
      if (now - connection->since <= limit) continue;
      shutdown(connection->fd, SHUT_RDWR);
      connection->cut = true;
    }
  }
}

}  // namespace kelp_webd
