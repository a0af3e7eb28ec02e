// Compact JSON whose every string is valid UTF-8, whatever bytes the value's
// strings hold: a name read from /proc is any bytes, and a browser must be
// able to parse the answer.
#ifndef KELP_PLATFORM_CALL_JSON_WRITER_H_
#define KELP_PLATFORM_CALL_JSON_WRITER_H_

#include <cstddef>
#include <string>

#include <json/value.h>

#include "kelp/webapi.h"

namespace kelp_call {

// Appends `bytes` as a quoted JSON string: valid UTF-8 sequences kept, each
// byte that does not begin one (a stray continuation byte, a truncated,
// overlong or surrogate sequence, a code point above U+10FFFF) replaced by
// U+FFFD; quote, backslash and control characters escaped.
void AppendJsonString(std::string& out, const char* bytes, std::size_t size);

// Appends `value` as compact JSON: no blanks, object members in the value's
// own (sorted) order, a non-finite number as null.
void AppendJson(std::string& out, const Json::Value& value);

// `value` as compact JSON.
std::string ToJson(const Json::Value& value);

// ToJson(response.Envelope()), without copying a success payload into an
// envelope first.
std::string EnvelopeJson(const KELP::APIResponse& response);

}  // namespace kelp_call

#endif  // KELP_PLATFORM_CALL_JSON_WRITER_H_
