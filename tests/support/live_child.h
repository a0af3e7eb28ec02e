// A running kelp_test_child (test_child.cpp) for tests on the real /proc.
//
//   LiveChild child({"--threads", "3", "--name", "worker"});
//   ASSERT_TRUE(child.ready()) << child.error();
//   child.pid(); child.tids();  // the main thread first
//
// The constructor returns once the child has written its ready line, that is
// once all its threads exist and are named (or when starting it failed, which
// is also reported as a test failure). The destructor kills and reaps it.
#ifndef KELP_TESTS_SUPPORT_LIVE_CHILD_H_
#define KELP_TESTS_SUPPORT_LIVE_CHILD_H_

#include <sys/types.h>

#include <string>
#include <vector>

class LiveChild {
 public:
  explicit LiveChild(const std::vector<std::string>& arguments = {});
  ~LiveChild();
  LiveChild(const LiveChild&) = delete;
  LiveChild& operator=(const LiveChild&) = delete;

  // True when the child runs and has reported its threads.
  bool ready() const { return ready_; }
  // Why it is not ready.
  const std::string& error() const { return error_; }

  pid_t pid() const { return pid_; }
  // The ids of its threads as its ready line lists them: the main thread
  // (equal to pid()) first, a --spin thread last.
  const std::vector<pid_t>& tids() const { return tids_; }

  // Closes the child's standard input, which makes it exit, and reaps it
  // (pid() keeps its value). Returns its wait status, or -1 when there is
  // no child to reap; a second call returns the same.
  int finish();
  // The same, after collecting in `output` all that the child writes after
  // its ready line until it closes its standard output (given up after 30 s).
  int finish(std::string& output);

 private:
  void start(const std::vector<std::string>& arguments);
  bool readReadyLine();

  pid_t pid_ = -1;
  int input_ = -1;   // the write end of the child's stdin
  int output_ = -1;  // the read end of the child's stdout
  bool reaped_ = false;
  int status_ = -1;
  bool ready_ = false;
  std::string error_;
  std::vector<pid_t> tids_;
};

#endif  // KELP_TESTS_SUPPORT_LIVE_CHILD_H_
