#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
#include <utility>

#include "answer_timing.h"
#include "call.h"
#include "call_params.h"
#include "compress.h"
#include "connection_watch.h"
#include "json_writer.h"
#include "log_limit.h"
#include "machine_facts.h"
#include "metrics.h"
#include "metrics_scrape.h"
#include "static_files.h"
#include "token.h"

namespace kelp_webd {

namespace {

struct Route;

struct RequestState {
  const Route* route = nullptr;
  unsigned refusal = 0;  // the status the request is refused with; 0: none
  bool started = false;  // the handler has seen it, and counts it in progress
  bool post = false;
  bool formBody = false;
  bool bodyTooLarge = false;
  std::string body;
  std::chrono::nanoseconds cpuAtArrival = ThreadCpuTime();
};

// The methods a route takes, one bit each, in the order Allow lists them.
enum MethodBit : unsigned { kGet = 1U << 0, kHead = 1U << 1, kPost = 1U << 2 };

const struct {
  MethodBit bit;
  const char* name;
} kMethodNames[] = {
    {kGet, MHD_HTTP_METHOD_GET},
    {kHead, MHD_HTTP_METHOD_HEAD},
    {kPost, MHD_HTTP_METHOD_POST},
};

unsigned methodBit(const char* method) {
  for (const auto& row : kMethodNames) {
    if (std::strcmp(method, row.name) == 0) return row.bit;
  }
  return 0;
}
constexpr const char* kRetryAfterSeconds = "1";
// What a scrape of /metrics lists: the process module's list call.
constexpr const char* kListApi = "KELP.Core.System.Process";
constexpr int32_t kListVersion = 1;
constexpr const char* kListMethod = "list";

struct Header {
  const char* name;
  const char* value;
};

// Headers on every answer of the server's own: no type sniffing, nothing
// from elsewhere, no framing, no referrer.
const Header kSecurityHeaders[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy",
     "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
};

void addSecurityHeaders(MHD_Response* response) {
  for (const Header& header : kSecurityHeaders)
    MHD_add_response_header(response, header.name, header.value);
}

bool isFormType(const char* type) {
  static constexpr char kForm[] = "application/x-www-form-urlencoded";
  constexpr std::size_t kFormSize = sizeof kForm - 1;
  if (type == nullptr || strncasecmp(type, kForm, kFormSize) != 0) return false;
  const char* rest = type + kFormSize;
  while (*rest == ' ' || *rest == '\t')
    ++rest;
  return *rest == '\0' || *rest == ';';
}

WatchLimits watchLimits(const Limits& limits) {
  WatchLimits watch;
  watch.connections = limits.connections;
  watch.request = limits.request;
  watch.overflowRequest = limits.overflowRequest;
  watch.answer = limits.answer;
  watch.tick = limits.watchdogTick;
  return watch;
}

}  // namespace

struct Server::Impl {
  explicit Impl(const ServerOptions& opts)
      : options(opts),
        files(opts.wwwRoot, opts.limits.maxFile),
        connections(watchLimits(opts.limits)),
        scrapes([this] { return listMetrics(); }) {}

  ServerOptions options;
  StaticFiles files;
  ConnectionWatch connections;
  ScrapeCoordinator scrapes;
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

