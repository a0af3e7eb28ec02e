#include "platform/server/http/refusals.h"

#include <cstring>
#include <iterator>

namespace kelp_webd {

namespace {

// Every refusal the server makes. 400, 413, 414, 431 and 505 close: what
// follows on the connection cannot be trusted to start a request, or the
// body was never read. 503 closes: the client is told to go away, and when
// to come back (AnswerHead gives every 503 its Retry-After).
const RefusalRow kRefusals[] = {
    {Refusal::kBadRequest, 400, "400 Bad Request", true, nullptr, nullptr},
    {Refusal::kUnauthorized, 401,
     "401 Unauthorized: send the token as \"Authorization: Bearer TOKEN\", or open the address "
     "that kelp-webd printed when it started (it carries the token)",
     false, "WWW-Authenticate", "Bearer"},
    {Refusal::kNotFound, 404, "404 Not Found", false, nullptr, nullptr},
    {Refusal::kMethodNotAllowed, 405, "405 Method Not Allowed", false, "Allow", ""},
    {Refusal::kContentTooLarge, 413, "413 Content Too Large", true, nullptr, nullptr},
    {Refusal::kUriTooLong, 414, "414 URI Too Long", true, nullptr, nullptr},
    {Refusal::kHeadersTooLarge, 431, "431 Request Header Fields Too Large", true, nullptr, nullptr},
    {Refusal::kFileTooLarge, 500, "500 Internal Server Error: the file is too large to serve",
     false, nullptr, nullptr},
    {Refusal::kVersion, 505, "505 HTTP Version Not Supported", true, nullptr, nullptr},
    {Refusal::kUnavailable, 503, "503 Service Unavailable", true, nullptr, nullptr},
    {Refusal::kBusy, 503, "503 Service Unavailable: too many calls at once", true, nullptr,
     nullptr},
    {Refusal::kOutOfMemory, 503, "503 Service Unavailable", true, nullptr, nullptr},
};

const struct {
  unsigned status;
  const char* reason;
} kReasons[] = {
    {200, "OK"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {503, "Service Unavailable"},
    {505, "HTTP Version Not Supported"},
};

}  // namespace

const RefusalRow& RowOf(Refusal refusal) {
  for (const RefusalRow& row : kRefusals) {
    if (row.refusal == refusal) return row;
  }
  return kRefusals[0];
}

Answer Refuse(Refusal refusal, const std::string& headerValue) {
  const RefusalRow& row = RowOf(refusal);
  Answer answer;
  answer.status = row.status;
  answer.close = row.closes;
  if (refusal == Refusal::kOutOfMemory) {
    answer.constant = "503 Service Unavailable\n";
    return answer;
  }
  answer.body = std::string(row.text) + "\n";
  if (row.header != nullptr) {
    answer.headers.emplace_back(row.header, headerValue.empty() ? row.value : headerValue);
  }
  return answer;
}

const char* ReasonOf(unsigned status) {
  for (const auto& row : kReasons) {
    if (row.status == status) return row.reason;
  }
  return "Error";
}

}  // namespace kelp_webd
