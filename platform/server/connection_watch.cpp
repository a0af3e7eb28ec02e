#include "connection_watch.h"

#include <sys/socket.h>

namespace kelp_webd {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

struct ConnectionWatch::Connection {
  int fd = -1;
  bool overflow = false;
  Phase phase = Phase::kReceiving;
  Clock::time_point since;
  bool cut = false;
  std::list<Connection*>::iterator position;
};

ConnectionWatch::ConnectionWatch(const WatchLimits& limits)
    : limits_(limits), watchdog_([this] { watch(); }) {}

ConnectionWatch::~ConnectionWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ends_ = true;
  }
  ending_.notify_all();
  watchdog_.join();
}

ConnectionWatch::Connection* ConnectionWatch::Open(int fd) {
  auto* connection = new Connection;
  connection->fd = fd;
  connection->since = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  connection->position = open_.insert(open_.end(), connection);
  connection->overflow = open_.size() > limits_.connections;
  return connection;
}

void ConnectionWatch::Close(Connection* connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(connection->position);
  }
  delete connection;
}

void ConnectionWatch::SetPhase(Connection* connection, Phase phase) {
  std::lock_guard<std::mutex> lock(mutex_);
  connection->phase = phase;
  connection->since = Clock::now();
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
      if (connection->cut || connection->fd < 0 || connection->phase == Phase::kCalling) continue;
      const std::chrono::seconds limit = connection->phase == Phase::kAnswering ? limits_.answer
                                         : connection->overflow ? limits_.overflowRequest
                                                                : limits_.request;
      if (now - connection->since <= limit) continue;
      // Wakes the connection's thread, which then closes the connection; the
      // socket itself stays the HTTP library's to close.
      shutdown(connection->fd, SHUT_RDWR);
      connection->cut = true;
    }
  }
}

}  // namespace kelp_webd
