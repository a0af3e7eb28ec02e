#include "tests/support/live_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

extern char** environ;

namespace {

// Generous: the child only starts a few threads, but test machines are busy.
constexpr std::chrono::seconds kReadyTimeout{30};

std::string systemError(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

void closeIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

LiveChild::LiveChild(const std::vector<std::string>& arguments) {
  start(arguments);
  if (!ready_) ADD_FAILURE() << "kelp_test_child did not start: " << error_;
}

LiveChild::~LiveChild() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  closeIfOpen(input_);
  closeIfOpen(output_);
}

void LiveChild::start(const std::vector<std::string>& arguments) {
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

  std::vector<std::string> words{KELP_TEST_CHILD_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(&word[0]);
  argv.push_back(nullptr);

  // dup2 clears close-on-exec on the child's copies only; every other pipe
  // end stays out of the child and out of any other process spawned now.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  output_ = out[0];
  if (error != 0) {
    error_ = systemError(("posix_spawn " + words[0]).c_str(), error);
    return;
  }
  pid_ = pid;
  ready_ = readReadyLine();
}

bool LiveChild::readReadyLine() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kReadyTimeout;
  std::string line;
  while (line.empty() || line.back() != '\n') {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      error_ = "no ready line within " + std::to_string(kReadyTimeout.count()) + " s";
      return false;
    }
    pollfd output{output_, POLLIN, 0};
    const int polled = poll(&output, 1, static_cast<int>(left));
    if (polled < 0 && errno != EINTR) {
      error_ = systemError("poll", errno);
      return false;
    }
    if (polled <= 0) continue;
    char c = 0;
    const ssize_t got = read(output_, &c, 1);
    if (got == 0) {
      error_ = "the child exited before its ready line; it wrote \"" + line + "\"";
      return false;
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = systemError("read", errno);
      return false;
    }
    line.push_back(c);
  }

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

int LiveChild::finish(std::string& output) {
  using Clock = std::chrono::steady_clock;
  closeIfOpen(input_);
  output.clear();
  const Clock::time_point deadline = Clock::now() + kReadyTimeout;
  while (output_ >= 0 && !reaped_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ADD_FAILURE() << "child " << pid_ << " kept its output open for " << kReadyTimeout.count()
                    << " s";
      break;
    }
    pollfd stream{output_, POLLIN, 0};
    const int polled = poll(&stream, 1, static_cast<int>(left));
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
    if (got > 0) output.append(buffer, static_cast<size_t>(got));
  }
  return finish();
}

int LiveChild::finish() {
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
