// Every bound of one server, in one place: the sockets, each connection and
// the routes all read them from here.
#ifndef KELP_PLATFORM_SERVER_HTTP_LIMITS_H_
#define KELP_PLATFORM_SERVER_HTTP_LIMITS_H_

#include <chrono>
#include <cstddef>

namespace kelp_webd {

// Command names given a series of their own at /metrics unless told otherwise.
constexpr std::size_t kDefaultMetricsCommands = 500;

// What one server allows. One thread reads and writes every connection;
// each call in its handler has a thread of its own, so that a call blocking
// there (a list call takes a second) never holds up another. The limits
// bound the connections, what each may send and hold, and how long each
// step may take.
// Every Connection is given them, so that a test can give milliseconds.
struct Limits {
  // Connections served at once: this many calls can be in their handlers.
  unsigned connections = 256;
  // Further connections accepted only to be answered 503 with Retry-After
  // (each must send its request within 2 s). A connection that opens while
  // every served place is taken first closes the served one that has shown
  // least: none, or less than a whole request line, longest first, then the
  // one idle longest after an answer. So sockets that send nothing or a
  // byte cannot shut out a caller, while one whose request is read or
  // answered keeps its place. Past both bands, the same holds among the
  // overflow ones; when none may go, the new connection is closed at once.
  unsigned overflowConnections = 64;
  // Descriptors past both bands, each held only for the moment it takes to
  // accept a connection and close it, or another in its place.
  unsigned spareConnections = 8;
  // The longest request target (path and query) served; a longer one is
  // answered 414, and so is one with more parameters than maxParameters.
  std::size_t maxTarget = std::size_t{8} * 1024;
  std::size_t maxParameters = 64;
  // The largest header block served, counted as sent (name, ": ", value and
  // line end of each), and the most header lines; more is answered 431.
  // The same bounds hold for a chunked body's trailer.
  std::size_t maxHeaderBlock = std::size_t{16} * 1024;
  std::size_t maxHeaders = 100;
  // The most cookies, all Cookie lines together: the server reads none, and
  // a client that sends thousands is no browser of the page.
  std::size_t maxCookies = 100;
  // The largest form body of a POST; a longer one is answered 413.
  std::size_t maxBody = std::size_t{8} * 1024;
  // The longest file of the page's folder that is served: each is read
  // whole into memory when asked for, so that a file changed while it is
  // sent cannot stall its connection. A longer one is answered 500.
  std::size_t maxFile = std::size_t{4} * 1024 * 1024;
  // Module calls running at once, every /api call and /metrics scrape
  // together. List calls and scrapes share one call among all who arrive
  // while it runs, so pollers cost one call, not one each; the bound keeps
  // other calls from running the memory out (a list call peaks at about
  // 2 KiB a task). A call that finds no room waits up to callWait, then is
  // answered 503 with Retry-After.
  unsigned calls = 4;
  std::chrono::seconds callWait{10};
  // A request must arrive in full within this long of the connection's
  // opening or of the previous answer, however slowly its bytes trickle in:
  // an idle kept-alive connection is closed after this long too.
  std::chrono::milliseconds request = std::chrono::seconds(10);
  // A connection that has sent nothing at all since it opened is closed
  // after this long: a client opens one to send a request.
  std::chrono::milliseconds firstByte = std::chrono::seconds(3);
  // The same for a connection of the overflow band, which is only answered
  // 503: it must send its request at once.
  std::chrono::milliseconds overflowRequest = std::chrono::seconds(2);
  // An answer must be taken by the client within this long, however slowly
  // it reads. A handler's own time is not bounded: the module's call is.
  std::chrono::milliseconds answer = std::chrono::seconds(60);
  // How often the socket thread looks at every connection's clock: a
  // connection lives at most this much past its bound.
  std::chrono::milliseconds watchdogTick{200};
  // Calls in progress when a stop is asked for get this long to be
  // answered. A list call is one second of sampling and a walk of /proc,
  // which on a busy two-core machine with thousands of tasks can outlast
  // 5 s, and a call still waiting for room (callWait) comes on top: 20 s
  // covers both and stays well within systemd's 90 s stop timeout.
  std::chrono::seconds stopGrace{20};
  // Each call thread's stack; thread stacks of the C library's default size
  // (8 MiB) would fill a 32-bit address space at a few hundred threads.
  std::size_t threadStack = std::size_t{1024} * 1024;
  // Command names given a series of their own at /metrics, the rest merged
  // into command="other": a monitoring system keeps every series it is
  // given, for weeks.
  std::size_t metricsCommands = kDefaultMetricsCommands;
};

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_HTTP_LIMITS_H_
