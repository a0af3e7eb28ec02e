/*
 * Runs one child through posix_spawn and talks to it over up to three pipes. A successful start()
 * comes first: it sets the pid and keeps this side's pipe ends, which readLine() and readToEnd()
 * poll against a steady-clock deadline while sharing the bytes left in buffered_. wait() and
 * kill() both record the exit in reaped_ and status_, and from then on the pid is neither
 * signalled nor waited for. The destructor reaps the child before it closes the pipes.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Takes the error as a value because posix_spawn returns it instead of setting errno.
std::string systemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The reset to -1 keeps a repeated call from closing a number that the process has since given to
// another file.
void closeIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// "20 s" or "1500 ms", for messages.
std::string describe(std::chrono::milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return std::to_string(timeout.count() / 1000) + " s";
  return std::to_string(timeout.count()) + " ms";
}

// Milliseconds left until `deadline`, at least 0.
int millisecondsUntil(Clock::time_point deadline) {
  // The cast rounds down, so 0.9 ms left already counts as 0, which the callers take as expired.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// A pipe whose ends both close on exec: the child gets its own end only
// through dup2, which clears the flag on the copy, so no other child
// spawned meanwhile inherits either end.
bool makePipe(int (&ends)[2], std::string& error) {
  if (pipe2(ends, O_CLOEXEC) == 0) return true;
  error = systemError("pipe2", errno);
  // Leaves both ends at -1 so that closeAll in start() skips them.
  ends[0] = ends[1] = -1;
  return false;
}

}  // namespace

Process::~Process() {
  kill();
  closeIfOpen(input_);
  closeIfOpen(output_);
  closeIfOpen(errors_);
}

bool Process::start(const std::string& path, const std::vector<std::string>& argv,
                    const Options& options) {
  // pid_ outlives the reap, so a finished object cannot be started again either.
  if (pid_ > 0) {
    error_ = "Process::start: already started";
    return false;
  }
  if (argv.empty()) {
    error_ = "Process::start: no argv[0] for " + path;
    return false;
  }
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  const auto closeAll = [&] {
    for (int* ends : {in, out, err}) {
      closeIfOpen(ends[0]);
      closeIfOpen(ends[1]);
    }
  };
  // The chain stops at the first pipe that fails, and closeAll then closes only those already
  // made.
  if ((options.input == Stream::kPipe && !makePipe(in, error_)) ||
      (options.output == Stream::kPipe && !makePipe(out, error_)) ||
      (options.error == Stream::kPipe && !makePipe(err, error_))) {
    closeAll();
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Adds what the child does to one standard stream before it runs the program; kInherit adds
  // nothing, so the child keeps this process's descriptor.
  const auto route = [&](Stream stream, int target, int childEnd, int nullFlags) {
    switch (stream) {
      case Stream::kInherit:
        break;
      case Stream::kPipe:
        posix_spawn_file_actions_adddup2(&actions, childEnd, target);
        break;
      case Stream::kNull:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", nullFlags, 0);
        break;
      case Stream::kFile:
        posix_spawn_file_actions_addopen(&actions, target, options.errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    }
  };
  route(options.input, STDIN_FILENO, in[0], O_RDONLY);
  route(options.output, STDOUT_FILENO, out[1], O_WRONLY);
  route(options.error, STDERR_FILENO, err[1], O_WRONLY);

  // posix_spawn wants a null-terminated array of mutable char pointers, so the const arguments are
  // copied; words must stay unchanged while pointers refers into it.
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (std::string& word : words)
    pointers.push_back(word.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      options.searchPath
          ? posix_spawnp(&pid, path.c_str(), &actions, nullptr, pointers.data(), environ)
          : posix_spawn(&pid, path.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    closeAll();
    error_ = systemError(std::string(options.searchPath ? "posix_spawnp " : "posix_spawn ") + path,
                         spawned);
    return false;
  }
  pid_ = pid;
  // The child holds its own copies now. If this process kept the write ends of the output pipes,
  // reads would never see the end of the stream after the child exits.
  closeIfOpen(in[0]);
  closeIfOpen(out[1]);
  closeIfOpen(err[1]);
  input_ = in[1];
  output_ = out[0];
  errors_ = err[0];
  return true;
}

bool Process::readLine(std::chrono::milliseconds timeout, std::string& line) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // Looks at kept bytes before the deadline, so a line already buffered is returned even with a
    // timeout of 0. With "a\nbc" buffered, line becomes "a" and "bc" stays for the next read.
    const std::size_t newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return true;
    }
    if (output_ < 0) {
      error_ = "no pipe on the child's output";
      return false;
    }
    const int wait = millisecondsUntil(deadline);
    if (wait == 0) {
      error_ = "no line from child " + std::to_string(pid_) + " within " + describe(timeout) +
               "; it wrote \"" + buffered_ + "\"";
      return false;
    }
    pollfd stream{output_, POLLIN, 0};
    const int polled = poll(&stream, 1, wait);
    if (polled < 0 && errno != EINTR) {
      error_ = systemError("poll", errno);
      return false;
    }
    // A timeout or an interrupted poll goes round again, where the deadline check decides whether
    // to give up.
    if (polled <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = systemError("read", errno);
      return false;
    }
    // Zero bytes mean that every write end is closed. The unfinished text is quoted in the error
    // and stays in buffered_.
    if (got == 0) {
      error_ = "child " + std::to_string(pid_) +
               " closed its output before a whole line; it wrote \"" + buffered_ + "\"";
      return false;
    }
    buffered_.append(buffer, static_cast<std::size_t>(got));
  }
}

bool Process::readToEnd(std::chrono::milliseconds timeout, std::string& output,
                        std::string* errors) {
  const Clock::time_point deadline = Clock::now() + timeout;
  // Bytes that readLine() took in beyond its last line come first, so the output keeps its order.
  output += buffered_;
  buffered_.clear();
  // Pointers to the members let the loop close a finished stream in place. Without errors, the
  // child's error pipe is neither read nor closed here.
  int* fds[2] = {&output_, errors != nullptr ? &errors_ : nullptr};
  std::string* texts[2] = {&output, errors};
  for (;;) {
    pollfd streams[2] = {{-1, POLLIN, 0}, {-1, POLLIN, 0}};
    bool open = false;
    for (std::size_t i = 0; i < 2; ++i) {
      if (fds[i] != nullptr && *fds[i] >= 0) {
        streams[i].fd = *fds[i];  // poll skips a negative descriptor
        open = true;
      }
    }
    // Both streams have ended, or had no pipe to begin with; this is the only successful way out.
    if (!open) return true;
    const int wait = millisecondsUntil(deadline);
    if (wait == 0) {
      error_ = "child " + std::to_string(pid_) + " kept its output open for " + describe(timeout);
      return false;
    }
    const int polled = poll(streams, 2, wait);
    if (polled < 0 && errno != EINTR) {
      error_ = systemError("poll", errno);
      return false;
    }
    for (std::size_t i = 0; i < 2 && polled > 0; ++i) {
      // A hang-up also sets revents, though it was not asked for, so the read below gets to see
      // the end of the stream.
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // Sets the member itself to -1, which drops the stream from the next round.
        closeIfOpen(*fds[i]);
      }
    }
  }
}

bool Process::signal(int signal) const {
  // Once the child is reaped the kernel may give its id to another process, so the signal must not
  // be sent.
  if (pid_ <= 0 || reaped_) return false;
  return ::kill(pid_, signal) == 0;
}

void Process::closeInput() {
  closeIfOpen(input_);
}

int Process::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  if (reaped_) return status_;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    // A waitpid error other than an interruption also counts as reaped, with status -1, so later
    // calls stop asking about this id.
    if (got == pid_ || (got < 0 && errno != EINTR)) {
      reaped_ = true;
      status_ = got == pid_ ? status : -1;
      return status_;
    }
    // Tested after waitpid, so a timeout of 0 still reaps a child that has already exited.
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int Process::kill() {
  if (pid_ <= 0) return -1;
  if (reaped_) return status_;
  ::kill(pid_, SIGKILL);
  // This wait has no deadline of its own: it blocks until the kernel reports the end, which
  // SIGKILL brings about because it cannot be caught or ignored.
  int status = 0;
  pid_t got = -1;
  do {
    got = waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  reaped_ = true;
  status_ = got == pid_ ? status : -1;
  return status_;
}
