/*
 * Starts processes through posix_spawn with their standard streams redirected, and reaps them
 * through waitFor. A tool runs to its end within one call, and the resource usage handed over when
 * it is reaped gives its CPU time. An idle child lives as long as its object instead: one pipe
 * brings its ready line back to the constructor, and the other, held open as its standard input,
 * keeps it running until the destructor closes it and waits.
 */
#include "bench/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

// A name of fewer than 15 bytes, so that the module names these threads from
// their stat file, as it does most tasks, without reading their exe link.
constexpr char kThreadName[] = "bench-idle";
// Enough for an idle thread; 10000 of them then reserve 640 MiB of address
// space instead of the 80 GiB that the default 8 MiB stacks would.
constexpr char kStackKib[] = "64";

std::string systemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The array points into `words`, which must stay alive and unchanged until the spawn has returned.
// posix_spawn finds the end of the arguments by the null pointer.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(&word[0]);
  argv.push_back(nullptr);
  return argv;
}

// A signal handled in this process can interrupt wait4 before the child has ended; the wait is
// then made again.
pid_t waitFor(pid_t pid, int& status, rusage* usage) {
  pid_t reaped = -1;
  do {
    reaped = wait4(pid, &status, 0, usage);
  } while (reaped < 0 && errno == EINTR);
  return reaped;
}

}  // namespace

double runTool(const std::vector<std::string>& argv) {
  std::vector<std::string> words = argv;
  std::vector<char*> args = pointers(words);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The actions run in the order they were added, so standard error copies the descriptor that is
  // already on /dev/null.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error(systemError("posix_spawn " + words[0], error));
  int status = 0;
  rusage usage{};
  if (waitFor(pid, status, &usage) != pid) throw std::runtime_error("wait4 " + words[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(words[0] + " failed with wait status " + std::to_string(status));
  }
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

IdleChild::IdleChild(const std::string& path, long threads) {
  int in[2];
  int out[2];
  // Close-on-exec keeps in[1] out of the child, which would otherwise hold its own input open and
  // never see it end.
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error(systemError("pipe2", errno));
  if (pipe2(out, O_CLOEXEC) != 0) {
    const int error = errno;
    close(in[0]);
    close(in[1]);
    throw std::runtime_error(systemError("pipe2", error));
  }
  std::vector<std::string> words{
      path, "--threads", std::to_string(threads), "--name", kThreadName, "--stack-kib", kStackKib};
  std::vector<char*> args = pointers(words);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // With this copy closed, a child that dies before its ready line ends the read loop by end of
  // file; otherwise the read would block.
  close(out[1]);
  input_ = in[1];
  if (error != 0) {
    close(out[0]);
    close(input_);
    throw std::runtime_error(systemError("posix_spawn " + path, error));
  }
  // The ready line lists every thread id: read up to its newline.
  std::string line;
  char block[4096];
  while (line.empty() || line.back() != '\n') {
    const ssize_t got = read(out[0], block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    line.append(block, static_cast<size_t>(got));
  }
  close(out[0]);
  if (line.compare(0, 6, "ready ") != 0) {
    // The destructor does not run for a constructor that throws, so the child is ended and reaped
    // here.
    kill(pid_, SIGKILL);
    int status = 0;
    waitFor(pid_, status, nullptr);
    close(input_);
    throw std::runtime_error("the idle child did not start its " + std::to_string(threads) +
                             " threads");
  }
}

IdleChild::~IdleChild() {
  // Its standard input closing ends the child.
  close(input_);
  int status = 0;
  waitFor(pid_, status, nullptr);
}
