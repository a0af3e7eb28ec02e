/*
 * Decides from an Accept-Encoding value whether gzip may be sent, and compresses a whole answer in
 * memory. AcceptsGzip cuts the value at its commas and has weightOf and parseQvalue weigh each
 * coding in whole thousandths, so no floating point is involved. Gzip drives zlib's deflate in a
 * single loop that feeds input and grows the output as it goes. Neither keeps state between calls.
 */
#include "platform/server/routes/compress.h"

// The input is never written through: zlib's next_in is then a const pointer.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <new>

namespace kelp_webd {

namespace {

constexpr int kGzipWindowBits = 15 + 16;  // the largest window, with a gzip wrapper
constexpr int kMemLevel = 8;              // zlib's default: 256 KiB of state per stream
constexpr int kNotListed = -1;

// One step of zlib takes at most this much in and out: its counts are
// 32-bit on every word size.
constexpr std::size_t kStep = std::size_t{1} << 30;

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// A weight in thousandths: "0", "0.5", "1.000"; -1 when malformed.
int parseQvalue(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return -1;
  const int whole = text[0] - '0';
  if (text.size() == 1) return whole * 1000;
  // Five characters are a digit, the point and three decimals, so "0.1234" is malformed while "1."
  // passes as 1000.
  if (text[1] != '.' || text.size() > 5) return -1;
  int thousandths = 0;
  int scale = 100;
  for (const char c : text.substr(2)) {
    if (c < '0' || c > '9') return -1;
    // "0.25" adds 2 * 100 and then 5 * 10, which gives 250.
    thousandths += (c - '0') * scale;
    scale /= 10;
  }
  if (whole == 1 && thousandths != 0) return -1;
  return whole * 1000 + thousandths;
}

// The weight of one element ("gzip;q=0.5"), 1000 when it has none.
int weightOf(std::string_view parameters) {
  int weight = 1000;
  while (!parameters.empty()) {
    const std::size_t end = parameters.find(';');
    const std::string_view parameter = trim(parameters.substr(0, end));
    parameters = end == std::string_view::npos ? std::string_view() : parameters.substr(end + 1);
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos || !equalsIgnoringCase(parameter.substr(0, equals), "q"))
      continue;
    weight = parseQvalue(parameter.substr(equals + 1));
    // A malformed weight counts as 0, so the coding is still listed but not admitted: "gzip;q=x,
    // *" gives false.
    if (weight < 0) return 0;
  }
  return weight;
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
  int gzip = kNotListed;
  int any = kNotListed;
  while (!acceptEncoding.empty()) {
    const std::size_t end = acceptEncoding.find(',');
    const std::string_view element = acceptEncoding.substr(0, end);
    acceptEncoding =
        end == std::string_view::npos ? std::string_view() : acceptEncoding.substr(end + 1);
    const std::size_t semicolon = element.find(';');
    const std::string_view coding = trim(element.substr(0, semicolon));
    if (coding.empty()) continue;
    const int weight =
        semicolon == std::string_view::npos ? 1000 : weightOf(element.substr(semicolon + 1));
    if (equalsIgnoringCase(coding, "gzip") || equalsIgnoringCase(coding, "x-gzip")) {
      // The highest weight wins when a coding is repeated. A weight of 0 still replaces
      // kNotListed, which is how "gzip;q=0, *" keeps the star from admitting gzip.
      gzip = std::max(gzip, weight);
    } else if (coding == "*") {
      any = std::max(any, weight);
    }
  }
  return gzip != kNotListed ? gzip > 0 : any > 0;
}

bool Gzip(std::string_view input, int level, std::string& out) {
  out.clear();
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return false;
  }
  bool done = false;
  try {
    // JSON of many alike rows shrinks to well under an eighth; the buffer
    // doubles when it does not.
    out.resize(std::max<std::size_t>(input.size() / 8, 256));
    std::size_t fed = 0;
    std::size_t written = 0;
    for (;;) {
      // New input is handed over only when zlib has used up the last step; fed counts bytes handed
      // over, not bytes consumed.
      if (stream.avail_in == 0 && fed < input.size()) {
        const std::size_t size = std::min(kStep, input.size() - fed);
        stream.next_in = reinterpret_cast<const Bytef*>(input.data() + fed);
        stream.avail_in = static_cast<uInt>(size);
        fed += size;
      }
      // The buffer starts at 256 bytes or more, so doubling always enlarges it. next_out is set
      // afresh on each pass because a resize may move the buffer.
      if (written == out.size()) out.resize(out.size() * 2);
      const std::size_t room = std::min(kStep, out.size() - written);
      stream.next_out = reinterpret_cast<Bytef*>(&out[written]);
      stream.avail_out = static_cast<uInt>(room);
      // Once the last input is handed over, each further call must pass Z_FINISH until
      // Z_STREAM_END comes back. Empty input gets it at once and yields a gzip member with no
      // content.
      const int status = deflate(&stream, fed == input.size() ? Z_FINISH : Z_NO_FLUSH);
      written += room - stream.avail_out;
      if (status == Z_STREAM_END) {
        done = true;
        break;
      }
      // Z_BUF_ERROR only says that deflate could make no progress with the room it had, so the
      // loop goes round again.
      if (status != Z_OK && status != Z_BUF_ERROR) break;
    }
    out.resize(written);
  } catch (const std::bad_alloc&) {
    done = false;
  }
  // Reached after success, a zlib error and a failed allocation alike, so zlib's own memory is
  // released on each of these paths.
  deflateEnd(&stream);
  // The swap also gives up the buffer itself, which clear() would keep.
  if (!done) std::string().swap(out);
  return done;
}

}  // namespace kelp_webd