  MHD_Result handle(MHD_Connection* connection, const char* url, const char* method,
                    const char* uploadData, std::size_t* uploadSize, void** requestContext);
  // Checks a request's first call against its route: framing, method,
  // token, the body's length. Returns 0, or the status to refuse it with.
  unsigned admit(MHD_Connection* connection, const char* url, const char* method,
                 RequestState& request) const;
  // Answers the refusal `request` holds.
  MHD_Result answerRefusal(MHD_Connection* connection, const RequestState& request);
  static bool isOverflow(MHD_Connection* connection);
  MHD_Result serveFile(MHD_Connection* connection, const char* url, RequestState& request);
  MHD_Result serveCall(MHD_Connection* connection, const char* url, RequestState& request);
  std::string callEnvelope(MHD_Connection* connection, RequestState& request,
                           KELP::APIResponse& response, AnswerTiming& timing) const;
  MHD_Result serveMetrics(MHD_Connection* connection, const char* url, RequestState& request);
  MHD_Result serveMachine(MHD_Connection* connection, const char* url, RequestState& request);
  // One list call of the process module, as an exposition.
  std::string listMetrics() const;
  void setPhase(MHD_Connection* connection, Phase phase);
  // Queues a short text answer with `status`, the connection's time now
  // counted as an answer's.
  MHD_Result answerText(MHD_Connection* connection, unsigned status, const char* text,
                        std::initializer_list<Header> headers = {});
};

namespace {

// A route: the path it serves, the methods it takes, whether it needs the
// token, and the handler that answers once the request has arrived in full.
struct Route {
  const char* path;  // the exact path; null: any other path, a file of the page's folder
  unsigned methods;  // MethodBit values
  bool needsToken;
  MHD_Result (Server::Impl::*handler)(MHD_Connection* connection, const char* url,
                                      RequestState& request);
};

// Every path the server answers. A method a route does not take is 405 with
// the route's own methods as Allow; the last row takes every other path.
const Route kRoutes[] = {
    {"/api", kGet | kHead | kPost, true, &Server::Impl::serveCall},
    {"/metrics", kGet | kHead, true, &Server::Impl::serveMetrics},
    {"/machine", kGet | kHead, true, &Server::Impl::serveMachine},
    {nullptr, kGet | kHead, false, &Server::Impl::serveFile},
};

const Route& findRoute(const char* url) {
  for (const Route& route : kRoutes) {
    if (route.path == nullptr || std::strcmp(url, route.path) == 0) return route;
  }
  return kRoutes[std::size(kRoutes) - 1];
}

// The Allow header of `route`: its methods in the order of kMethodNames.
std::string allowedMethods(const Route& route) {
  std::string allow;
  for (const auto& row : kMethodNames) {
    if ((route.methods & row.bit) == 0) continue;
    if (!allow.empty()) allow += ", ";
    allow += row.name;
  }
  return allow;
}

}  // namespace

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

// Adds the headers every answer carries (the security headers, the type,
// then `headers`) to `response` and queues it with `status`; the
// connection holds the response from here on.
MHD_Result queueResponse(MHD_Connection* connection, unsigned status, MHD_Response* response,
                         const char* contentType, std::initializer_list<Header> headers) {
  addSecurityHeaders(response);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  for (const Header& header : headers)
    MHD_add_response_header(response, header.name, header.value);
  const MHD_Result result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return result;
}

// A call's answer: the response stays alive beside the body written from
// it, and both are freed once the answer has been sent. At 10000 tasks that
// is a body of 850 KB and the response's payload of some 70000 JsonCpp
// blocks, whose frees (and the C library's consolidation of them) would
// otherwise come before the first byte of the answer.
struct CallAnswer {
  KELP::APIResponse response;
  std::string body;
  std::string plain;  // the uncompressed body, when `body` is gzip
  AnswerTiming timing;
};

void releaseCallAnswer(void* answer) {
  delete static_cast<CallAnswer*>(answer);
}

struct AcceptEncoding {
  bool present = false;
  std::string joined;  // every field's value, joined by commas
};

MHD_Result joinAcceptEncoding(void* cls, MHD_ValueKind /*kind*/, const char* key,
                              const char* value) {
  if (strcasecmp(key, MHD_HTTP_HEADER_ACCEPT_ENCODING) != 0) return MHD_YES;
  auto* fields = static_cast<AcceptEncoding*>(cls);
  if (fields->present) fields->joined += ',';
  fields->present = true;
  if (value != nullptr) fields->joined += value;
  return MHD_YES;
}

// Whether the request's Accept-Encoding fields, all of them, admit gzip; a
// request without one gets the body as it is.
bool wantsGzip(MHD_Connection* connection) {
  AcceptEncoding fields;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, joinAcceptEncoding, &fields);
  return fields.present && AcceptsGzip(fields.joined);
}

