// JSON whose every string is valid UTF-8, whatever bytes the value's strings
// hold: a name read from /proc is any bytes, and a browser must be able to
// parse the answer. Compact for the wire, indented for a terminal.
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

// `bytes` decoded as AppendJsonString decodes them, each byte that begins
// no valid sequence replaced by U+FFFD: the name as every host shows it.
std::string ReplaceInvalidUtf8(const std::string& bytes);

// Appends `value` as JSON, object members in the value's own (sorted) order,
// a non-finite number as null: compact (no blanks) when `indent` is 0, else
// one member or element a line, each level `indent` blanks deeper.
void AppendJson(std::string& out, const Json::Value& value, unsigned indent = 0);

// `value` as JSON, laid out as AppendJson does.
std::string ToJson(const Json::Value& value, unsigned indent = 0);

// Appends the envelope of `response`, the one shape every host sends:
// {"data":PAYLOAD,"success":true} or {"error":{"code":CODE},"success":false}
// with CODE from EnvelopeCode, laid out as AppendJson does.
void AppendEnvelope(std::string& out, const KELP::APIResponse& response, unsigned indent = 0);

// The envelope of `response` as AppendEnvelope writes it.
std::string EnvelopeJson(const KELP::APIResponse& response, unsigned indent = 0);

}  // namespace kelp_call

#endif  // KELP_PLATFORM_CALL_JSON_WRITER_H_
