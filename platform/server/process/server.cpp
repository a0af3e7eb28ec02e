// The server's sockets on Asio: one thread accepts, reads and writes every
// connection, each connection's Connection says what to do with its bytes,
// and the route handlers run on CallThreads, their answers handed back to
// the socket's thread.
#include "platform/server/process/server.h"

#include <asio.hpp>

#include <array>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "call.h"
#include "platform/server/http/answer.h"
#include "platform/server/http/connection.h"
#include "platform/server/http/refusals.h"
#include "platform/server/process/call_threads.h"
#include "platform/server/process/log_limit.h"
#include "platform/server/routes/answer_timing.h"
#include "platform/server/routes/memory_return.h"
#include "platform/server/routes/routes.h"
#include "platform/server/routes/services.h"
#include "platform/server/routes/static_files.h"

namespace kelp_webd {

namespace {

using asio::ip::tcp;

// Bytes read from a socket at a time: a usual head whole, and little for
// each of the hundreds of connections that may wait idle.
constexpr std::size_t kReadSize = std::size_t{4} * 1024;
// How long a closed connection's socket still takes the client's late bytes,
// so that its last answer is not lost to a reset.
constexpr std::chrono::seconds kLinger{1};

// One write waiting for the socket.
struct Outgoing {
  std::string head;
  Answer answer;
  bool bodyless = false;
  bool completes = false;  // Connection::Written follows it
};

}  // namespace

// A connection's socket beside its Connection; lives on the socket thread.
struct Link {
  Link(tcp::socket s, const Limits& limits, Judge judge, Clock::time_point now, bool overflow)
      : socket(std::move(s)), connection(limits, std::move(judge), now, overflow) {}
  tcp::socket socket;
  Connection connection;
  std::array<char, kReadSize> buffer{};
  std::list<Outgoing> writes;
  bool reading = false;
  bool writing = false;
  bool busy = false;  // a request of it is being answered
  bool gone = false;  // its socket is closed
  bool lingering = false;
  Clock::time_point lingerUntil;
  std::list<std::shared_ptr<Link>>::iterator position;
};

struct Server::Impl {
  explicit Impl(const ServerOptions& opts)
      : options(opts),
        token(opts.token),
        files(opts.wwwRoot, opts.limits.maxFile),
        services(options, files),
        acceptor(io),
        ticker(io),
        threads(opts.limits.threadStack) {}

  ServerOptions options;
  std::string token;  // read and set on the socket thread only
  StaticFiles files;
  Services services;
  asio::io_context io;
  tcp::acceptor acceptor;
  asio::steady_timer ticker;
  // After the socket thread's parts: destroyed first, it waits for every
  // handler still running, whose answer may still be handed to them.
  CallThreads threads;
  std::thread ioThread;
  LogLimit log;
  std::list<std::shared_ptr<Link>> links;
  unsigned served = 0;
  unsigned overflow = 0;
  uint16_t port = 0;
  bool accepting = false;  // socket thread only, as the three below
  bool stopping = false;
  // Set by the last step on the socket thread: nothing is started after it,
  // so that the thread runs out of work and ends.
  bool closed = false;

  std::mutex mutex;
  std::condition_variable changed;
  int inProgress = 0;  // requests between their call and their answer's end
  bool finished = false;

