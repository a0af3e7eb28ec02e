#include "terminal_text.h"

#include "utf8.h"

namespace kelp_text {

namespace {

void appendHex(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace

std::string EscapeForTerminal(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::string out;
  out.reserve(size);
  std::size_t i = 0;
  while (i < size) {
    const unsigned char byte = p[i];
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      appendHex(out, byte);
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else {
      const std::size_t length = Utf8SequenceLength(p + i, size - i);
      // C2 80..9F encodes the C1 controls, which some terminals obey.
      const bool c1 = length == 2 && byte == 0xC2 && p[i + 1] < 0xA0;
      if (length == 0 || c1) {
        appendHex(out, byte);
      } else {
        out.append(bytes, i, length);
        i += length;
        continue;
      }
    }
    ++i;
  }
  return out;
}

}  // namespace kelp_text
