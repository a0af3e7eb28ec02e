// One HTTP request as the server judges and answers it, read from the bytes
// the client sent.
#ifndef KELP_PLATFORM_SERVER_HTTP_REQUEST_H_
#define KELP_PLATFORM_SERVER_HTTP_REQUEST_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelp_webd {

// A header line as sent: the name before the colon, the value with the
// blanks around it trimmed.
struct HeaderLine {
  std::string name;
  std::string value;
};

// How the request's body is framed, read from its header lines.
enum class BodyFraming {
  kNone,     // neither Content-Length nor Transfer-Encoding
  kLength,   // Content-Length: contentLength bytes
  kChunked,  // Transfer-Encoding: chunked
};

struct Request {
  std::string method;
  std::string target;               // as sent: origin form or absolute form
  std::string version;              // "HTTP/1.1" or "HTTP/1.0"
  std::string path;                 // the target's path, still percent-encoded
  std::string query;                // what follows the path's '?', still encoded
  std::vector<HeaderLine> headers;  // in the order sent
  BodyFraming framing = BodyFraming::kNone;
  uint64_t contentLength = 0;
  std::string body;                          // the body as received, dechunked
  std::chrono::nanoseconds cpuAtArrival{0};  // its call thread's CPU time when it began

  // The value of the first header named `name` (any case); null when none.
  const std::string* Header(std::string_view name) const;
  // How many header lines are named `name` (any case).
  std::size_t Count(std::string_view name) const;
  // Whether a body follows the head: a chunked one, or a length above 0.
  bool HasBody() const {
    return framing == BodyFraming::kChunked ||
           (framing == BodyFraming::kLength && contentLength > 0);
  }
};

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_HTTP_REQUEST_H_
