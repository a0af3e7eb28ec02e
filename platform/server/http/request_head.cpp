/*
 * Turns the raw bytes of a request's head into a Request, or into the refusal they earn. ReadHead
 * takes the head line by line: the request line comes first, since later rules depend on the
 * version it stores, then header lines are split and counted against the limits as they are added.
 * Rules that need the whole set of headers run last, ending with the body's framing. Parsing works
 * on views of the caller's bytes and copies parts into the Request as they are accepted, so a
 * refused Request may be partly filled.
 */
#include "platform/server/http/request_head.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kelp_webd {

namespace {

bool isFieldNameChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // strchr also matches the terminator of its string, so without the first test a NUL would pass
  // as a name character.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return isFieldNameChar(static_cast<unsigned char>(c));
  });
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// The next line of `text` from `at`, without its CRLF or LF; false when no
// line end is left.
bool nextLine(std::string_view text, std::size_t& at, std::string_view& line) {
  const std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return false;
  line = text.substr(at, end - at);
  // Takes off one CR at most: a line ending in CR CR LF keeps a CR, which ReadHead then refuses.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  at = end + 1;
  return true;
}

// A target's bytes: visible ASCII only, so no blank, control or 8-bit byte.
bool isTargetText(std::string_view target) {
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
  }
  return !target.empty();
}

// Splits the target into its path and query: the origin form as it is, the
// absolute form ("http://host:port/path?query") without scheme and
// authority, "*" as itself.
bool splitTarget(std::string_view target, Request& request) {
  std::string_view rest = target;
  // front() needs a target that is not empty; readRequestLine has checked that with isTargetText
  // before calling.
  if (rest != "*" && rest.front() != '/') {
    std::size_t scheme = 0;
    if (rest.size() >= 7 && strncasecmp(rest.data(), "http://", 7) == 0) {
      scheme = 7;
    } else if (rest.size() >= 8 && strncasecmp(rest.data(), "https://", 8) == 0) {
      scheme = 8;
    } else {
      return false;
    }
    rest.remove_prefix(scheme);
    const std::size_t slash = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, slash);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  const std::size_t question = rest.find('?');
  request.path = std::string(rest.substr(0, question));
  if (request.path.empty()) request.path = "/";
  request.query =
      question == std::string_view::npos ? std::string() : std::string(rest.substr(question + 1));
  return true;
}

Refusal readRequestLine(std::string_view line, const Limits& limits, Request& request) {
  // The line is cut at its first and last blank, so any extra blank falls inside the target, where
  // isTargetText refuses it. One blank alone makes both positions equal and leaves no third part.
  const std::size_t first = line.find(' ');
  const std::size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) return Refusal::kBadRequest;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, last - first - 1);
  const std::string_view version = line.substr(last + 1);
  // Length is judged before form, so an overlong target earns kUriTooLong even when its bytes are
  // bad too.
  if (target.size() > limits.maxTarget) return Refusal::kUriTooLong;
  if (!isToken(method) || !isTargetText(target)) return Refusal::kBadRequest;
  const bool versionShaped = version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
                             std::isdigit(static_cast<unsigned char>(version[5])) != 0 &&
                             version[6] == '.' &&
                             std::isdigit(static_cast<unsigned char>(version[7])) != 0;
  if (!versionShaped) return Refusal::kBadRequest;
  // The shape was checked first to tell two refusals apart: "HTTP/2.0" gets here and earns
  // kVersion, while "http/1.1" has already earned kBadRequest.
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return Refusal::kVersion;
  request.method = std::string(method);
  request.target = std::string(target);
  request.version = std::string(version);
  if (!splitTarget(target, request)) return Refusal::kBadRequest;
  std::size_t parameters = 0;
  // Counts separators rather than names, so empty parameters count too: "/a?x=1&y=2" has 2, "/a?"
  // has 1 and "/a" has 0. The query read here was stored by splitTarget.
  if (target.find('?') != std::string_view::npos) {
    parameters = 1;
    for (const char c : request.query)
      parameters += c == '&' ? 1 : 0;
  }
  return parameters > limits.maxParameters ? Refusal::kUriTooLong : Refusal::kNone;
}

std::size_t cookiesIn(std::string_view value) {
  std::size_t cookies = 0;
  std::size_t at = 0;
  while (at <= value.size()) {
    // With no ';' left, find returns npos and min turns it into the end of the value; at then
    // passes size() and the loop ends. "a=1; b=2;" gives the pieces "a=1", " b=2" and "", so 2
    // cookies.
    const std::size_t end = std::min(value.find(';', at), value.size());
    if (!trimBlanks(value.substr(at, end - at)).empty()) ++cookies;
    at = end + 1;
  }
  return cookies;
}

