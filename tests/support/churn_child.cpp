#include "tests/support/churn_child.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/run_name.h"

// The task ids may wrap around while the child churns; no two tasks have the
// same id at once, and a walk of /proc takes far less time than the churn
// needs to go once around the ids.
ChurnChild::ChurnChild()
    : LiveChild({"--churn", "4", "--churn-limit", "100000", "--name", runName("churner"),
                 "--churn-name", churnedName(), "--exit-after-ms", "300000"}) {}

std::string churnedName() {
  return runName("churned");
}

Churned stopChurning(ChurnChild& child) {
  std::string output;
  const int status = child.finish(output);
  EXPECT_EQ(status, 0) << "the churn child did not exit cleanly " << child.error();
  Churned churned;
  std::istringstream words(output);
  std::string word;
  words >> word >> churned.threads >> churned.processes >> churned.failed;
  EXPECT_EQ(word, "churned") << "unexpected output \"" << output << "\"";
  return churned;
}
