/*
 * Runs a child on top of a Process and turns the first line it writes into a pid and thread ids.
 * Both constructors go through start(), which on failure leaves ready_ false and the reason in
 * error_. finish() closes the child's input before it waits, since that is the child's signal to
 * exit.
 */
#include "tests/support/child_process.h"

#include <sstream>

namespace {

// How long finish() waits for the child to close its output and to exit
// once its input is closed.
constexpr std::chrono::seconds kFinishTimeout{30};

}  // namespace

const char* testChildPath() {
  return KELP_TEST_CHILD_PATH;
}

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                           std::chrono::seconds readyTimeout) {
  start(path, path, arguments, readyTimeout);
}

ChildProcess::ChildProcess(const std::string& path, const std::string& argv0,
                           const std::vector<std::string>& arguments) {
  start(path, argv0, arguments, std::chrono::seconds(30));
}

ChildProcess::~ChildProcess() = default;

void ChildProcess::start(const std::string& path, const std::string& argv0,
                         const std::vector<std::string>& arguments,
                         std::chrono::seconds readyTimeout) {
  std::vector<std::string> argv{argv0};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (!process_.start(path, argv, Process::Options{})) {
    error_ = process_.error();
    return;
  }
  // Set before the ready line is read, so finish() can still reap a child that never became ready.
  pid_ = process_.pid();
  std::string line;
  if (!process_.readLine(readyTimeout, line)) {
    error_ = "no ready line: " + process_.error();
    return;
  }
  ready_ = parseReadyLine(line);
}

bool ChildProcess::parseReadyLine(const std::string& line) {
  std::istringstream words(line);
  std::string word;
  long pid = 0;
  words >> word >> pid;
  // A missing or malformed number puts the stream in a failed state, which !words catches.
  if (!words || word != "ready" || pid != pid_) {
    error_ = "unexpected ready line \"" + line + "\" from child " + std::to_string(pid_);
    return false;
  }
  long tid = 0;
  while (words >> tid)
    tids_.push_back(static_cast<pid_t>(tid));
  if (tids_.empty() || tids_.front() != pid_) {
    error_ = "ready line \"" + line + "\" does not list the main thread first";
    return false;
  }
  return true;
}

int ChildProcess::finish(std::string& output) {
  process_.closeInput();
  output.clear();
  // Output is drained before the wait, because a child blocked on a full pipe would never exit.
  if (!process_.reaped() && !process_.readToEnd(kFinishTimeout, output, nullptr)) {
    error_ = process_.error();
  }
  return finish();
}

int ChildProcess::finish() {
  process_.closeInput();
  if (pid_ <= 0) return -1;
  // A child reaped earlier returns here, so the timeout message and kill() below never apply to
  // it.
  if (process_.reaped()) return process_.wait(kFinishTimeout);
  const int status = process_.wait(kFinishTimeout);
  if (status != -1) return status;
  error_ = "child " + std::to_string(pid_) + " did not exit within " +
           std::to_string(kFinishTimeout.count()) + " s of its input closing; killed";
  return process_.kill();
}