// Content-Length: plain decimal digits, few enough never to overflow.
bool readLength(const std::string& value, uint64_t& length) {
  // The largest value of 18 digits is just under 10^18, well within uint64_t. Leading zeros use up
  // digits as well.
  constexpr std::size_t kMaxDigits = 18;
  if (value.empty() || value.size() > kMaxDigits) return false;
  length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// The body's framing (RFC 9112, 6.1 to 6.3): a proxy in front may frame an
// ambiguous request otherwise, so the bytes after it cannot be trusted to
// start the next request.
Refusal readFraming(Request& request) {
  const std::string* length = nullptr;
  std::size_t codings = 0;
  bool chunked = false;
  for (const HeaderLine& field : request.headers) {
    if (equalsNoCase(field.name, "Content-Length")) {
      // Repeats are compared as text: "5" twice counts as one length, while "5" and "05" are
      // refused. The pointer stays valid because the headers don't change during this loop.
      if (length != nullptr && *length != field.value) return Refusal::kBadRequest;
      length = &field.value;
    } else if (equalsNoCase(field.name, "Transfer-Encoding")) {
      ++codings;
      // The whole value must match, so "gzip, chunked" on one line leaves this false and is
      // refused below.
      chunked = equalsNoCase(field.value, "chunked");
    }
  }
  if (codings > 0) {
    if (length != nullptr || codings != 1 || !chunked || request.version != "HTTP/1.1") {
      return Refusal::kBadRequest;
    }
    request.framing = BodyFraming::kChunked;
  } else if (length != nullptr) {
    if (!readLength(*length, request.contentLength)) return Refusal::kBadRequest;
    request.framing = BodyFraming::kLength;
  }
  return Refusal::kNone;
}

}  // namespace

bool ReadFieldLine(std::string_view line, HeaderLine& field) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);
  if (!isToken(name)) return false;
  const std::string_view value = trimBlanks(line.substr(colon + 1));
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab is let through inside a value, and so are bytes from 0x80 up.
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  field.name = std::string(name);
  field.value = std::string(value);
  return true;
}

Refusal ReadHead(std::string_view head, const Limits& limits, Request& request) {
  std::size_t at = 0;
  std::string_view line;
  if (!nextLine(head, at, line) || line.find('\r') != std::string_view::npos) {
    return Refusal::kBadRequest;
  }
  const Refusal requestLine = readRequestLine(line, limits, request);
  if (requestLine != Refusal::kNone) return requestLine;
  std::size_t bytes = 0;
  std::size_t cookies = 0;
  while (true) {
    if (!nextLine(head, at, line)) return Refusal::kBadRequest;
    if (line.empty()) break;
    // A CR alone would end the line for some readers and not for others.
    if (line.find('\r') != std::string_view::npos) return Refusal::kBadRequest;
    // A fold (a line that starts with a blank) continues the one before for
    // some readers only: RFC 9112 5.2 lets a server refuse it.
    if (isBlank(line.front())) return Refusal::kBadRequest;
    HeaderLine field;
    if (!ReadFieldLine(line, field)) return Refusal::kBadRequest;
    bytes += field.name.size() + field.value.size() + 4;
    if (equalsNoCase(field.name, "Cookie")) cookies += cookiesIn(field.value);
    request.headers.push_back(std::move(field));
    // Checked after each line is added, so a head over a limit stops at the line that crosses it.
    // Cookies are summed over all Cookie lines, so splitting them among several lines doesn't
    // raise the bound.
    if (request.headers.size() > limits.maxHeaders || bytes > limits.maxHeaderBlock ||
        cookies > limits.maxCookies) {
      return Refusal::kHeadersTooLarge;
    }
  }
  const std::size_t hosts = request.Count("Host");
  if (hosts > 1 || (hosts == 0 && request.version == "HTTP/1.1")) return Refusal::kBadRequest;
  // Header() returns the first match, so a second Authorization line would otherwise go unnoticed
  // by a caller that uses it.
  if (request.Count("Authorization") > 1) return Refusal::kBadRequest;
  return readFraming(request);
}

// The pointer refers into headers: it must not be kept once that vector changes or the Request is
// assigned anew, as RequestStream::Next does.
const std::string* Request::Header(std::string_view name) const {
  for (const HeaderLine& field : headers) {
    if (equalsNoCase(field.name, name)) return &field.value;
  }
  return nullptr;
}

std::size_t Request::Count(std::string_view name) const {
  std::size_t count = 0;
  for (const HeaderLine& field : headers)
    count += equalsNoCase(field.name, name) ? 1U : 0U;
  return count;
}

}  // namespace kelp_webd