// Queues a call's answer with status 200, gzip when the client takes it and
// the body is long enough; libmicrohttpd frees `answer` after sending it.
MHD_Result queueCallAnswer(MHD_Connection* connection, std::chrono::nanoseconds cpuAtArrival,
                           std::unique_ptr<CallAnswer> answer) {
  bool gzip = false;
  if (answer->body.size() >= kGzipMinimumSize && wantsGzip(connection)) {
    const std::chrono::nanoseconds start = ThreadCpuTime();
    std::string compressed;
    if (Gzip(answer->body, kGzipLevel, compressed)) {
      answer->plain.swap(answer->body);
      answer->body.swap(compressed);
      gzip = true;
    }
    answer->timing.gzip = ThreadCpuTime() - start;
  }
  answer->timing.total = ThreadCpuTime() - cpuAtArrival;
  const std::string serverTiming = ServerTimingValue(answer->timing);
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      answer->body.size(), answer->body.data(), releaseCallAnswer, answer.get());
  if (response == nullptr) return MHD_NO;
  static_cast<void>(answer.release());  // the response's now: releaseCallAnswer ends it
  MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ACCEPT_ENCODING);
  if (gzip) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
  MHD_add_response_header(response, "Server-Timing", serverTiming.c_str());
  return queueResponse(connection, MHD_HTTP_OK, response, kJsonType,
                       {{MHD_HTTP_HEADER_CACHE_CONTROL, "no-store"}});
}

// Answers when memory has run out: the bodies are constants, and the
// library's own allocations for the headers fail without throwing. Returns
// MHD_NO, which closes the connection, when not even that could be made.
MHD_Result queueConstant(MHD_Connection* connection, unsigned status, const char* body,
                         const char* contentType, std::initializer_list<Header> headers) {
  MHD_Response* response = MHD_create_response_from_buffer(
      std::strlen(body), const_cast<char*>(body), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) return MHD_NO;
  return queueResponse(connection, status, response, contentType, headers);
}

// The answer to a request during which memory ran out, outside a call.
MHD_Result queueOutOfMemory(MHD_Connection* connection) {
  return queueConstant(
      connection, MHD_HTTP_SERVICE_UNAVAILABLE, "503 Service Unavailable\n",
      "text/plain; charset=utf-8",
      {{MHD_HTTP_HEADER_RETRY_AFTER, kRetryAfterSeconds}, {MHD_HTTP_HEADER_CONNECTION, "close"}});
}

void freeBody(void* body) {
  delete static_cast<std::string*>(body);
}

// The response owns the body from here on: a list of thousands of tasks is
// sent from the string it was written into, not from a copy.
MHD_Result queue(MHD_Connection* connection, unsigned status, std::string body,
                 const char* contentType, std::initializer_list<Header> headers = {}) {
  auto* owned = new std::string(std::move(body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      owned->size(), owned->data(), freeBody, owned);
  if (response == nullptr) {
    // The library found no memory for the response.
    delete owned;
    return queueOutOfMemory(connection);
  }
  return queueResponse(connection, status, response, contentType, headers);
}

// The library is C: nothing may be thrown through it. A failed allocation
// anywhere in a request costs that request its answer, 503, and nothing
// else; the rest cannot happen, and would close the connection.
MHD_Result onAccess(void* cls, MHD_Connection* connection, const char* url, const char* method,
                    const char* /*version*/, const char* uploadData, std::size_t* uploadSize,
                    void** requestContext) {
  try {
    return static_cast<Server::Impl*>(cls)->handle(connection, url, method, uploadData, uploadSize,
                                                   requestContext);
  } catch (const std::bad_alloc&) {
    kelp_call::LogLine("out of memory while answering a request: answered 503");
    return queueOutOfMemory(connection);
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
    try {
      *socketContext = impl.connections.Open(info != nullptr ? info->connect_fd : -1);
    } catch (const std::bad_alloc&) {
      // Served, but neither counted nor watched: better than no answer.
      *socketContext = nullptr;
    }
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *socketContext != nullptr) {
    // MHD reports the close before it closes the socket.
    impl.connections.Close(static_cast<ConnectionWatch::Connection*>(*socketContext));
    *socketContext = nullptr;
  }
}

void onCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                 MHD_RequestTerminationCode /*code*/) {
  Server::Impl& impl = *static_cast<Server::Impl*>(cls);
  auto* request = static_cast<RequestState*>(*requestContext);
  if (request == nullptr) return;
  const bool started = request->started;
  delete request;
  *requestContext = nullptr;
  impl.setPhase(connection, Phase::kReceiving);
  // A request the library ended before the handler saw it was never counted.
  if (!started) return;
  std::lock_guard<std::mutex> lock(impl.mutex);
  --impl.inProgress;
  impl.changed.notify_all();
}

