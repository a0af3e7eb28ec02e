// What every fuzz target does around one call of a reader: a fake /proc tree
// kept for the whole run, the checks on descriptors, log messages and the
// paths asked for, and the report of a broken rule.
#ifndef KELP_FUZZ_HARNESS_H_
#define KELP_FUZZ_HARNESS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fixture.h"

namespace harness {

// The fake /proc tree of this process, made on first use and active until
// the process exits. One tree serves every input; a target rewrites its
// files for each.
Fixture& tree();

// Prints `what` and aborts: libFuzzer reports the input as a crash and
// keeps it.
[[noreturn]] void violated(const std::string& what);

// The bytes in double quotes, with every byte outside printable ASCII, and
// the quote and backslash, written as an escape.
std::string quoted(std::string_view bytes);

// The texts joined by ", ", each quoted.
std::string listed(const std::vector<std::string>& texts);

// What one reader call must leave as it found it: the count of open
// descriptors. The log and the fixture's requests are cleared on start.
class Call {
 public:
  explicit Call(const char* reader);
  // After the reader returned: checks the descriptors and returns the paths
  // that the stand-ins were asked for, in order.
  std::vector<std::string> finish();
  // Checks that the reader asked for exactly these paths, in this order.
  void expectPaths(const std::vector<std::string>& expected);
  // Checks that the log holds exactly this many messages.
  void expectMessages(size_t count);

 private:
  const char* reader_;
  int fds_;
  std::vector<std::string> paths_;
};

}  // namespace harness

#endif  // KELP_FUZZ_HARNESS_H_
