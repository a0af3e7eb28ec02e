// Runs a program to its end and keeps what it wrote:
//
//   const CommandResult nm = runCommand({"nm", "-D", path});
//   if (nm.status != 0) fail(nm.err);
#ifndef KELP_TESTS_SUPPORT_RUN_COMMAND_H_
#define KELP_TESTS_SUPPORT_RUN_COMMAND_H_

#include <chrono>
#include <string>
#include <vector>

struct CommandResult {
  int status = -1;  // the exit code; -1 when it did not start or was killed
  std::string out;  // all of its standard output
  std::string err;  // all of its standard error, or why it did not start
};

// Runs `argv` (argv[0] looked up on PATH when it holds no "/") with its
// standard input on /dev/null and waits for it, collecting its standard
// output and error until both close. A command still running after
// `timeout` is killed; `err` then ends with a line saying so.
CommandResult runCommand(const std::vector<std::string>& argv,
                         std::chrono::seconds timeout = std::chrono::seconds(120));

#endif  // KELP_TESTS_SUPPORT_RUN_COMMAND_H_
