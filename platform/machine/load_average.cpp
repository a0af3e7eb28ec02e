/*
 * Turns the first three figures of /proc/loadavg into whole hundredths without floating point,
 * gathering them in a local array so that a bad third figure cannot leave the first two stored.
 */
#include "load_average.h"

#include <string>

#include "proc_text.h"

namespace kelp_webd {

bool ParseLoadAverage(std::string_view text, LoadAverage& load) {
  uint64_t read[3] = {};
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (uint64_t& value : read) {
    uint64_t whole = 0;
    // Leaves room for the decimals: whole * 100 + 99 cannot wrap.
    if (!TakeNumber(text, whole) || whole > UINT64_MAX / 100 - 1) return false;
    if (text.size() < 3 || text[0] != '.' || !digit(text[1]) || !digit(text[2])) return false;
    // "0.52" gives 0 + 50 + 2 = 52.
    value = whole * 100 + static_cast<uint64_t>(text[1] - '0') * 10 +
            static_cast<uint64_t>(text[2] - '0');
    text.remove_prefix(3);
    if (!text.empty() && text[0] != ' ' && text[0] != '\n') return false;
  }
  for (int i = 0; i < 3; ++i)
    load.hundredths[i] = read[i];
  return true;
}

bool ReadLoadAverage(LoadAverage& load) {
  std::string text;
  // One line of about 30 bytes.
  return ReadProcText("/proc/loadavg", 256, text) && ParseLoadAverage(text, load);
}

}  // namespace kelp_webd
