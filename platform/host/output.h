// The process list as kelp-host prints it with --table, in the manner of top.
#ifndef KELP_PLATFORM_HOST_OUTPUT_H_
#define KELP_PLATFORM_HOST_OUTPUT_H_

#include <cstdint>
#include <ostream>
#include <string>

#include <json/value.h>

namespace kelp_host {

// Tenths of a percent with one decimal: 253 -> "25.3", -5 -> "-0.5".
std::string FormatTenths(int64_t tenths);

// Writes the payload's "process" array as a table, one row per element in
// the payload's order: PID, S, %CPU, RSS and SHR in KiB, COMMAND. The command
// is decoded as the JSON writer decodes it (a byte that begins no valid UTF-8
// sequence is U+FFFD), then escaped as EscapeForTerminal does, so that a row
// stays one line. False, with
// `error` set and nothing written, when the payload is not such a list.
bool PrintProcessTable(std::ostream& out, const Json::Value& payload, std::string& error);

}  // namespace kelp_host

#endif  // KELP_PLATFORM_HOST_OUTPUT_H_
