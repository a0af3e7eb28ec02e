/*
 * Turns a JSON list of processes into a fixed-width text table. PrintProcessTable first checks and
 * copies the whole list into Row values through readRow, then formats the lines into a string, and
 * touches the caller's stream only after both steps, so a bad element late in the list leaves no
 * half table behind. FormatTenths works on integers alone, so no floating-point rounding enters
 * the CPU column.
 */
#include "output.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "json_writer.h"
#include "terminal_text.h"

namespace kelp_host {

namespace {

struct Row {
  int64_t pid = 0;
  std::string status;
  int64_t cpu = 0;
  int64_t mem = 0;
  int64_t memShared = 0;
  std::string command;
};

bool readInt(const Json::Value& item, const char* name, int64_t& out) {
  const Json::Value& member = item[name];
  if (!member.isInt64()) return false;
  out = member.asInt64();
  return true;
}

bool readString(const Json::Value& item, const char* name, std::string& out) {
  const Json::Value& member = item[name];
  if (!member.isString()) return false;
  out = member.asString();
  return true;
}

bool readRow(const Json::Value& item, Row& row, std::string& missing) {
  if (!item.isObject()) {
    missing = "(not an object)";
    return false;
  }
  // The chain stops at the first member that is absent or of another type and reports that name
  // alone; members read before it are already stored in row.
  if (!readInt(item, "pid", row.pid))
    missing = "pid";
  else if (!readString(item, "status", row.status))
    missing = "status";
  else if (!readInt(item, "cpu", row.cpu))
    missing = "cpu";
  else if (!readInt(item, "mem", row.mem))
    missing = "mem";
  else if (!readInt(item, "mem_shared", row.memShared))
    missing = "mem_shared";
  else if (!readString(item, "command", row.command))
    missing = "command";
  else
    return true;
  return false;
}

std::string formatLine(const char* pid, const char* status, const char* cpu, const char* rss,
                       const char* shr, const std::string& command) {
  // Only the short columns go through the fixed buffer, which snprintf cuts at 127 characters; the
  // command can be of any length and is appended as a string.
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%7s %1s %5s %9s %9s ", pid, status, cpu, rss, shr);
  return buffer + command + "\n";
}

}  // namespace

std::string FormatTenths(int64_t tenths) {
  // The sign is kept apart because -5 / 10 is 0 and would lose it. Negating as unsigned also
  // covers the smallest int64_t, whose magnitude does not fit the signed type.
  const bool negative = tenths < 0;
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(tenths) : static_cast<uint64_t>(tenths);
  return (negative ? "-" : "") + std::to_string(magnitude / 10) + "." +
         std::to_string(magnitude % 10);
}

bool PrintProcessTable(std::ostream& out, const Json::Value& payload, std::string& error) {
  // JsonCpp does not allow a lookup by name in an array, number or string, so such a payload is
  // replaced by null, which then fails the same array check.
  const Json::Value& list = payload.isObject() ? payload["process"] : Json::Value::nullSingleton();
  if (!list.isArray()) {
    error = "the payload has no \"process\" array";
    return false;
  }
  std::vector<Row> rows(list.size());
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    std::string missing;
    if (!readRow(list[i], rows[i], missing)) {
      error = "element " + std::to_string(i) + " of \"process\" has no valid member " + missing;
      return false;
    }
  }
  std::ostringstream text;
  text << formatLine("PID", "S", "%CPU", "RSS", "SHR", "COMMAND");
  for (const Row& row : rows) {
    text << formatLine(std::to_string(row.pid).c_str(), row.status.c_str(),
                       FormatTenths(row.cpu).c_str(), std::to_string(row.mem).c_str(),
                       std::to_string(row.memShared).c_str(),
                       kelp_text::EscapeForTerminal(kelp_call::ReplaceInvalidUtf8(row.command)));
  }
  out << text.str();
  return true;
}

}  // namespace kelp_host
