// What the server answers one request with: built by the core and its
// handlers, queued by the adapter in one place.
#ifndef KELP_PLATFORM_SERVER_ANSWER_H_
#define KELP_PLATFORM_SERVER_ANSWER_H_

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
  bool close = false;  // the connection is closed once it is sent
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

// `answer` as the bytes of an HTTP/1.1 answer with its security headers,
// Content-Length and Connection: close, for the refusals sent before
// libmicrohttpd has seen the request.
std::string AnswerBytes(const Answer& answer);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_ANSWER_H_
