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
  // The longest request target (path and query) served; a longer one is
  // answered 414, and so is one with more parameters than maxParameters.
  std::size_t maxTarget = std::size_t{8} * 1024;
  std::size_t maxParameters = 64;
  // The largest header block served, counted as sent (name, ": ", value and
  // line end of each), and the most header lines; more is answered 431.
  std::size_t maxHeaderBlock = std::size_t{16} * 1024;
  std::size_t maxHeaders = 100;
  // Memory per connection: libmicrohttpd keeps the request line, the header
  // block, a record of each parameter and header, and the answer's headers
  // in it. Sized so that any request within the four bounds above fits with
  // its answer's headers (a record is 56 bytes on a 64-bit machine:
  // 8 KiB + 64 + 16 KiB + 100 records and the answer's 2 KiB stay under
  // 40 KiB), so each gets its answer; a request line or header block that
  // does not even fit is answered by libmicrohttpd itself (414 or 431,
  // without the security headers) or its connection closed.
  std::size_t connectionMemory = std::size_t{96} * 1024;
  // The largest form body of a POST; a longer one is answered 413.
  std::size_t maxBody = std::size_t{8} * 1024;
  // The longest file of the page's folder that is served: each is read
  // whole into memory when asked for, so that a file changed while it is
  // sent cannot stall its connection. A longer one is answered 500.
  std::size_t maxFile = std::size_t{4} * 1024 * 1024;
  // A request must arrive in full within this long of the connection's
  // opening or of the previous answer, however slowly its bytes trickle in:
  // an idle kept-alive connection is closed after this long too.
  std::chrono::seconds request{10};
  // The same for a connection of the overflow band, which is only answered
  // 503: it must send its request at once.
  std::chrono::seconds overflowRequest{2};
  // An answer must be taken by the client within this long, however slowly
  // it reads. A handler's own time is not bounded: the module's call is.
  std::chrono::seconds answer{60};
  // How often the watchdog looks: a connection lives at most this much past
  // its bound. The watchdog is the only clock; libmicrohttpd's own timeout
  // is off (it would cut an answer read slowly after 10 s of no progress,
  // and its connection threads poll without waiting in the last second
  // before it).
  std::chrono::milliseconds watchdogTick{200};
  // Calls in progress when a stop is asked for get this long to be answered.
  std::chrono::seconds stopGrace{5};
  // Each connection thread's stack; thread stacks of the C library's default
  // size (8 MiB) would fill a 32-bit address space at a few hundred threads.
  std::size_t threadStack = std::size_t{1024} * 1024;
  // Command names given a series of their own at /metrics, the rest merged
  // into command="other": a monitoring system keeps every series it is
  // given, for weeks.
  std::size_t metricsCommands = kDefaultMetricsCommands;
};

struct ServerOptions {
  std::string address = "127.0.0.1";       // an IPv4 or IPv6 literal (no brackets)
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
  // Stops as Stop(0) would, then waits for every handler still running to
  // return (libmicrohttpd joins each connection's thread): destroying a
  // server never pulls it from under a handler, but may wait as long as
  // the slowest one takes.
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
  // and every thread of it has ended. Otherwise those handlers still run:
  // the caller may exit at once, or destroy the server, which waits for them.
  int Stop(std::chrono::milliseconds grace);

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_SERVER_H_
