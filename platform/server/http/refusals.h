// The server's refusals: one table of what each one answers.
#ifndef KELP_PLATFORM_SERVER_HTTP_REFUSALS_H_
#define KELP_PLATFORM_SERVER_HTTP_REFUSALS_H_

#include <string>

#include "platform/server/http/answer.h"

namespace kelp_webd {

enum class Refusal {
  kNone,
  kBadRequest,        // malformed, or framed ambiguously
  kUnauthorized,      // no token, or the wrong one
  kNotFound,          // no such path or file
  kMethodNotAllowed,  // the route takes other methods (Allow lists them)
  kContentTooLarge,   // a body over the limit
  kUriTooLong,        // a target over the limit
  kHeadersTooLarge,   // a header block or trailer over the limit
  kFileTooLarge,      // a page file over the limit
  kVersion,           // an HTTP version other than 1.0 and 1.1
  kUnavailable,       // beyond the connection limit, or stopping
  kBusy,              // no room for a module call within the wait
  kOutOfMemory,       // memory ran out outside a call
};

// The row of `refusal`: its status, its one-line text, whether the
// connection is closed after it, and an extra header with its value.
struct RefusalRow {
  Refusal refusal;
  unsigned status;
  const char* text;
  bool closes;
  const char* header;  // null: none
  const char* value;
};
const RefusalRow& RowOf(Refusal refusal);

// The answer of `refusal`; `headerValue`, when not empty, stands for the
// row's value (a 405's Allow). Needs no memory for kOutOfMemory.
Answer Refuse(Refusal refusal, const std::string& headerValue = std::string());

// The reason phrase of `status` ("Bad Request"), for the answers the
// server writes itself.
const char* ReasonOf(unsigned status);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_HTTP_REFUSALS_H_
