/*
 * Turns one method call into a filled response and an Outcome. Call asks FindRoute for the row and
 * runs its handler inside a set of catches that ends in a catch-all; a caught exception goes
 * through logHandler to LogLine, both of which format into stack buffers. EnvelopeCode then
 * reduces the finished response to one number. gLogName is the only state kept between calls and
 * has no lock, so SetLogName has to run before other threads may log.
 */
#include "call.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

namespace kelp_call {

namespace {

const char* gLogName = "kelp";

// A log line, its name included, is cut at this length: long enough for
// a handler's name and an exception's text.
constexpr std::size_t kLogLine = 512;

// Logs "the handler of [API] version V method [M] <what>".
void logHandler(const KELP::APIMethodEntry& row, const char* what, const char* detail) noexcept {
  char text[kLogLine];
  std::snprintf(text, sizeof text, "the handler of [%s] version %d method [%s] %s%s", row.apiName,
                static_cast<int>(row.version), row.methodName, what, detail);
  LogLine(text);
}

}  // namespace

bool ParseVersion(const std::string& text, int32_t& version) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  // Refuses an empty text and a lone "-" alike: in both cases no digit is left.
  if (i == text.size()) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Tested after each digit, so a text of any length cannot overflow int64_t. The limit is one
    // above INT32_MAX to let "-2147483648" through; "2147483648" passes here too and fails the
    // range check below.
    if (value > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  version = static_cast<int32_t>(value);
  return true;
}

// The first full match in table order wins. The flags record how far a partial match got: with
// only version 1 of an api in the table, asking for version 2 gives kErrorVersionNotSupported. The
// returned row points into `rows`, so the vector must stay unchanged while it is used.
Route FindRoute(const std::vector<KELP::APIMethodEntry>& rows, const std::string& api,
                int32_t version, const std::string& method) {
  bool apiKnown = false;
  bool versionKnown = false;
  for (const KELP::APIMethodEntry& row : rows) {
    if (api != row.apiName) continue;
    apiKnown = true;
    if (row.version != version) continue;
    versionKnown = true;
    if (method == row.methodName) return Route{&row, 0};
  }
  if (!apiKnown) return Route{nullptr, KELP::kErrorNoSuchApi};
  if (!versionKnown) return Route{nullptr, KELP::kErrorVersionNotSupported};
  return Route{nullptr, KELP::kErrorNoSuchMethod};
}

Outcome Call(const std::vector<KELP::APIMethodEntry>& rows, const std::string& api, int32_t version,
             const std::string& method, KELP::APIRequest& request,
             KELP::APIResponse& response) noexcept {
  // Comparing names allocates nothing: the route costs no memory.
  const Route route = FindRoute(rows, api, version, method);
  if (route.row == nullptr) {
    response.SetError(route.error);
    return Outcome::kNoRoute;
  }
  const KELP::APIMethodEntry& row = *route.row;
  try {
    row.handler(&request, &response);
    return Outcome::kAnswered;
  } catch (const std::bad_alloc&) {
    logHandler(row, "ran out of memory", "");
  } catch (const std::exception& e) {
    logHandler(row, "threw: ", e.what());
  } catch (const std::string& text) {
    logHandler(row, "threw a string: ", text.c_str());
  } catch (const char* text) {
    // A null char pointer can be thrown too, and %s must not be given one.
    logHandler(row, "threw a string: ", text != nullptr ? text : "(null)");
  } catch (...) {
    logHandler(row, "threw a non-standard exception", "");
  }
  response.SetError(KELP::kErrorUnknown);
  return Outcome::kThrew;
}

int EnvelopeCode(const KELP::APIResponse& response) {
  if (response.IsSuccess()) return 0;
  // A handler that answered nothing has failed without saying why.
  const int code = response.ErrorCode();
  return code != 0 ? code : static_cast<int>(KELP::kErrorUnknown);
}

void SetLogName(const char* name) {
  // Keeps the pointer, not a copy: the name must outlive all logging.
  gLogName = name;
}

void LogLine(const char* text) noexcept {
  char line[kLogLine];
  const int size = std::snprintf(line, sizeof line - 1, "%s: %s", gLogName, text);
  if (size < 0) return;
  // snprintf returns the uncut length, so 511 or more means the text was cut to 510 characters.
  // The newline then replaces the terminator, which is why one byte was held back above.
  std::size_t length = static_cast<std::size_t>(size) < sizeof line - 1
                           ? static_cast<std::size_t>(size)
                           : sizeof line - 2;
  line[length++] = '\n';
  std::size_t written = 0;
  while (written < length) {
    // A short write goes on from where it stopped; an error drops the rest of the line.
    const ssize_t n = write(STDERR_FILENO, line + written, length - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace kelp_call
