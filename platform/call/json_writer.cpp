#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "call.h"
#include "utf8.h"

namespace kelp_call {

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

void appendNumber(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", number);
  out += buffer;
}

// Bytes that go out as they are: printable ASCII but the quote and the
// backslash.
bool isPlain(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
}

template <class Integer>
void appendInteger(std::string& out, Integer number) {
  char buffer[24];  // the 20 digits of 2^64 - 1, or a sign and 19
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

}  // namespace

void AppendJsonString(std::string& out, const char* bytes, std::size_t size) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  out += '"';
  std::size_t i = 0;
  while (i < size) {
    // Runs of plain bytes, most of every name, are copied whole.
    std::size_t run = i;
    while (run < size && isPlain(p[run]))
      ++run;
    if (run > i) {
      out.append(bytes + i, run - i);
      i = run;
      continue;
    }
    const unsigned char byte = p[i];
    if (byte < 0x80) {
      appendEscaped(out, byte);
      ++i;
      continue;
    }
    const std::size_t length = kelp_text::Utf8SequenceLength(p + i, size - i);
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(bytes + i, length);
      i += length;
    }
  }
  out += '"';
}

namespace {

// Starts a new line at `depth` levels of `indent` blanks; nothing when the
// output is compact.
void newLine(std::string& out, unsigned indent, unsigned depth) {
  if (indent == 0) return;
  out += '\n';
  out.append(std::size_t{indent} * depth, ' ');
}

void appendValue(std::string& out, const Json::Value& value, unsigned indent, unsigned depth) {
  switch (value.type()) {
    case Json::nullValue:
      out += "null";
      return;
    case Json::intValue:
      appendInteger(out, value.asLargestInt());
      return;
    case Json::uintValue:
      appendInteger(out, value.asLargestUInt());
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
      // By iterator: an index is looked up in the array's map each time.
      out += '[';
      bool first = true;
      for (const Json::Value& element : value) {
        if (!first) out += ',';
        first = false;
        newLine(out, indent, depth + 1);
        appendValue(out, element, indent, depth + 1);
      }
      if (!first) newLine(out, indent, depth);
      out += ']';
      return;
    }
    case Json::objectValue: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newLine(out, indent, depth + 1);
        const char* end = nullptr;
        const char* name = it.memberName(&end);
        AppendJsonString(out, name, static_cast<std::size_t>(end - name));
        out += indent == 0 ? ":" : ": ";
        appendValue(out, *it, indent, depth + 1);
      }
      if (!first) newLine(out, indent, depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string ReplaceInvalidUtf8(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t length =
        p[i] < 0x80 ? 1 : kelp_text::Utf8SequenceLength(p + i, bytes.size() - i);
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(bytes, i, length);
      i += length;
    }
  }
  return out;
}

void AppendJson(std::string& out, const Json::Value& value, unsigned indent) {
  appendValue(out, value, indent, 0);
}

std::string ToJson(const Json::Value& value, unsigned indent) {
  std::string out;
  AppendJson(out, value, indent);
  return out;
}

void AppendEnvelope(std::string& out, const KELP::APIResponse& response, unsigned indent) {
  // The members in sorted order, as the writer puts an object's, around the
  // payload itself rather than a copy of it.
  const char* const separator = indent == 0 ? ":" : ": ";
  out += '{';
  newLine(out, indent, 1);
  if (response.IsSuccess()) {
    out += "\"data\"";
    out += separator;
    appendValue(out, response.Data(), indent, 1);
    out += ',';
    newLine(out, indent, 1);
    out += "\"success\"";
    out += separator;
    out += "true";
  } else {
    out += "\"error\"";
    out += separator;
    out += '{';
    newLine(out, indent, 2);
    out += "\"code\"";
    out += separator;
    appendInteger(out, EnvelopeCode(response));
    newLine(out, indent, 1);
    out += "},";
    newLine(out, indent, 1);
    out += "\"success\"";
    out += separator;
    out += "false";
  }
  newLine(out, indent, 0);
  out += '}';
}

std::string EnvelopeJson(const KELP::APIResponse& response, unsigned indent) {
  std::string out;
  AppendEnvelope(out, response, indent);
  return out;
}

}  // namespace kelp_call
