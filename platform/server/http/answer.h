// What the server answers one request with: built by the core and its
// handlers, written as bytes in one place (AnswerHead).
#ifndef KELP_PLATFORM_SERVER_HTTP_ANSWER_H_
#define KELP_PLATFORM_SERVER_HTTP_ANSWER_H_

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelp_webd {

constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

struct Answer {
  unsigned status = 200;
  const char* type = kTextType;
  // The body: `shared` when set (an answer many callers take, kept alive
  // until the last of them is sent), else `constant` when set (needs no
  // memory: for answers when memory ran out), else `body`.
  std::string body;
  std::shared_ptr<const std::string> shared;
  const char* constant = nullptr;
  std::vector<std::pair<std::string, std::string>> headers;  // beside the security headers
  bool close = false;       // the connection is closed once it is sent
  bool negotiated = false;  // the body depends on Accept-Encoding (Vary)
  // Freed once the answer has been sent, not before: the large values a
  // call leaves behind, whose frees would otherwise delay its first byte.
  std::shared_ptr<const void> keep;

  // The body's bytes, wherever they lie.
  const char* Data() const {
    return shared ? shared->data() : constant != nullptr ? constant : body.data();
  }
  std::size_t Size() const;
};

// Headers on every answer of the server's own: no type sniffing, nothing
// from elsewhere, no framing, no referrer.
struct SecurityHeader {
  const char* name;
  const char* value;
};
extern const SecurityHeader kSecurityHeaders[4];

// How the connection goes on after an answer.
enum class Persistence {
  kClose,      // "Connection: close": the connection ends once it is sent
  kKeepAlive,  // an HTTP/1.0 client that asked for it: "Connection: keep-alive"
  kPersist,    // HTTP/1.1's default: no Connection header
};

// The head of every answer the server sends, routes and refusals alike:
// the status line, Date (`now`), the security headers, Content-Type, the
// answer's own headers, Retry-After on a 503 that names none, Vary when
// the body was negotiated, Content-Length and Connection.
std::string AnswerHead(const Answer& answer, Persistence persistence, std::time_t now);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_HTTP_ANSWER_H_
