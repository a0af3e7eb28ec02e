#include "tests/support/run_command.h"

#include <sys/wait.h>

#include <algorithm>

#include "tests/support/process.h"

CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
  CommandResult result;
  if (argv.empty()) {
    result.err = "runCommand: no program";
    return result;
  }
  Process::Options options;
  options.input = Process::Stream::kNull;
  options.error = Process::Stream::kPipe;
  options.searchPath = true;
  Process command;
  if (!command.start(argv[0], argv, options)) {
    result.err = command.error();
    return result;
  }
  // Both streams end when the command exits (unless it left a child holding
  // them): what remains of the timeout is the wait for its exit.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const bool ended = command.readToEnd(timeout, result.out, &result.err);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  const int status = ended ? command.wait(std::max(left, std::chrono::milliseconds(0))) : -1;
  if (!ended || !command.reaped()) {
    command.kill();
    result.err += "\nrunCommand: " + argv[0] + " did not finish within " +
                  std::to_string(timeout.count()) + " s; killed\n";
    return result;
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}
