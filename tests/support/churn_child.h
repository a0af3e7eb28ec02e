// A kelp_test_child that keeps starting and ending short-lived threads and
// processes, so that tasks vanish while GetProcess reads /proc:
//
//   ChurnChild churner;
//   ASSERT_TRUE(churner.ready()) << churner.error();
//   ... calls ...
//   const Churned churned = stopChurning(churner);
#ifndef KELP_TESTS_SUPPORT_CHURN_CHILD_H_
#define KELP_TESTS_SUPPORT_CHURN_CHILD_H_

#include <string>

#include "tests/support/live_child.h"

// Four churners, named runName("churner"), that start at most 100000 tasks
// in all, named churnedName(); the child exits after five minutes in any
// case.
class ChurnChild : public LiveChild {
 public:
  ChurnChild();
};

// The name of the churn child's short-lived threads and processes.
std::string churnedName();

// What the churn child wrote when it stopped: the short-lived threads and
// processes that ran, and the starts that failed; -1 where it wrote nothing.
struct Churned {
  long threads = -1;
  long processes = -1;
  long failed = -1;
};

// Stops the child and returns its figures; a test failure when it does not
// exit cleanly or writes anything else.
Churned stopChurning(ChurnChild& child);

#endif  // KELP_TESTS_SUPPORT_CHURN_CHILD_H_
