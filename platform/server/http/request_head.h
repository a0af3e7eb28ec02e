// Reading a request's head (its request line and header lines) by RFC 9112,
// from the bytes as sent.
#ifndef KELP_PLATFORM_SERVER_HTTP_REQUEST_HEAD_H_
#define KELP_PLATFORM_SERVER_HTTP_REQUEST_HEAD_H_

#include <cstddef>
#include <string_view>

#include "platform/server/http/limits.h"
#include "platform/server/http/refusals.h"
#include "platform/server/http/request.h"

namespace kelp_webd {

// Fills `request` from `head`: the request line and the header lines, each
// ending in CRLF or LF, through the empty line that ends them. Returns
// kNone, or the refusal the head earns:
// - kUriTooLong: a target over maxTarget, or over maxParameters parameters;
// - kHeadersTooLarge: over maxHeaders lines, over maxHeaderBlock bytes
//   (name, value and 4 of each line), or over maxCookies cookies;
// - kVersion: HTTP/ with a digit, a dot and a digit, but not 1.0 or 1.1;
// - kBadRequest: any other fault: a request line not of three parts, a
//   method that is not a token, a target with a blank or a control byte or
//   in no form the server serves (origin, absolute, or "*"), a CR alone, a
//   folded line, a line without a colon, a name that is empty or not a token
//   (a blank before the colon), a value with NUL or another control byte,
//   Host missing or repeated on HTTP/1.1 (repeated on 1.0), Authorization
//   given twice, a Content-Length that is not plain digits or two that
//   differ, Content-Length beside Transfer-Encoding, or a Transfer-Encoding
//   other than one "chunked" (none at all on HTTP/1.0).
Refusal ReadHead(std::string_view head, const Limits& limits, Request& request);

// Checks one field line (`line` without its line end) as ReadHead does,
// and splits it. Used for a chunked body's trailer as well.
bool ReadFieldLine(std::string_view line, HeaderLine& field);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_HTTP_REQUEST_HEAD_H_
