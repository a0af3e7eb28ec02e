// The parameters of an /api call: decoding the query string or form body,
// and reading api, version and method from them.
#ifndef KELP_PLATFORM_SERVER_ROUTES_CALL_PARAMS_H_
#define KELP_PLATFORM_SERVER_ROUTES_CALL_PARAMS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelp_webd {

using Params = std::vector<std::pair<std::string, std::string>>;

// Decodes one percent-encoded component: %XX is a byte (any byte, NUL
// included), '+' a blank when `plusIsBlank` (form encoding) and itself
// otherwise (a URL path). False on a '%' without two hex digits.
bool DecodeComponent(const char* begin, const char* end, bool plusIsBlank, std::string& out);

// Appends the name=value pairs of `text` (a query string or a form body) to
// `params` in their order; a pair without '=' has an empty value, empty
// pairs are skipped. False when a component is badly encoded.
bool ParseForm(const std::string& text, Params& params);

// The call an /api request names.
struct Call {
  std::string api;
  int32_t version = 0;
  std::string method;
};

// Reads api, version and method from `params`; other names are ignored.
// Returns 0, or the envelope code: kErrorMalformedParameter when any name
// is given twice, kErrorMissingParameter when one of the three is absent,
// kErrorMalformedParameter when the version breaks kelp_call::ParseVersion's
// rule.
int ReadCall(const Params& params, Call& call);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_ROUTES_CALL_PARAMS_H_
