// The web server core of kelp-webd: /api routed to the loaded method tables,
// the page's files, the token, the limits and an orderly stop.
#ifndef KELP_PLATFORM_SERVER_SERVER_H_
#define KELP_PLATFORM_SERVER_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelp/webapi.h"
#include "metrics.h"

namespace kelp_webd {

// What one server allows. Every connection has a thread of its own, so that
// a call blocking in its handler (a list call takes a second) never holds up
// another; the limits bound those threads and what each may hold.
struct Limits {
  // Connections served at once: this many calls can be in their handlers.
  unsigned connections = 256;
  // Further connections accepted only to be answered 503 with Retry-After
  // (each must send its request within 2 s); past both, libmicrohttpd
  // closes a new connection at once.
  unsigned overflowConnections = 64;
  // Memory per connection, which holds the request line and the header
  // block: a longer request line is answered 414, a longer header block 431.
  std::size_t connectionMemory = std::size_t{32} * 1024;
  // The largest form body of a POST; a longer one is answered 413.
  std::size_t maxBody = std::size_t{8} * 1024;
  // The longest file of the page's folder that is served: each is read
  // whole into memory when asked for, so that a file changed while it is
  // sent cannot stall its connection. A longer one is answered 500.
  std::size_t maxFile = std::size_t{4} * 1024 * 1024;
  // A connection with no traffic for this long is closed.
  unsigned idleSeconds = 10;
  // A request must arrive in full within this long of the connection's
  // opening or of the previous answer, however slowly its bytes trickle in.
  unsigned requestSeconds = 10;
  // An answer must be taken by the client within this long.
  unsigned answerSeconds = 60;
  // Each connection thread's stack; thread stacks of the C library's default
  // size (8 MiB) would fill a 32-bit address space at a few hundred threads.
  std::size_t threadStack = std::size_t{1024} * 1024;
  // Command names given a series of their own at /metrics, the rest merged
  // into command="other": a monitoring system keeps every series it is
  // given, for weeks.
  std::size_t metricsCommands = kDefaultMetricsCommands;
};

struct ServerOptions {
  std::string address = "127.0.0.1";       // IPv4, dotted
  uint16_t port = 8080;                    // 0: any free port
  std::string token;                       // what "Authorization: Bearer" must carry
  std::string wwwRoot;                     // the page's folder; unreadable: no files served
  std::vector<KELP::APIMethodEntry> rows;  // the method rows of every loaded module
  Limits limits;
};

class Server {
 public:
  // Binds the listening socket and starts serving. Null, with `error` set,
  // when the address cannot be bound or the server does not start.
  static std::unique_ptr<Server> Start(const ServerOptions& options, std::string& error);
  // Stop(0) unless stopped before.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port it listens on (the one picked when 0 was asked for).
  uint16_t Port() const;
  // Whether the page's folder could be opened.
  bool ServesFiles() const;

  // Stops accepting connections, answers further requests on open ones with
  // 503, and waits up to `grace` for the requests in progress to be answered.
  // Returns how many were still in progress; when 0, the server has stopped
  // and every thread of it has ended. Otherwise those handlers still run and
  // the server must not be destroyed before they end (the caller may exit).
  int Stop(std::chrono::milliseconds grace);

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_SERVER_H_
