/*
 * Derives a short prefix from the process id once and puts it before each role.
 */
#include "tests/support/run_name.h"

#include <unistd.h>

#include <string>

namespace {

// The kernel keeps 15 bytes of a thread's name.
constexpr std::size_t kNameBytes = 15;

std::string makePrefix() {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  auto id = static_cast<unsigned long>(getpid());
  std::string digits;
  // Remainders come lowest digit first, so each goes in front: 1371 gives 3, 2, 1, hence "123".
  do {
    digits.insert(digits.begin(), kDigits[id % 36]);
    id /= 36;
  } while (id != 0);
  return "k" + digits + ".";
}

}  // namespace

const std::string& runPrefix() {
  static const std::string prefix = makePrefix();
  return prefix;
}

std::string runName(const std::string& role) {
  return (runPrefix() + role).substr(0, kNameBytes);
}
