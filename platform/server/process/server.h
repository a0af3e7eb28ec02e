// The web server core of kelp-webd: /api routed to the loaded method tables,
// the page's files, the token, the limits and an orderly stop.
#ifndef KELP_PLATFORM_SERVER_PROCESS_SERVER_H_
#define KELP_PLATFORM_SERVER_PROCESS_SERVER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/server/routes/options.h"

namespace kelp_webd {

class Server {
 public:
  // Binds the listening socket and starts serving. Null, with `error` set,
  // when the address cannot be bound or the server does not start.
  static std::unique_ptr<Server> Start(const ServerOptions& options, std::string& error);
  // Stops as Stop(0) would, then waits for every handler still running to
  // return: destroying a server never pulls it from under a handler, but
  // may wait as long as the slowest one takes.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port it listens on (the one picked when 0 was asked for).
  uint16_t Port() const;
  // Whether the page's folder could be opened.
  bool ServesFiles() const;
  // From now on requests must carry `token`; calls already admitted finish.
  void SetToken(const std::string& token);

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

#endif  // KELP_PLATFORM_SERVER_PROCESS_SERVER_H_
