// One child process of a test or of the benchmark, ended and reaped on every
// path: the destructor kills (SIGKILL) and reaps a child still running, so a
// failed set-up leaves nothing behind to hold a pipe of ctest's open.
//
//   Process server;
//   if (!server.start(path, {path, "--listen", "127.0.0.1:0"}, {})) fail(server.error());
//   std::string line;
//   if (!server.readLine(std::chrono::seconds(20), line)) fail(server.error());
//   server.signal(SIGTERM);
//   const int status = server.wait(std::chrono::seconds(15));  // -1: still running
//
// Every read and wait has a deadline, so a child that never writes or never
// exits fails its test in seconds. Nothing here depends on a test framework.
#ifndef KELP_TESTS_SUPPORT_PROCESS_H_
#define KELP_TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class Process {
 public:
  // Where one of the child's standard streams goes.
  enum class Stream {
    kInherit,  // this process's own
    kPipe,     // a pipe to this object
    kNull,     // /dev/null
    kFile,     // Options::errorFile, created or truncated (standard error only)
  };
  struct Options {
    Stream input = Stream::kPipe;
    Stream output = Stream::kPipe;
    Stream error = Stream::kInherit;
    std::string errorFile;
    // Looks `path` up on PATH when it holds no "/".
    bool searchPath = false;
  };

  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `path` with `argv` (argv[0] is the program's own name). Returns
  // false, with error() saying why, when it could not; once only.
  bool start(const std::string& path, const std::vector<std::string>& argv, const Options& options);

  // The child's id, -1 before a successful start(); kept after the reap.
  pid_t pid() const { return pid_; }
  // Why the last call failed.
  const std::string& error() const { return error_; }

  // Reads the child's output up to its next newline, within `timeout`, and
  // sets `line` to it without the newline; what came after it is kept for
  // the next read. False, with error() saying why (the deadline, the end of
  // the output, with what came before it), otherwise.
  bool readLine(std::chrono::milliseconds timeout, std::string& line);
  // Appends to `output` (and to `errors`, when its stream is a pipe) all that
  // the child writes until it closes those streams, within `timeout`. False,
  // with error() saying so, when the deadline came first.
  bool readToEnd(std::chrono::milliseconds timeout, std::string& output, std::string* errors);

  // Sends `signal` to a child not yet reaped; false when there is none.
  bool signal(int signal) const;
  // Closes the write end of the child's standard input.
  void closeInput();
  // Waits up to `timeout` for the child to exit and reaps it. Returns its
  // wait status, -1 when it is still running (or never started); once
  // reaped, every call returns the same status.
  int wait(std::chrono::milliseconds timeout);
  // Kills a child still running with SIGKILL and reaps it. Returns the wait
  // status as wait() does.
  int kill();
  bool reaped() const { return reaped_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;   // the write end of the child's stdin
  int output_ = -1;  // the read end of the child's stdout
  int errors_ = -1;  // the read end of the child's stderr
  bool reaped_ = false;
  int status_ = -1;
  std::string buffered_;  // output read beyond the last line taken
  std::string error_;
};

#endif  // KELP_TESTS_SUPPORT_PROCESS_H_