// Sees the request target as soon as the request line is read, before the
// library stores its parameters in the connection's memory: a target that
// is too long, or holds too many parameters, is refused with 414 here, its
// parameters cut off so that they never fill that memory. The state made
// here is the request's from then on.
void* onRequestLine(void* cls, const char* uri, MHD_Connection* /*connection*/) {
  const Limits& limits = static_cast<Server::Impl*>(cls)->options.limits;
  auto* request = new (std::nothrow) RequestState;
  if (request == nullptr) return nullptr;
  const std::size_t size = std::strlen(uri);
  const char* query = std::strchr(uri, '?');
  std::size_t parameters = 0;
  if (query != nullptr) {
    parameters = 1;
    for (const char* p = query; *p != '\0'; ++p)
      parameters += *p == '&' ? 1 : 0;
  }
  if (size > limits.maxTarget || parameters > limits.maxParameters) {
    request->refusal = MHD_HTTP_URI_TOO_LONG;
    // The library parses the parameters from the byte after the '?', which
    // lies in its own read buffer: ending the string there leaves none.
    if (query != nullptr) const_cast<char*>(query)[1] = '\0';
  }
  return request;
}

// The size of the header block as received, each line's name, value and
// the four bytes of ": " and its line end, and the count of lines.
struct HeaderBlock {
  std::size_t bytes = 0;
  std::size_t lines = 0;
};

MHD_Result measureHeader(void* cls, MHD_ValueKind /*kind*/, const char* key, const char* value) {
  auto& block = *static_cast<HeaderBlock*>(cls);
  block.bytes += std::strlen(key) + (value != nullptr ? std::strlen(value) : 0) + 4;
  ++block.lines;
  return MHD_YES;
}

// The path and the parameters arrive as the client sent them; the server
// decodes them itself, so that an encoded NUL or slash is seen as such.
std::size_t keepEscaped(void* /*cls*/, MHD_Connection* /*connection*/, char* text) {
  return std::strlen(text);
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

// What the headers say of a request's body framing.
struct Framing {
  const char* length = nullptr;  // the first Content-Length
  bool lengthsDiffer = false;    // a later Content-Length says otherwise
  bool transferEncoding = false;
  bool onlyChunked = true;  // every Transfer-Encoding value is exactly "chunked"
  int transferEncodings = 0;
};

// Blanks and tabs trimmed from both ends of `value`, compared without case.
bool isToken(const char* value, const char* token) {
  while (*value == ' ' || *value == '\t')
    ++value;
  const std::size_t size = std::strlen(token);
  if (strncasecmp(value, token, size) != 0) return false;
  value += size;
  while (*value == ' ' || *value == '\t')
    ++value;
  return *value == '\0';
}

MHD_Result collectFraming(void* cls, MHD_ValueKind /*kind*/, const char* key, const char* value) {
  auto& framing = *static_cast<Framing*>(cls);
  if (value == nullptr) value = "";
  if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
    if (framing.length == nullptr) {
      framing.length = value;
    } else if (std::strcmp(framing.length, value) != 0) {
      framing.lengthsDiffer = true;
    }
  } else if (strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) {
    framing.transferEncoding = true;
    ++framing.transferEncodings;
    framing.onlyChunked = framing.onlyChunked && isToken(value, "chunked");
  }
  return MHD_YES;
}

// Whether the body's framing is ambiguous (RFC 9112, 6.3): two lengths
// that differ, a length beside a transfer coding, or any transfer coding
// but one "chunked". A proxy in front may frame such a request otherwise,
// so the bytes after it cannot be trusted to start the next request.
bool ambiguousFraming(MHD_Connection* connection) {
  Framing framing;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, collectFraming, &framing);
  if (framing.lengthsDiffer) return true;
  if (!framing.transferEncoding) return false;
  return framing.length != nullptr || !framing.onlyChunked || framing.transferEncodings != 1;
}

// Whether the request announces a body.
bool hasBody(MHD_Connection* connection) {
  const char* length =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                     MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr ||
         (length != nullptr && std::strtoull(length, nullptr, 10) > 0);
}

