#include "json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "call.h"
#include "utf8.h"

namespace kelp_call {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The text being written: its first `size_` bytes, and room made beyond
// them in the string's own length, so that each write is a bounds check and
// a copy, not a call into the string. The string is cut to what was written
// when the sink ends, a failed allocation included.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out), size_(out.size()) {}
  ~Sink() { out_.resize(size_); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  std::size_t size() const { return size_; }

  // Makes room for `bytes` more; returns where they go.
  char* room(std::size_t bytes) {
    if (out_.size() - size_ < bytes) grow(bytes);
    return &out_[size_];
  }
  // Counts `bytes` written at room()'s pointer.
  void wrote(std::size_t bytes) { size_ += bytes; }

  void put(char c) {
    *room(1) = c;
    ++size_;
  }
  void put(const char* bytes, std::size_t count) {
    std::memcpy(room(count), bytes, count);
    size_ += count;
  }
  template <std::size_t N>
  void put(const char (&literal)[N]) {
    put(literal, N - 1);
  }

  // Makes the string's length at least `total`, for text known to come.
  void expect(std::size_t total) {
    if (total > out_.size()) out_.resize(total);
  }

 private:
  void grow(std::size_t bytes) {
    // Doubling: a list's body is copied a few times in all, not per row.
    out_.resize(std::max({out_.size() * 2, size_ + bytes, std::size_t{256}}));
  }

  std::string& out_;
  std::size_t size_;
};

void putEscaped(Sink& out, unsigned char byte) {
  switch (byte) {
    case '"':
      out.put("\\\"");
      return;
    case '\\':
      out.put("\\\\");
      return;
    case '\b':
      out.put("\\b");
      return;
    case '\f':
      out.put("\\f");
      return;
    case '\n':
      out.put("\\n");
      return;
    case '\r':
      out.put("\\r");
      return;
    case '\t':
      out.put("\\t");
      return;
    default:
      break;
  }
  static const char kHex[] = "0123456789abcdef";
  const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
  out.put(escape, sizeof escape);
}

void putNumber(Sink& out, double number) {
  if (!std::isfinite(number)) {
    out.put("null");
    return;
  }
  char buffer[32];
  const int length = std::snprintf(buffer, sizeof buffer, "%.17g", number);
  out.put(buffer, static_cast<std::size_t>(length));
}

// Bytes that go out as they are: printable ASCII but the quote and the
// backslash. A table: the test runs on every byte of every name.
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int byte = 0x20; byte < 0x7F; ++byte)
      plain[byte] = byte != '"' && byte != '\\';
  }
};
constexpr PlainBytes kPlainBytes;

template <class Integer>
void putInteger(Sink& out, Integer number) {
  constexpr std::size_t kMost = 20;  // the 20 digits of 2^64 - 1, or a sign and 19
  char* at = out.room(kMost);
  const std::to_chars_result result = std::to_chars(at, at + kMost, number);
  out.wrote(static_cast<std::size_t>(result.ptr - at));
}

void putString(Sink& out, const char* bytes, std::size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  out.put('"');
  // Most names are plain ASCII from end to end: one scan and one copy.
  std::size_t plain = 0;
  while (plain < size && kPlainBytes.plain[p[plain]])
    ++plain;
  if (plain == size) {
    out.put(bytes, size);
    out.put('"');
    return;
  }
  // Runs of bytes that go out as they are are still copied whole: `run` is
  // where the pending one starts.
  std::size_t run = 0;
  const auto flush = [&](std::size_t at) {
    if (at > run) out.put(bytes + run, at - run);
  };
  kelp_text::WalkUtf8(
      bytes, size,
      [&](std::size_t at, std::size_t length, char32_t codePoint) {
        // Every sequence longer than a byte goes out as it is.
        if (length > 1 || kPlainBytes.plain[codePoint]) return;
        flush(at);
        putEscaped(out, static_cast<unsigned char>(codePoint));
        run = at + length;
      },
      [&](std::size_t at) {
        flush(at);
        out.put(kReplacement);
        run = at + 1;
      });
  flush(size);
  out.put('"');
}

// Starts a new line at `depth` levels of `indent` blanks; nothing when the
// output is compact.
void newLine(Sink& out, unsigned indent, unsigned depth) {
  if (indent == 0) return;
  const std::size_t blanks = std::size_t{indent} * depth;
  char* at = out.room(blanks + 1);
  at[0] = '\n';
  std::memset(at + 1, ' ', blanks);
  out.wrote(blanks + 1);
}

