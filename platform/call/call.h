// One call through a method table, as every host makes it: the version
// parsed by one rule, the row found, the handler run with every exception
// caught, and the envelope's code.
#ifndef KELP_PLATFORM_CALL_CALL_H_
#define KELP_PLATFORM_CALL_CALL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kelp/webapi.h"

namespace kelp_call {

// The version of a call: plain decimal digits, one optional leading '-', no
// '+', blank or other character, within int32_t. False for anything else.
bool ParseVersion(const std::string& text, int32_t& version);

// The row that serves (api, version, method), or the envelope error code.
struct Route {
  const KELP::APIMethodEntry* row = nullptr;
  int error = 0;  // kErrorNoSuchApi, kErrorVersionNotSupported or kErrorNoSuchMethod
};

Route FindRoute(const std::vector<KELP::APIMethodEntry>& rows, const std::string& api,
                int32_t version, const std::string& method);

// How a call ended.
enum class Outcome {
  kAnswered,  // the handler returned; the response says success or failure
  kNoRoute,   // no row serves the call; the response holds the route's error
  kThrew,     // the handler let an exception out; the response holds kErrorUnknown
};

// Finds the row and calls its handler with `request` and `response`. An
// exception the handler lets out, of any type (std::bad_alloc included), is
// logged through LogLine and turns into kErrorUnknown. Never throws.
Outcome Call(const std::vector<KELP::APIMethodEntry>& rows, const std::string& api, int32_t version,
             const std::string& method, KELP::APIRequest& request,
             KELP::APIResponse& response) noexcept;

// The envelope's error code of `response`: 0 for a success, the code given
// to SetError, or kErrorUnknown for a handler that answered nothing.
int EnvelopeCode(const KELP::APIResponse& response);

// The name every log line starts with ("kelp-webd"); set once at start.
void SetLogName(const char* name);

// Writes "NAME: " and `text` with a newline to stderr in one write(2), cut
// to a fixed buffer: it allocates nothing, so it works when memory is gone.
void LogLine(const char* text) noexcept;

}  // namespace kelp_call

#endif  // KELP_PLATFORM_CALL_CALL_H_