// Refusals after which the connection is closed: the client is told to go
// away (503), or what follows on the connection cannot be trusted (400,
// 413).
bool needsClose(unsigned status) {
  return status == MHD_HTTP_SERVICE_UNAVAILABLE || status == MHD_HTTP_BAD_REQUEST ||
         status == MHD_HTTP_CONTENT_TOO_LARGE || status == MHD_HTTP_URI_TOO_LONG ||
         status == MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE;
}

MHD_Result collectArgument(void* cls, MHD_ValueKind /*kind*/, const char* key, std::size_t keySize,
                           const char* value, std::size_t valueSize) {
  auto* encoded = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
  encoded->emplace_back(std::string(key, keySize),
                        value != nullptr ? std::string(value, valueSize) : std::string());
  return MHD_YES;
}

}  // namespace

void Server::Impl::setPhase(MHD_Connection* connection, Phase phase) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (info == nullptr || info->socket_context == nullptr) return;
  connections.SetPhase(static_cast<ConnectionWatch::Connection*>(info->socket_context), phase);
}

MHD_Result Server::Impl::answerText(MHD_Connection* connection, unsigned status, const char* text,
                                    std::initializer_list<Header> headers) {
  setPhase(connection, Phase::kAnswering);
  return queue(connection, status, std::string(text) + "\n", "text/plain; charset=utf-8", headers);
}

MHD_Result Server::Impl::handle(MHD_Connection* connection, const char* url, const char* method,
                                const char* uploadData, std::size_t* uploadSize,
                                void** requestContext) {
  auto* request = static_cast<RequestState*>(*requestContext);
  if (request == nullptr) {
    // onRequestLine found no memory for it.
    request = new RequestState;
    *requestContext = request;
  }
  if (!request->started) {
    request->started = true;
    bool refuseAll = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++inProgress;
      refuseAll = stopping;
    }
    if (refuseAll || isOverflow(connection)) {
      request->refusal = MHD_HTTP_SERVICE_UNAVAILABLE;
    } else if (request->refusal == 0) {
      request->refusal = admit(connection, url, method, *request);
    }
    // A refusal that needs no close waits for the end of the request, so
    // that the connection stays usable: the library closes a connection
    // answered before its request was read in full. A request with a body
    // is refused at once, and closed, rather than read for nothing.
    if (request->refusal == 0 || (!needsClose(request->refusal) && !hasBody(connection))) {
      return MHD_YES;
    }
    return answerRefusal(connection, *request);
  }

  if (*uploadSize > 0) {
    // A body sent in chunks has no length up front: it is read on, but not
    // kept, once it passes the limit.
    if (!request->bodyTooLarge && request->body.size() + *uploadSize <= options.limits.maxBody) {
      request->body.append(uploadData, *uploadSize);
    } else {
      request->bodyTooLarge = true;
      request->body.clear();
    }
    *uploadSize = 0;
    return MHD_YES;
  }
  if (request->bodyTooLarge) request->refusal = MHD_HTTP_CONTENT_TOO_LARGE;
  if (request->refusal != 0) return answerRefusal(connection, *request);
  return (this->*request->route->handler)(connection, url, *request);
}

bool Server::Impl::isOverflow(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr && info->socket_context != nullptr &&
         ConnectionWatch::IsOverflow(
             static_cast<const ConnectionWatch::Connection*>(info->socket_context));
}

unsigned Server::Impl::admit(MHD_Connection* connection, const char* url, const char* method,
                             RequestState& request) const {
  HeaderBlock block;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, measureHeader, &block);
  if (block.bytes > options.limits.maxHeaderBlock || block.lines > options.limits.maxHeaders) {
    return MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE;
  }
  if (ambiguousFraming(connection)) return MHD_HTTP_BAD_REQUEST;
  const Route& route = findRoute(url);
  request.route = &route;
  const unsigned bit = methodBit(method);
  if ((route.methods & bit) == 0) return MHD_HTTP_METHOD_NOT_ALLOWED;
  if (route.needsToken) {
    const char* authorization =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    if (!BearerMatches(authorization, options.token)) return MHD_HTTP_UNAUTHORIZED;
  }
  request.post = bit == kPost;
  if (!request.post) return 0;
  request.formBody = isFormType(
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE));
  const char* length =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (length != nullptr && std::strtoull(length, nullptr, 10) > options.limits.maxBody) {
    return MHD_HTTP_CONTENT_TOO_LARGE;
  }
  // The body arrives in the calls that follow; the last one answers.
  return 0;
}

