// The bytes of each connection as libmicrohttpd receives them. Debian 12's
// libmicrohttpd (0.9.75) has no hook on what it reads, and it parses a
// request its own way first: it drops an empty header name, cuts a value at
// a NUL, joins a folded line into the name, and answers some faults itself
// (twice over, for a bad Content-Length). So the server stands in for the
// C library's recv(), for the sockets of its connections only: each
// connection's bytes go through a RequestStream, which holds a head until
// it is whole and judged, and a refused request is answered by the server
// itself and its connection ended before libmicrohttpd sees a byte of it.
#ifndef KELP_PLATFORM_SERVER_SOCKET_TAP_H_
#define KELP_PLATFORM_SERVER_SOCKET_TAP_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "connection_watch.h"
#include "request_stream.h"
#include "server_limits.h"

namespace kelp_webd {

// One connection's side of the tap. Used by its own thread only, once
// registered: libmicrohttpd reads, calls the handler and ends each request
// in the connection's thread.
class TappedConnection {
 public:
  explicit TappedConnection(const Limits& limits) : stream_(limits) {}

  // The connection's place in the watch, told when a request begins.
  void Watch(ConnectionWatch::Connection* watch) { watch_ = watch; }
  // The stream of the connection's requests.
  RequestStream& Stream() { return stream_; }
  // The current request has an answer queued: a refusal found later in its
  // body is not answered again.
  void Answered() { answered_ = true; }
  // libmicrohttpd has ended the current request; when the next one is
  // refused, its answer goes out now.
  void Completed();

  // What recv() returns for `got` bytes received into `buffer` (of `size`
  // bytes) on socket `fd`: the bytes that may pass, copied to the front of
  // `buffer`; -1 with EAGAIN while a head is held; 0, after answering the
  // refusal, once the stream refused the request the library is on or
  // would read next.
  long Received(int fd, char* buffer, std::size_t size, long got);

 private:
  RequestStream stream_;
  ConnectionWatch::Connection* watch_ = nullptr;
  void sendRefusal();

  std::string pass_;    // bytes that may pass, not yet handed over
  uint64_t given_ = 0;  // bytes handed over so far
  int fd_ = -1;
  std::size_t completed_ = 0;
  bool answered_ = false;
  bool refusalSent_ = false;
};

// Routes recv() on socket `fd` through `connection` until Untap(fd); false
// when `fd` lies beyond what the tap can hold (the connection is then
// served without a request and closed).
bool Tap(int fd, TappedConnection* connection);
// Ends that; must come before the socket is closed.
void Untap(int fd);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_SOCKET_TAP_H_
