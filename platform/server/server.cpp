// The adapter between libmicrohttpd and the server's core: it builds each
// request's Request from the connection's own bytes (socket_tap.h), lets
// the core admit and route it (routes.h), and queues the Answer it gets.
#include "server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "answer.h"
#include "answer_timing.h"
#include "call.h"
#include "connection_watch.h"
#include "log_limit.h"
#include "memory_return.h"
#include "refusals.h"
#include "routes.h"
#include "services.h"
#include "socket_tap.h"
#include "static_files.h"

namespace kelp_webd {

namespace {

// A connection's own state: its place in the watchdog's list and its tap.
struct ConnectionState {
  explicit ConnectionState(const Limits& limits) : tap(limits) {}
  ConnectionWatch::Connection* watch = nullptr;
  TappedConnection tap;
  int fd = -1;
};

// A request's state from the handler's first call to its end.
struct RequestState {
  Request request;
  const Route* route = nullptr;
  Refusal refusal = Refusal::kNone;
};

WatchLimits watchLimits(const Limits& limits) {
  WatchLimits watch;
  watch.connections = limits.connections;
  watch.overflowConnections = limits.overflowConnections;
  watch.request = limits.request;
  watch.firstByte = limits.firstByte;
  watch.overflowRequest = limits.overflowRequest;
  watch.answer = limits.answer;
  watch.tick = limits.watchdogTick;
  return watch;
}

ConnectionState* stateOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
}

void releaseAnswer(void* answer) {
  delete static_cast<Answer*>(answer);
}

// Adds the headers of `answer` beside the security headers to `response`
// and queues it; the connection holds the response from here on.
MHD_Result queueResponse(MHD_Connection* connection, MHD_Response* response, const Answer& answer) {
  for (const SecurityHeader& header : kSecurityHeaders)
    MHD_add_response_header(response, header.name, header.value);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.type);
  bool retryAfter = false;
  for (const auto& [name, value] : answer.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
    retryAfter = retryAfter || name == MHD_HTTP_HEADER_RETRY_AFTER;
  }
  if (answer.status == MHD_HTTP_SERVICE_UNAVAILABLE && !retryAfter) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "1");
  }
  if (answer.close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result result = MHD_queue_response(connection, answer.status, response);
  MHD_destroy_response(response);
  return result;
}

// Queues `answer` on `connection`: the one place an answer goes out. The
// response holds the answer, and so its body and what it keeps, until it
// has been sent.
MHD_Result queue(MHD_Connection* connection, Answer answer) {
  ConnectionState* state = stateOf(connection);
  if (state != nullptr) {
    state->tap.Answered();
    ConnectionWatch::SetPhase(state->watch, Phase::kAnswering);
  }
  if (answer.constant != nullptr && !answer.shared) {
    // Needs no memory of the server's: the answer when memory ran out.
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.Size(), const_cast<char*>(answer.constant), MHD_RESPMEM_PERSISTENT);
    return response != nullptr ? queueResponse(connection, response, answer) : MHD_NO;
  }
  auto* held = new Answer(std::move(answer));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      held->Size(), const_cast<char*>(held->Data()), releaseAnswer, held);
  if (response == nullptr) {
    delete held;
    return MHD_NO;
  }
  return queueResponse(connection, response, *held);
}

// Queues the answer of the refusal `state` holds; `close` when the request
// is answered before its body is read, and so its connection cannot go on.
MHD_Result answerRefusal(MHD_Connection* connection, const RequestState& state, bool close) {
  const bool allow = state.route != nullptr && state.refusal == Refusal::kMethodNotAllowed;
  Answer answer = Refuse(state.refusal, allow ? AllowOf(*state.route) : std::string());
  answer.close = answer.close || close;
  return queue(connection, std::move(answer));
}

// The library's messages, each kind (its format) at most once a second.
void logFromMhd(void* cls, const char* format, va_list arguments) {
  unsigned suppressed = 0;
  if (!static_cast<LogLimit*>(cls)->Admit(format, std::chrono::steady_clock::now(), suppressed)) {
    return;
  }
  char text[512] = "http: ";
  constexpr std::size_t kPrefix = 6;
  std::vsnprintf(text + kPrefix, sizeof text - kPrefix, format, arguments);
  std::size_t size = std::strlen(text);
  while (size > kPrefix && text[size - 1] == '\n')
    text[--size] = '\0';
  if (suppressed > 0) {
    std::snprintf(text + size, sizeof text - size, " (and %u more like it held back)", suppressed);
  }
  kelp_call::LogLine(text);
}

}  // namespace

struct Server::Impl {
  explicit Impl(const ServerOptions& opts)
      : options(opts),
        files(opts.wwwRoot, opts.limits.maxFile),
        services(options, files),
        connections(watchLimits(opts.limits)) {}

