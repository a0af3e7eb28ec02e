#include "utf8.h"

namespace kelp_text {

std::size_t DecodeUtf8Sequence(const unsigned char* bytes, std::size_t left, char32_t& codePoint) {
  const unsigned char lead = bytes[0];
  std::size_t length = 0;
  // The second byte's range is what rules out overlong forms, surrogates
  // (ED A0..BF) and code points above U+10FFFF (F4 90..BF).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0FU;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07U;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length || bytes[1] < low || bytes[1] > high) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0U) != 0x80U) return 0;
    value = (value << 6U) | (bytes[i] & 0x3FU);
  }
  codePoint = value;
  return length;
}

}  // namespace kelp_text
