// A child process that reports its threads on a ready line, as
// kelp_test_child (test_child.cpp) does, started with pipes on its standard
// input and output:
//
//   ChildProcess child(testChildPath(), {"--threads", "3", "--name", "worker"});
//   if (!child.ready()) fail(child.error());
//   child.pid(); child.tids();  // the main thread first
//
// The constructor returns once the child has written "ready <pid> <tid>...\n",
// or once starting it failed or it wrote no such line in time. The destructor
// kills and reaps it (a Process underneath). Nothing here depends on a test framework, so that the
// tests and the benchmark start their children alike.
#ifndef KELP_TESTS_SUPPORT_CHILD_PROCESS_H_
#define KELP_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/process.h"

// The kelp_test_child built with this tree.
const char* testChildPath();

class ChildProcess {
 public:
  // Starts `path` with `arguments` and waits up to `readyTimeout` for its
  // ready line.
  ChildProcess(const std::string& path, const std::vector<std::string>& arguments,
               std::chrono::seconds readyTimeout = std::chrono::seconds(30));
  // The same with `argv0` as the program's own name, the first word of its
  // command line, in place of `path`.
  ChildProcess(const std::string& path, const std::string& argv0,
               const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True when the child runs and has reported its threads.
  bool ready() const { return ready_; }
  // Why it is not ready, or why finish() gave up collecting its output.
  const std::string& error() const { return error_; }

  pid_t pid() const { return pid_; }
  // The ids of its threads as its ready line lists them: the main thread
  // (equal to pid()) first.
  const std::vector<pid_t>& tids() const { return tids_; }

  // Closes the child's standard input, which makes it exit, and reaps it
  // (pid() keeps its value). Returns its wait status, or -1 when there is
  // no child to reap; a second call returns the same. A child still running
  // 30 s later is killed, with error() saying so.
  int finish();
  // The same, after collecting in `output` all that the child writes after
  // its ready line until it closes its standard output; given up, with
  // error() saying so, after 30 s.
  int finish(std::string& output);

 private:
  void start(const std::string& path, const std::string& argv0,
             const std::vector<std::string>& arguments, std::chrono::seconds readyTimeout);
  bool parseReadyLine(const std::string& line);

  Process process_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string error_;
  std::vector<pid_t> tids_;
};

#endif  // KELP_TESTS_SUPPORT_CHILD_PROCESS_H_