  ServerOptions options;
  StaticFiles files;
  Services services;
  ConnectionWatch connections;
  LogLimit mhdLog;
  MHD_Daemon* daemon = nullptr;
  int listenFd = -1;
  uint16_t port = 0;

  std::mutex mutex;
  std::condition_variable changed;
  int inProgress = 0;  // requests between their first handler call and their end
  bool stopping = false;
  bool stopped = false;

  bool bind(std::string& error);
  bool startDaemon(std::string& error);
  void quiesce();
  void finish();

  MHD_Result handle(MHD_Connection* connection, const char* uploadData, std::size_t* uploadSize,
                    void** requestContext);
  MHD_Result begin(MHD_Connection* connection, RequestState& state);
};

namespace {

// The library is C: nothing may be thrown through it. A failed allocation
// anywhere in a request costs that request its answer, 503, and nothing
// else; the rest cannot happen, and would close the connection.
MHD_Result onAccess(void* cls, MHD_Connection* connection, const char* /*url*/,
                    const char* /*method*/, const char* /*version*/, const char* uploadData,
                    std::size_t* uploadSize, void** requestContext) {
  try {
    return static_cast<Server::Impl*>(cls)->handle(connection, uploadData, uploadSize,
                                                   requestContext);
  } catch (const std::bad_alloc&) {
    kelp_call::LogLine("out of memory while answering a request: answered 503");
    return queue(connection, Refuse(Refusal::kOutOfMemory));
  } catch (...) {
    kelp_call::LogLine("an exception while answering a request: connection closed");
    return MHD_NO;
  }
}

void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                  MHD_ConnectionNotificationCode code) {
  Server::Impl& impl = *static_cast<Server::Impl*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    auto* state = new (std::nothrow) ConnectionState(impl.options.limits);
    *socketContext = state;
    if (state == nullptr || info == nullptr) return;
    state->fd = info->connect_fd;
    try {
      state->watch = impl.connections.Open(state->fd);
    } catch (const std::bad_alloc&) {
      // Served, but neither counted nor watched: better than no answer.
      state->watch = nullptr;
    }
    state->tap.Watch(state->watch);
    if (!Tap(state->fd, &state->tap)) state->fd = -1;
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *socketContext != nullptr) {
    // The library reports the close before it closes the socket.
    auto* state = static_cast<ConnectionState*>(*socketContext);
    Untap(state->fd);
    if (state->watch != nullptr) impl.connections.Close(state->watch);
    delete state;
    *socketContext = nullptr;
  }
}

void onCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                 MHD_RequestTerminationCode /*code*/) {
  Server::Impl& impl = *static_cast<Server::Impl*>(cls);
  auto* request = static_cast<RequestState*>(*requestContext);
  if (request == nullptr) return;
  delete request;
  *requestContext = nullptr;
  ConnectionState* state = stateOf(connection);
  if (state != nullptr) {
    state->tap.Completed();
    ConnectionWatch::SetPhase(state->watch, Phase::kIdle);
  }
  std::lock_guard<std::mutex> lock(impl.mutex);
  --impl.inProgress;
  impl.changed.notify_all();
}

}  // namespace

// The handler's first call for a request: its head has arrived whole.
MHD_Result Server::Impl::begin(MHD_Connection* connection, RequestState& state) {
  bool refuseAll = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++inProgress;
    refuseAll = stopping;
  }
  ConnectionState* connectionState = stateOf(connection);
  const bool tapped = connectionState != nullptr && connectionState->fd >= 0 &&
                      connectionState->tap.Stream().Take(state.request);
  state.request.cpuAtArrival = ThreadCpuTime();
  if (!tapped || refuseAll ||
      (connectionState->watch != nullptr && ConnectionWatch::IsOverflow(connectionState->watch))) {
    state.refusal = Refusal::kUnavailable;
  } else {
    state.route = &FindRoute(state.request.path);
    state.refusal = Admit(state.request, *state.route, options.token, options.limits);
  }
  if (state.refusal == Refusal::kNone) return MHD_YES;
  // A refusal that needs no close waits for the end of the request, so
  // that the connection stays usable: the library closes a connection
  // answered before its request was read in full. A request with a body
  // is refused at once, and closed, rather than read for nothing.
  const bool hasBody = tapped && state.request.HasBody();
  if (!RowOf(state.refusal).closes && !hasBody) return MHD_YES;
  return answerRefusal(connection, state, hasBody);
}

