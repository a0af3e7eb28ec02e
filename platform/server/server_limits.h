// Every bound of one server, in one place: the adapter, the core and the
// connection watchdog all read them from here.
#ifndef KELP_PLATFORM_SERVER_SERVER_LIMITS_H_
#define KELP_PLATFORM_SERVER_SERVER_LIMITS_H_

#include <chrono>
#include <cstddef>


namespace kelp_webd {

// Command names given a series of their own at /metrics unless told otherwise.
constexpr std::size_t kDefaultMetricsCommands = 500;

// What one server allows. Every connection has a thread of its own, so that
// a call blocking in its handler (a list call takes a second) never holds up
// another; the limits bound those threads and what each may hold.
struct Limits {
  // Connections served at once: this many calls can be in their handlers.
  unsigned connections = 256;
  // Further connections accepted only to be answered 503 with Retry-After
  // (each must send its request within 2 s); past both, libmicrohttpd
  // closes a new connection at once. A connection that opens while all the
  // served ones are taken first closes the served one idle longest (no
  // request begun), so idle sockets cannot shut out a caller.
  unsigned overflowConnections = 64;
  // Connections libmicrohttpd accepts past both bands, each only for the
  // moment it takes to close the connection idle longest in its place.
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
  // The most cookies, all Cookie lines together: libmicrohttpd keeps a
  // record of each in the connection's memory, and the server reads none.
  std::size_t maxCookies = 100;
  // Memory per connection: libmicrohttpd keeps the request line, the header
  // block, a record of each parameter, header and cookie, and the answer's
  // headers in it. Sized so that any request within the bounds above fits
  // with its answer's headers (a record is 56 bytes on a 64-bit machine:
  // 8 KiB + 64 + 16 KiB + 200 records and the answer's 2 KiB stay under
  // 40 KiB). A request past a bound is refused by the server before
  // libmicrohttpd parses it.
  std::size_t connectionMemory = std::size_t{96} * 1024;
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
  // How often the watchdog looks: a connection lives at most this much past
  // its bound. The watchdog is the only clock; libmicrohttpd's own timeout
  // is off (it would cut an answer read slowly after 10 s of no progress,
  // and its connection threads poll without waiting in the last second
  // before it).
  std::chrono::milliseconds watchdogTick{200};
  // Calls in progress when a stop is asked for get this long to be
  // answered. A list call is one second of sampling and a walk of /proc,
  // which on a busy two-core machine with thousands of tasks can outlast
  // 5 s, and a call still waiting for room (callWait) comes on top: 20 s
  // covers both and stays well within systemd's 90 s stop timeout.
  std::chrono::seconds stopGrace{20};
  // Each connection thread's stack; thread stacks of the C library's default
  // size (8 MiB) would fill a 32-bit address space at a few hundred threads.
  std::size_t threadStack = std::size_t{1024} * 1024;
  // Command names given a series of their own at /metrics, the rest merged
  // into command="other": a monitoring system keeps every series it is
  // given, for weeks.
  std::size_t metricsCommands = kDefaultMetricsCommands;
};

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_SERVER_LIMITS_H_
