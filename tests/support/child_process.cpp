#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "tests/support/spawn.h"

namespace {

// How long finish(output) waits for the child to close its output.
constexpr std::chrono::seconds kOutputTimeout{30};

std::string systemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

void closeIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Milliseconds left until `deadline`, at least 0.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Appends what one read of `fd` yields once it is readable before
// `deadline`. Returns the read's result: 0 at the end of the output, -1 on
// an error or at the deadline (with `timedOut` set).
ssize_t readSome(int fd, std::chrono::steady_clock::time_point deadline, std::string& text,
                 bool& timedOut) {
  timedOut = false;
  for (;;) {
    const int wait = millisecondsUntil(deadline);
    if (wait == 0) {
      timedOut = true;
      return -1;
    }
    pollfd stream{fd, POLLIN, 0};
    const int polled = poll(&stream, 1, wait);
    if (polled < 0 && errno != EINTR) return -1;
    if (polled <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) text.append(buffer, static_cast<size_t>(got));
    return got;
  }
}

}  // namespace

const char* testChildPath() {
  return KELP_TEST_CHILD_PATH;
}

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                           std::chrono::seconds readyTimeout) {
  start(path, path, arguments);
  if (pid_ > 0) ready_ = readReadyLine(readyTimeout);
}

ChildProcess::ChildProcess(const std::string& path, const std::string& argv0,
                           const std::vector<std::string>& arguments) {
  start(path, argv0, arguments);
  if (pid_ > 0) ready_ = readReadyLine(std::chrono::seconds(30));
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  closeIfOpen(input_);
  closeIfOpen(output_);
}

void ChildProcess::start(const std::string& path, const std::string& argv0,
                         const std::vector<std::string>& arguments) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    error_ = systemError("pipe2", errno);
    return;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    error_ = systemError("pipe2", errno);
    close(in[0]);
    close(in[1]);
    return;
  }

  std::vector<std::string> words{argv0};
  words.insert(words.end(), arguments.begin(), arguments.end());

  // dup2 clears close-on-exec on the child's copies only; every other pipe
  // end stays out of the child and out of any other process spawned now.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int error = spawnProgram(path, words, actions, /*searchPath=*/false, pid);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  output_ = out[0];
  if (error != 0) {
    error_ = systemError("posix_spawn " + path, error);
    return;
  }
  pid_ = pid;
}

bool ChildProcess::readReadyLine(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string text;
  size_t newline = std::string::npos;
  while ((newline = text.find('\n')) == std::string::npos) {
    bool timedOut = false;
    const ssize_t got = readSome(output_, deadline, text, timedOut);
    if (timedOut) {
      error_ = "no ready line within " + std::to_string(timeout.count()) + " s";
      return false;
    }
    if (got == 0) {
      error_ = "the child exited before its ready line; it wrote \"" + text + "\"";
      return false;
    }
    if (got < 0) {
      error_ = systemError("read", errno);
      return false;
    }
  }
  const std::string line = text.substr(0, newline + 1);
  pending_ = text.substr(newline + 1);

  std::istringstream words(line);
  std::string word;
  long pid = 0;
  words >> word >> pid;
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
  closeIfOpen(input_);
  output = pending_;
  pending_.clear();
  const auto deadline = std::chrono::steady_clock::now() + kOutputTimeout;
  while (output_ >= 0 && !reaped_) {
    bool timedOut = false;
    if (readSome(output_, deadline, output, timedOut) > 0) continue;
    if (timedOut) {
      error_ = "child " + std::to_string(pid_) + " kept its output open for " +
               std::to_string(kOutputTimeout.count()) + " s";
    }
    break;
  }
  return finish();
}

int ChildProcess::finish() {
  closeIfOpen(input_);
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    int status = 0;
    pid_t reaped = -1;
    do {
      reaped = waitpid(pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    reaped_ = true;
    status_ = reaped < 0 ? -1 : status;
  }
  return status_;
}