  bool bind(std::string& error);
  void accept();
  void tick();
  Judge judge();
  void admit(tcp::socket socket);
  bool makeRoom(bool overflowBand);
  void read(const std::shared_ptr<Link>& link);
  void write(const std::shared_ptr<Link>& link);
  void run(const std::shared_ptr<Link>& link, Actions& actions);
  void call(const std::shared_ptr<Link>& link, Request request);
  void end(const std::shared_ptr<Link>& link, bool linger);
  void forget(const std::shared_ptr<Link>& link);
  void settle(const std::shared_ptr<Link>& link);
  void release(Answer answer);
  void logLimited(const char* kind, const std::string& text);
  void finish();
};

namespace {

// Answers `request` on the calling thread. Nothing may escape a call
// thread: a failed allocation costs the request its answer, 503.
Answer answerOf(Request& request, Services& services) {
  try {
    request.cpuAtArrival = ThreadCpuTime();
    return RouteOf(request.path).handler(request, services);
  } catch (const std::bad_alloc&) {
    kelp_call::LogLine("out of memory while answering a request: answered 503");
    return Refuse(Refusal::kOutOfMemory);
  } catch (...) {
    kelp_call::LogLine("an exception while answering a request: connection closed");
    Answer answer = Refuse(Refusal::kOutOfMemory);
    answer.close = true;
    return answer;
  }
}

}  // namespace

void Server::Impl::logLimited(const char* kind, const std::string& text) {
  unsigned suppressed = 0;
  if (!log.Admit(kind, Clock::now(), suppressed)) return;
  const std::string line =
      suppressed == 0 ? text
                      : text + " (and " + std::to_string(suppressed) + " more like it held back)";
  kelp_call::LogLine(line.c_str());
}

Judge Server::Impl::judge() {
  return [this](const Request& request, Answer& answer) {
    if (stopping) {
      answer = Refuse(Refusal::kUnavailable);
      return Refusal::kUnavailable;
    }
    const PathRoute& route = RouteOf(request.path);
    const Refusal refusal = Admit(request, route, token, options.limits);
    if (refusal != Refusal::kNone) {
      answer =
          Refuse(refusal, refusal == Refusal::kMethodNotAllowed ? AllowOf(route) : std::string());
    }
    return refusal;
  };
}

bool Server::Impl::bind(std::string& error) {
  asio::error_code failed;
  const asio::ip::address address = asio::ip::make_address(options.address, failed);
  if (failed) {
    error = "[" + options.address + "] is not an IP address";
    return false;
  }
  const tcp::endpoint endpoint(address, options.port);
  acceptor.open(endpoint.protocol(), failed);
  if (failed) {
    error = "socket failed: " + failed.message();
    return false;
  }
  // SO_REUSEADDR lets a restarted server bind at once; SO_REUSEPORT is left
  // off, so that a second server on the same port fails instead of sharing it.
  acceptor.set_option(tcp::acceptor::reuse_address(true), failed);
  // [::] means IPv6 alone, whatever net.ipv6.bindv6only says: what is
  // reachable is what --listen names.
  if (address.is_v6()) acceptor.set_option(asio::ip::v6_only(true), failed);
  acceptor.bind(endpoint, failed);
  if (!failed) acceptor.listen(asio::socket_base::max_listen_connections, failed);
  if (failed) {
    error = "cannot listen on " + options.address + " port " + std::to_string(options.port) + ": " +
            failed.message();
    return false;
  }
  port = acceptor.local_endpoint().port();
  return true;
}

void Server::Impl::accept() {
  accepting = true;
  acceptor.async_accept([this](const asio::error_code& failed, tcp::socket socket) {
    accepting = false;
    if (failed == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (failed) {
      // Out of descriptors or memory: tried again at the next tick, not
      // in a loop that would spin on the same failure.
      logLimited("accept", "cannot accept a connection: " + failed.message());
      return;
    }
    admit(std::move(socket));
    accept();
  });
}

// Closes the connection that has shown least of the band, for a new one;
// false when none may be closed.
bool Server::Impl::makeRoom(bool overflowBand) {
  std::shared_ptr<Link> chosen;
  for (const std::shared_ptr<Link>& link : links) {
    if (link->gone || link->lingering || link->connection.Overflow() != overflowBand) continue;
    const Standing standing = link->connection.Stand();
    if (standing == Standing::kKept) continue;
    if (chosen == nullptr) {
      chosen = link;
      continue;
    }
    const Standing best = chosen->connection.Stand();
    if (standing < best ||
        (standing == best && link->connection.Since() < chosen->connection.Since())) {
      chosen = link;
    }
  }
  if (chosen == nullptr) return false;
  end(chosen, false);
  return true;
}

void Server::Impl::admit(tcp::socket socket) {
  const Limits& limits = options.limits;
  bool overflowBand = false;
  if (served >= limits.connections && !makeRoom(false)) {
    overflowBand = true;
    if (overflow >= limits.overflowConnections && !makeRoom(true)) {
      asio::error_code ignored;
      socket.close(ignored);
      return;
    }
  }
  asio::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto link =
      std::make_shared<Link>(std::move(socket), limits, judge(), Clock::now(), overflowBand);
  link->position = links.insert(links.end(), link);
  ++(overflowBand ? overflow : served);
  read(link);
}

void Server::Impl::read(const std::shared_ptr<Link>& link) {
  if (link->gone || link->reading || (!link->lingering && !link->connection.Reads())) return;
  link->reading = true;
  link->socket.async_read_some(
      asio::buffer(link->buffer), [this, link](const asio::error_code& failed, std::size_t got) {
        link->reading = false;
        if (link->gone) return;
        if (link->lingering) {
          if (failed) {
            forget(link);
          } else {
            read(link);
          }
          return;
        }
        Actions actions;
        if (failed) {
          link->connection.Ended(Clock::now(), actions);
        } else {
          link->connection.Received(link->buffer.data(), got, Clock::now(), actions);
        }
        run(link, actions);
        if (!failed) read(link);
      });
}

void Server::Impl::write(const std::shared_ptr<Link>& link) {
  if (link->gone || link->writing || link->writes.empty()) return;
  link->writing = true;
  const Outgoing& next = link->writes.front();
  std::array<asio::const_buffer, 2> buffers = {
      asio::buffer(next.head),
      next.bodyless ? asio::const_buffer() : asio::buffer(next.answer.Data(), next.answer.Size())};
  asio::async_write(link->socket, buffers,
                    [this, link](const asio::error_code& failed, std::size_t /*sent*/) {
                      link->writing = false;
                      if (link->gone) return;
                      if (failed) {
                        end(link, false);
                        return;
                      }
                      const bool completes = link->writes.front().completes;
                      release(std::move(link->writes.front().answer));
                      link->writes.pop_front();
                      if (completes) {
                        settle(link);
                        Actions actions;
                        link->connection.Written(Clock::now(), actions);
                        run(link, actions);
                        read(link);
                      }
                      write(link);
                    });
}

void Server::Impl::run(const std::shared_ptr<Link>& link, Actions& actions) {
  for (Action& action : actions) {
    if (link->gone || link->lingering) return;
    switch (action.kind) {
      case Action::Kind::kInterim:
      case Action::Kind::kWrite: {
        Outgoing outgoing;
        outgoing.head = std::move(action.head);
        outgoing.answer = std::move(action.answer);
        outgoing.bodyless = action.bodyless;
        outgoing.completes = action.kind == Action::Kind::kWrite;
        if (outgoing.completes && !link->busy) {
          // A refusal: answered without a call, counted as a call is.
          link->busy = true;
          std::lock_guard<std::mutex> lock(mutex);
          ++inProgress;
        }
        link->writes.push_back(std::move(outgoing));
        write(link);
        break;
      }
      case Action::Kind::kCall:
        call(link, std::move(action.request));
        break;
      case Action::Kind::kClose:
        end(link, action.linger);
        break;
    }
  }
}

void Server::Impl::call(const std::shared_ptr<Link>& link, Request request) {
  link->busy = true;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++inProgress;
  }
  auto held = std::make_shared<Request>(std::move(request));
  const bool running = threads.Run([this, link, held] {
    auto answer = std::make_shared<Answer>(answerOf(*held, services));
    asio::post(io, [this, link, answer] {
      if (link->gone) return;
      Actions actions;
      link->connection.Answered(std::move(*answer), Clock::now(), actions);
      run(link, actions);
    });
  });
  if (!running) {
    logLimited("thread", "no thread for a call: answered 503");
    Actions actions;
    link->connection.Answered(Refuse(Refusal::kOutOfMemory), Clock::now(), actions);
    run(link, actions);
  }
}

// Frees what a sent answer holds on a call thread, where its call made it:
// the C library's malloc takes blocks back fastest into the arena and the
// thread cache they came from.
void Server::Impl::release(Answer answer) {
  if (!answer.shared && !answer.keep) return;
  auto held = std::make_shared<Answer>(std::move(answer));
  if (!threads.Run([held]() mutable { held.reset(); })) held.reset();
}

// The request being answered on `link` has ended, answered or not.
void Server::Impl::settle(const std::shared_ptr<Link>& link) {
  if (!link->busy) return;
  link->busy = false;
  std::lock_guard<std::mutex> lock(mutex);
  --inProgress;
  changed.notify_all();
}

void Server::Impl::end(const std::shared_ptr<Link>& link, bool linger) {
  if (link->gone || link->lingering) return;
  settle(link);
  --(link->connection.Overflow() ? overflow : served);
  asio::error_code ignored;
  if (linger) {
    // The end is sent after the last answer; what the client still sends
    // is read and dropped, for a moment, so that no reset overtakes it.
    link->lingering = true;
    link->lingerUntil = Clock::now() + kLinger;
    link->socket.shutdown(tcp::socket::shutdown_send, ignored);
    read(link);
    return;
  }
  link->socket.shutdown(tcp::socket::shutdown_both, ignored);
  forget(link);
}

void Server::Impl::forget(const std::shared_ptr<Link>& link) {
  if (link->gone) return;
  link->gone = true;
  asio::error_code ignored;
  link->socket.close(ignored);
  links.erase(link->position);
}

void Server::Impl::tick() {
  ticker.expires_after(options.limits.watchdogTick);
  ticker.async_wait([this](const asio::error_code& failed) {
    // A tick that had fired but not yet run when the timer was cancelled
    // comes without an error: it must not set the next one.
    if (failed || closed) return;
    const Clock::time_point now = Clock::now();
    for (auto at = links.begin(); at != links.end();) {
      const std::shared_ptr<Link> link = *at++;
      if (link->lingering) {
        if (now > link->lingerUntil) forget(link);
        continue;
      }
      Actions actions;
      link->connection.Tick(now, actions);
      run(link, actions);
    }
    // An accept that failed is tried again here.
    if (!stopping && !accepting && acceptor.is_open()) accept();
    tick();
  });
}

void Server::Impl::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (finished) return;
    finished = true;
  }
  asio::post(io, [this] {
    stopping = true;
    closed = true;
    asio::error_code ignored;
    acceptor.close(ignored);
    ticker.cancel();
    while (!links.empty())
      forget(links.front());
  });
  ioThread.join();
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Server> Server::Start(const ServerOptions& options, std::string& error) {
  LimitArenas();
  std::unique_ptr<Impl> impl;
  try {
    // The call thread starts here: a machine out of threads or memory is a
    // reason not to start, never an abort.
    impl = std::make_unique<Impl>(options);
    if (!impl->bind(error)) return nullptr;
    impl->accept();
    impl->tick();
    Impl* running = impl.get();
    impl->ioThread = std::thread([running] { running->io.run(); });
  } catch (const std::exception& failure) {
    error = std::string("the server did not start: ") + failure.what();
    return nullptr;
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() {
  Impl& impl = *impl_;
  impl.finish();
  // The call threads' destructor waits for every handler still running.
}

uint16_t Server::Port() const {
  return impl_->port;
}

bool Server::ServesFiles() const {
  return impl_->files.Ready();
}

void Server::SetToken(const std::string& token) {
  Impl& impl = *impl_;
  asio::post(impl.io, [&impl, token] { impl.token = token; });
}

int Server::Stop(std::chrono::milliseconds grace) {
  Impl& impl = *impl_;
  asio::post(impl.io, [&impl] {
    impl.stopping = true;
    asio::error_code ignored;
    impl.acceptor.close(ignored);
  });
  {
    std::unique_lock<std::mutex> lock(impl.mutex);
    impl.changed.wait_for(lock, grace, [&] { return impl.inProgress == 0; });
    if (impl.inProgress > 0) return impl.inProgress;
  }
  impl.finish();
  return 0;
}

}  // namespace kelp_webd
