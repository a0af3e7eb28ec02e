#include "platform/server/http/answer.h"

#include <cstring>
#include <ctime>

#include "platform/server/http/refusals.h"

namespace kelp_webd {

const SecurityHeader kSecurityHeaders[4] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy",
     "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
};

std::size_t Answer::Size() const {
  return shared ? shared->size() : constant != nullptr ? std::strlen(constant) : body.size();
}

std::string AnswerHead(const Answer& answer, Persistence persistence, std::time_t now) {
  std::string bytes =
      "HTTP/1.1 " + std::to_string(answer.status) + " " + ReasonOf(answer.status) + "\r\n";
  char date[64] = "";
  std::tm utc{};
  if (gmtime_r(&now, &utc) != nullptr &&
      std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc) > 0) {
    bytes.append("Date: ").append(date).append("\r\n");
  }
  for (const SecurityHeader& header : kSecurityHeaders)
    bytes.append(header.name).append(": ").append(header.value).append("\r\n");
  bytes.append("Content-Type: ").append(answer.type).append("\r\n");
  bool retryAfter = false;
  for (const auto& [name, value] : answer.headers) {
    bytes.append(name).append(": ").append(value).append("\r\n");
    retryAfter = retryAfter || name == "Retry-After";
  }
  // A client told to come back is told when.
  if (answer.status == 503 && !retryAfter) bytes.append("Retry-After: 1\r\n");
  if (answer.negotiated) bytes.append("Vary: Accept-Encoding\r\n");
  bytes.append("Content-Length: ").append(std::to_string(answer.Size())).append("\r\n");
  switch (persistence) {
    case Persistence::kClose:
      bytes.append("Connection: close\r\n");
      break;
    case Persistence::kKeepAlive:
      bytes.append("Connection: keep-alive\r\n");
      break;
    case Persistence::kPersist:
      break;
  }
  bytes.append("\r\n");
  return bytes;
}

}  // namespace kelp_webd