MHD_Result Server::Impl::answerRefusal(MHD_Connection* connection, const RequestState& request) {
  const unsigned status = request.refusal;
  switch (status) {
    case MHD_HTTP_SERVICE_UNAVAILABLE:
      return answerText(connection, status, "503 Service Unavailable",
                        {{MHD_HTTP_HEADER_RETRY_AFTER, kRetryAfterSeconds},
                         {MHD_HTTP_HEADER_CONNECTION, "close"}});
    case MHD_HTTP_BAD_REQUEST:
      return answerText(connection, status, "400 Bad Request",
                        {{MHD_HTTP_HEADER_CONNECTION, "close"}});
    case MHD_HTTP_URI_TOO_LONG:
      return answerText(connection, status, "414 URI Too Long",
                        {{MHD_HTTP_HEADER_CONNECTION, "close"}});
    case MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE:
      return answerText(connection, status, "431 Request Header Fields Too Large",
                        {{MHD_HTTP_HEADER_CONNECTION, "close"}});
    case MHD_HTTP_CONTENT_TOO_LARGE:
      return answerText(connection, status, "413 Content Too Large",
                        {{MHD_HTTP_HEADER_CONNECTION, "close"}});
    case MHD_HTTP_METHOD_NOT_ALLOWED:
      return answerText(connection, status, "405 Method Not Allowed",
                        {{MHD_HTTP_HEADER_ALLOW, allowedMethods(*request.route).c_str()}});
    default:
      return answerText(connection, MHD_HTTP_UNAUTHORIZED, "401 Unauthorized",
                        {{MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer"}});
  }
}

MHD_Result Server::Impl::serveFile(MHD_Connection* connection, const char* url,
                                   RequestState& /*request*/) {
  setPhase(connection, Phase::kAnswering);
  std::string name;
  std::string content;
  switch (files.Read(url, name, content)) {
    case FileStatus::kOk:
      break;
    case FileStatus::kNotFound:
      return answerText(connection, MHD_HTTP_NOT_FOUND, "404 Not Found");
    case FileStatus::kTooLarge:
      return answerText(connection, MHD_HTTP_INTERNAL_SERVER_ERROR,
                        "500 Internal Server Error: the file is too large to serve");
  }
  // MHD sends no body to a HEAD.
  return queue(connection, MHD_HTTP_OK, std::move(content), ContentTypeFor(name),
               {{MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache"}});
}

std::string Server::Impl::callEnvelope(MHD_Connection* connection, RequestState& request,
                                       KELP::APIResponse& response, AnswerTiming& timing) const {
  Params params;
  std::vector<std::pair<std::string, std::string>> encoded;
  MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, collectArgument, &encoded);
  bool decoded = true;
  for (const auto& [key, value] : encoded) {
    std::string name;
    std::string text;
    decoded = decoded && DecodeComponent(key.data(), key.data() + key.size(), true, name) &&
              DecodeComponent(value.data(), value.data() + value.size(), true, text);
    params.emplace_back(std::move(name), std::move(text));
  }
  if (request.post) decoded = decoded && request.formBody && ParseForm(request.body, params);
  Call call;
  const int paramError = decoded ? ReadCall(params, call) : KELP::kErrorMalformedParameter;
  if (paramError != 0) {
    response.SetError(paramError);
    return kelp_call::EnvelopeJson(response);
  }
  Json::Value requestParams(Json::objectValue);
  for (const auto& [name, value] : params)
    requestParams[name] = value;
  KELP::APIRequest apiRequest(std::move(requestParams));
  const std::chrono::nanoseconds called = ThreadCpuTime();
  kelp_call::Call(options.rows, call.api, call.version, call.method, apiRequest, response);
  const std::chrono::nanoseconds answered = ThreadCpuTime();
  timing.handler = answered - called;
  std::string body = kelp_call::EnvelopeJson(response);
  timing.write = ThreadCpuTime() - answered;
  return body;
}

MHD_Result Server::Impl::serveCall(MHD_Connection* connection, const char* /*url*/,
                                   RequestState& request) {
  setPhase(connection, Phase::kCalling);
  std::unique_ptr<CallAnswer> answer;
  try {
    answer = std::make_unique<CallAnswer>();
    answer->body = callEnvelope(connection, request, answer->response, answer->timing);
  } catch (const std::bad_alloc&) {
    // The handler's value and the envelope, as far as they were made, are
    // freed by now: the error envelope needs no memory of its own.
    answer.reset();
    kelp_call::LogLine("out of memory while making a call: answered error 100");
    setPhase(connection, Phase::kAnswering);
    return queueConstant(connection, MHD_HTTP_OK, R"({"error":{"code":100},"success":false})",
                         kJsonType, {{MHD_HTTP_HEADER_CACHE_CONTROL, "no-store"}});
  }
  setPhase(connection, Phase::kAnswering);
  return queueCallAnswer(connection, request.cpuAtArrival, std::move(answer));
}

std::string Server::Impl::listMetrics() const {
  KELP::APIRequest request{Json::Value(Json::objectValue)};
  KELP::APIResponse response;
  const auto start = std::chrono::steady_clock::now();
  kelp_call::Call(options.rows, kListApi, kListVersion, kListMethod, request, response);
  ListOutcome outcome;
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.success = response.IsSuccess();
  outcome.data = &response.Data();
  return FormatMetrics(outcome, options.limits.metricsCommands);
}

// Scrapes arriving while a list call runs share its answer (see
// ScrapeCoordinator).
MHD_Result Server::Impl::serveMetrics(MHD_Connection* connection, const char* /*url*/,
                                      RequestState& /*request*/) {
  setPhase(connection, Phase::kCalling);
  std::shared_ptr<const std::string> text;
  try {
    text = scrapes.Scrape();
  } catch (const std::bad_alloc&) {
    // As a call's: the scrape is answered, with the failure alone.
    kelp_call::LogLine("out of memory while answering a scrape: answered kelp_list_success 0");
    setPhase(connection, Phase::kAnswering);
    return queueConstant(connection, MHD_HTTP_OK, kUnansweredExposition, kExpositionType,
                         {{MHD_HTTP_HEADER_CACHE_CONTROL, "no-store"}});
  }
  setPhase(connection, Phase::kAnswering);
  return queue(connection, MHD_HTTP_OK, *text, kExpositionType,
               {{MHD_HTTP_HEADER_CACHE_CONTROL, "no-store"}});
}

MHD_Result Server::Impl::serveMachine(MHD_Connection* connection, const char* /*url*/,
                                      RequestState& /*request*/) {
  setPhase(connection, Phase::kAnswering);
  MachineFacts facts;
  if (!ReadMachineFacts(facts)) {
    return answerText(connection, MHD_HTTP_INTERNAL_SERVER_ERROR,
                      "500 Internal Server Error: the machine's facts could not be read");
  }
  return queue(connection, MHD_HTTP_OK, MachineFactsJson(facts), kJsonType,
               {{MHD_HTTP_HEADER_CACHE_CONTROL, "no-store"}});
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
  daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, onAccess, this, MHD_OPTION_EXTERNAL_LOGGER, logFromMhd, &mhdLog,
      MHD_OPTION_LISTEN_SOCKET, listenFd, MHD_OPTION_CONNECTION_LIMIT,
      limits.connections + limits.overflowConnections, MHD_OPTION_CONNECTION_TIMEOUT, 0U,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.connectionMemory, MHD_OPTION_THREAD_STACK_SIZE,
      limits.threadStack, MHD_OPTION_NOTIFY_CONNECTION, onConnection, this,
      MHD_OPTION_NOTIFY_COMPLETED, onCompleted, this, MHD_OPTION_URI_LOG_CALLBACK, onRequestLine,
      this, MHD_OPTION_UNESCAPE_CALLBACK, keepEscaped, nullptr, MHD_OPTION_END);
  if (daemon == nullptr) {
    error = "the HTTP daemon did not start";
    return false;
  }
  return true;
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Server> Server::Start(const ServerOptions& options, std::string& error) {
  auto impl = std::make_unique<Impl>(options);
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