// Past the first element of an array this long, room is made for all of
// them at the first one's length and an eighth more: the list's tasks are
// alike, and the body then grows without copies.
constexpr Json::ArrayIndex kExpectFromElements = 64;
constexpr std::size_t kMostExpected = std::size_t{64} << 20;

void putValue(Sink& out, const Json::Value& value, unsigned indent, unsigned depth) {
  switch (value.type()) {
    case Json::nullValue:
      out.put("null");
      return;
    case Json::intValue:
      putInteger(out, value.asLargestInt());
      return;
    case Json::uintValue:
      putInteger(out, value.asLargestUInt());
      return;
    case Json::realValue:
      putNumber(out, value.asDouble());
      return;
    case Json::booleanValue:
      if (value.asBool()) {
        out.put("true");
      } else {
        out.put("false");
      }
      return;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (value.getString(&begin, &end)) {
        putString(out, begin, static_cast<std::size_t>(end - begin));
      } else {
        out.put("\"\"");
      }
      return;
    }
    case Json::arrayValue: {
      // By iterator: an index is looked up in the array's map each time.
      out.put('[');
      bool first = true;
      for (const Json::Value& element : value) {
        if (!first) out.put(',');
        const std::size_t start = out.size();
        newLine(out, indent, depth + 1);
        putValue(out, element, indent, depth + 1);
        if (first && value.size() >= kExpectFromElements) {
          const std::size_t each = out.size() - start + 1;
          const std::size_t rest = std::size_t{value.size() - 1};
          if (each <= kMostExpected / rest) out.expect(out.size() + rest * each + rest * each / 8);
        }
        first = false;
      }
      if (!first) newLine(out, indent, depth);
      out.put(']');
      return;
    }
    case Json::objectValue: {
      out.put('{');
      bool first = true;
      const Json::Value::const_iterator last = value.end();
      for (Json::Value::const_iterator it = value.begin(); it != last; ++it) {
        if (!first) out.put(',');
        first = false;
        newLine(out, indent, depth + 1);
        const char* end = nullptr;
        const char* name = it.memberName(&end);
        putString(out, name, static_cast<std::size_t>(end - name));
        if (indent == 0) {
          out.put(':');
        } else {
          out.put(": ");
        }
        putValue(out, *it, indent, depth + 1);
      }
      if (!first) newLine(out, indent, depth);
      out.put('}');
      return;
    }
  }
}

void putSeparator(Sink& out, unsigned indent) {
  if (indent == 0) {
    out.put(':');
  } else {
    out.put(": ");
  }
}

}  // namespace

void AppendJsonString(std::string& out, const char* bytes, std::size_t size) {
  Sink sink(out);
  putString(sink, bytes, size);
}

std::string ReplaceInvalidUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  kelp_text::WalkUtf8(
      bytes.data(), bytes.size(),
      [&](std::size_t at, std::size_t length, char32_t) { out.append(bytes, at, length); },
      [&](std::size_t) { out += kReplacement; });
  return out;
}

void AppendJson(std::string& out, const Json::Value& value, unsigned indent) {
  Sink sink(out);
  putValue(sink, value, indent, 0);
}

std::string ToJson(const Json::Value& value, unsigned indent) {
  std::string out;
  AppendJson(out, value, indent);
  return out;
}

void AppendEnvelope(std::string& out, const KELP::APIResponse& response, unsigned indent) {
  // The members in sorted order, as the writer puts an object's, around the
  // payload itself rather than a copy of it.
  Sink sink(out);
  sink.put('{');
  newLine(sink, indent, 1);
  if (response.IsSuccess()) {
    sink.put("\"data\"");
    putSeparator(sink, indent);
    putValue(sink, response.Data(), indent, 1);
    sink.put(',');
    newLine(sink, indent, 1);
    sink.put("\"success\"");
    putSeparator(sink, indent);
    sink.put("true");
  } else {
    sink.put("\"error\"");
    putSeparator(sink, indent);
    sink.put('{');
    newLine(sink, indent, 2);
    sink.put("\"code\"");
    putSeparator(sink, indent);
    putInteger(sink, EnvelopeCode(response));
    newLine(sink, indent, 1);
    sink.put("},");
    newLine(sink, indent, 1);
    sink.put("\"success\"");
    putSeparator(sink, indent);
    sink.put("false");
  }
  newLine(sink, indent, 0);
  sink.put('}');
}

std::string EnvelopeJson(const KELP::APIResponse& response, unsigned indent) {
  std::string out;
  AppendEnvelope(out, response, indent);
  return out;
}

}  // namespace kelp_call
