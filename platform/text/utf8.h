// UTF-8 as the kernel's names do not guarantee it: any bytes may come.
#ifndef KELP_PLATFORM_TEXT_UTF8_H_
#define KELP_PLATFORM_TEXT_UTF8_H_

#include <cstddef>

namespace kelp_text {

// The length (1 to 4) of the valid UTF-8 sequence that starts at `bytes`,
// of which `left` > 0 are readable, or 0 when the byte there begins none: a
// continuation byte, a truncated sequence, an overlong form, a surrogate or
// a code point above U+10FFFF.
std::size_t Utf8SequenceLength(const unsigned char* bytes, std::size_t left);

}  // namespace kelp_text

#endif  // KELP_PLATFORM_TEXT_UTF8_H_
