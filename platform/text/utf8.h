// UTF-8 as the kernel's names do not guarantee it: any bytes may come. One
// walk decides which bytes are text, so that every writer of a name (JSON,
// metrics labels, a terminal) decodes the same bytes the same way and
// differs only in its escapes.
#ifndef KELP_PLATFORM_TEXT_UTF8_H_
#define KELP_PLATFORM_TEXT_UTF8_H_

#include <cstddef>

namespace kelp_text {

// The length (2 to 4) of the valid multi-byte UTF-8 sequence that starts at
// `bytes`, of which `left` > 0 are readable, with its code point in
// `codePoint`; 0 when the byte there begins none: an ASCII byte, a
// continuation byte, a truncated sequence, an overlong form, a surrogate or
// a code point above U+10FFFF.
std::size_t DecodeUtf8Sequence(const unsigned char* bytes, std::size_t left, char32_t& codePoint);

// Walks the `size` bytes at `bytes` front to back: calls
// `text(offset, length, codePoint)` for each valid sequence (an ASCII byte,
// NUL and controls included, is one of length 1) and `invalid(offset)` for
// each byte that begins none, then goes on at the next byte. The offsets
// are from `bytes`; the sequences and bytes cover all `size`, in order.
template <class Text, class Invalid>
void WalkUtf8(const char* bytes, std::size_t size, Text&& text, Invalid&& invalid) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t i = 0;
  while (i < size) {
    if (p[i] < 0x80) {
      text(i, std::size_t{1}, char32_t{p[i]});
      ++i;
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = DecodeUtf8Sequence(p + i, size - i, codePoint);
    if (length == 0) {
      invalid(i);
      ++i;
    } else {
      text(i, length, codePoint);
      i += length;
    }
  }
}

}  // namespace kelp_text

#endif  // KELP_PLATFORM_TEXT_UTF8_H_
