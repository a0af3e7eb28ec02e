/*
 * Builds a printable copy of a byte string in one pass of WalkUtf8, which sorts the bytes into
 * code points and invalid bytes.
 */
#include "terminal_text.h"

#include "utf8.h"

namespace kelp_text {

namespace {

// Two digits even for a small byte: 0x07 gives \x07, so a digit after it in the name stays
// separate.
void appendHex(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace

std::string EscapeForTerminal(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  // A lower bound, since no escape is shorter than its source.
  out.reserve(bytes.size());
  // U+0085, stored as C2 85, becomes \xc2\x85; a stray 85 becomes \x85.
  WalkUtf8(
      bytes.data(), bytes.size(),
      [&](std::size_t at, std::size_t length, char32_t codePoint) {
        if (codePoint == '\\') {
          out += "\\\\";
        } else if (codePoint == '\n') {
          out += "\\n";
        } else if (codePoint == '\t') {
          out += "\\t";
        } else if (codePoint == '\r') {
          out += "\\r";
        } else if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0)) {
          // C0, DEL and C1 (U+0080..U+009F, which some terminals obey), by
          // their bytes.
          for (std::size_t i = 0; i < length; ++i)
            appendHex(out, p[at + i]);
        } else {
          out.append(bytes, at, length);
        }
      },
      [&](std::size_t at) { appendHex(out, p[at]); });
  return out;
}

}  // namespace kelp_text
