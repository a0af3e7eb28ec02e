/*
 * Turns a Json::Value into compact JSON text by recursion, appending every piece to one string
 * that belongs to the caller and keeps what it already held. Arrays and objects write their own
 * brackets and commas and pass each element back to the same function, so the stack grows with the
 * nesting of the value. String values and member names share one string writer, which escapes what
 * JSON forbids raw and repairs invalid UTF-8.
 */
#include "json_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "utf8.h"

namespace kelp_webd {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

void appendEscaped(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  static const char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// JSON has no spelling for NaN or the infinities, so they become null. Seventeen significant
// digits are enough to read the same double back.
void appendNumber(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", number);
  out += buffer;
}

}  // namespace

void AppendJsonString(std::string& out, const char* bytes, std::size_t size) {
  // Unsigned, since a signed char of 0x80 or above would be negative and pass the ASCII test
  // below.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  out += '"';
  std::size_t i = 0;
  while (i < size) {
    const unsigned char byte = p[i];
    if (byte < 0x80) {
      if (byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7F) {
        appendEscaped(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    const std::size_t length = kelp_text::Utf8SequenceLength(p + i, size - i);
    if (length == 0) {
      // Skipping a single byte lets the next one start a sequence: 'a', 0xC3, 'b' gives a, U+FFFD,
      // b.
      out += kReplacement;
      ++i;
    } else {
      out.append(bytes + i, length);
      i += length;
    }
  }
  out += '"';
}

void AppendJson(std::string& out, const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      out += "null";
      return;
    case Json::intValue:
      out += std::to_string(value.asLargestInt());
      return;
    case Json::uintValue:
      out += std::to_string(value.asLargestUInt());
      return;
    case Json::realValue:
      appendNumber(out, value.asDouble());
      return;
    case Json::booleanValue:
      out += value.asBool() ? "true" : "false";
      return;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (value.getString(&begin, &end)) {
        AppendJsonString(out, begin, static_cast<std::size_t>(end - begin));
      } else {
        out += "\"\"";
      }
      return;
    }
    case Json::arrayValue: {
      out += '[';
      const Json::ArrayIndex size = value.size();
      for (Json::ArrayIndex i = 0; i < size; ++i) {
        if (i > 0) out += ',';
        AppendJson(out, value[i]);
      }
      out += ']';
      return;
    }
    case Json::objectValue: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        const char* end = nullptr;
        const char* name = it.memberName(&end);
        // The length comes from the end pointer, so a name containing a zero byte is written
        // whole.
        AppendJsonString(out, name, static_cast<std::size_t>(end - name));
        out += ':';
        AppendJson(out, *it);
      }
      out += '}';
      return;
    }
  }
}

std::string ToJson(const Json::Value& value) {
  std::string out;
  AppendJson(out, value);
  return out;
}

}  // namespace kelp_webd