MHD_Result Server::Impl::handle(MHD_Connection* connection, const char* uploadData,
                                std::size_t* uploadSize, void** requestContext) {
  auto* state = static_cast<RequestState*>(*requestContext);
  if (state == nullptr) {
    state = new RequestState;
    *requestContext = state;
    return begin(connection, *state);
  }
  if (*uploadSize > 0) {
    // Admit bounded a body with a length, and the tap one in chunks.
    if (state->request.body.size() + *uploadSize > options.limits.maxBody) {
      state->refusal = Refusal::kContentTooLarge;
      return answerRefusal(connection, *state, true);
    }
    state->request.body.append(uploadData, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  if (state->refusal != Refusal::kNone) return answerRefusal(connection, *state, false);
  ConnectionState* connectionState = stateOf(connection);
  if (connectionState != nullptr)
    ConnectionWatch::SetPhase(connectionState->watch, Phase::kCalling);
  return queue(connection, state->route->handler(state->request, services));
}

bool Server::Impl::bind(std::string& error) {
  // An IPv4 literal, or an IPv6 one (without brackets).
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, options.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(options.port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, options.address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(options.port);
    length = sizeof *v6;
  } else {
    error = "[" + options.address + "] is not an IP address";
    return false;
  }
  listenFd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd < 0) {
    error = std::string("socket failed: ") + std::strerror(errno);
    return false;
  }
  // SO_REUSEADDR lets a restarted server bind at once; SO_REUSEPORT is left
  // off, so that a second server on the same port fails instead of sharing it.
  const int on = 1;
  setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // [::] means IPv6 alone, whatever net.ipv6.bindv6only says: what is
  // reachable is what --listen names.
  if (address.ss_family == AF_INET6)
    setsockopt(listenFd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      listen(listenFd, SOMAXCONN) != 0) {
    error = "cannot listen on " + options.address + " port " + std::to_string(options.port) + ": " +
            std::strerror(errno);
    close(listenFd);
    listenFd = -1;
    return false;
  }
  socklen_t size = sizeof address;
  getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
  return true;
}

bool Server::Impl::startDaemon(std::string& error) {
  const Limits& limits = options.limits;
  const unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD |
                         MHD_USE_ITC | MHD_USE_ERROR_LOG;
  // The library's own bound lies past both bands by the spare connections,
  // so that a new connection is seen by the watch, which makes room for it
  // by closing the longest idle one, rather than closed by the library.
  const unsigned connectionLimit =
      limits.connections + limits.overflowConnections + limits.spareConnections;
  daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, onAccess, this, MHD_OPTION_EXTERNAL_LOGGER,
                            logFromMhd, &mhdLog, MHD_OPTION_LISTEN_SOCKET, listenFd,
                            MHD_OPTION_CONNECTION_LIMIT, connectionLimit,
                            MHD_OPTION_CONNECTION_TIMEOUT, 0U, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                            limits.connectionMemory, MHD_OPTION_THREAD_STACK_SIZE,
                            limits.threadStack, MHD_OPTION_NOTIFY_CONNECTION, onConnection, this,
                            MHD_OPTION_NOTIFY_COMPLETED, onCompleted, this, MHD_OPTION_END);
  if (daemon == nullptr) {
    error = "the HTTP daemon did not start (" + std::string(std::strerror(errno)) + ")";
    return false;
  }
  return true;
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Server> Server::Start(const ServerOptions& options, std::string& error) {
  LimitArenas();
  std::unique_ptr<Impl> impl;
  try {
    // The watchdog's thread starts here: a machine out of threads or memory
    // is a reason not to start, never an abort.
    impl = std::make_unique<Impl>(options);
  } catch (const std::exception& failure) {
    error = std::string("the server did not start: ") + failure.what();
    return nullptr;
  }
  if (!impl->bind(error)) return nullptr;
  if (!impl->startDaemon(error)) {
    close(impl->listenFd);
    return nullptr;
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() {
  impl_->quiesce();
  // MHD_stop_daemon joins every connection's thread: a handler still
  // running is waited for.
  impl_->finish();
}

uint16_t Server::Port() const {
  return impl_->port;
}

bool Server::ServesFiles() const {
  return impl_->files.Ready();
}

void Server::Impl::quiesce() {
  std::lock_guard<std::mutex> lock(mutex);
  stopping = true;
  if (listenFd < 0) return;
  const MHD_socket quiesced = MHD_quiesce_daemon(daemon);
  if (quiesced >= 0) close(quiesced);
  listenFd = -1;
}

void Server::Impl::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped) return;
    stopped = true;
  }
  MHD_stop_daemon(daemon);
  daemon = nullptr;
}

int Server::Stop(std::chrono::milliseconds grace) {
  Impl& impl = *impl_;
  impl.quiesce();
  {
    std::unique_lock<std::mutex> lock(impl.mutex);
    impl.changed.wait_for(lock, grace, [&] { return impl.inProgress == 0; });
    if (impl.inProgress > 0) return impl.inProgress;
  }
  impl.finish();
  return 0;
}

}  // namespace kelp_webd
