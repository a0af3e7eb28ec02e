// A running kelp_test_child (test_child.cpp) for tests on the real /proc:
//
//   LiveChild child({"--threads", "3", "--name", "worker"});
//   ASSERT_TRUE(child.ready()) << child.error();
//
// A ChildProcess whose failure to start is also reported as a test failure.
#ifndef KELP_TESTS_SUPPORT_LIVE_CHILD_H_
#define KELP_TESTS_SUPPORT_LIVE_CHILD_H_

#include <string>
#include <vector>

#include "tests/support/child_process.h"

class LiveChild : public ChildProcess {
 public:
  // Starts the child with `arguments` and waits for its ready line.
  explicit LiveChild(const std::vector<std::string>& arguments = {});
};

#endif  // KELP_TESTS_SUPPORT_LIVE_CHILD_H_
