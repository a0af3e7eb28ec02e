/*
 * Starts the test child through ChildProcess, then turns a missed start into a non-fatal failure.
 */
#include "tests/support/live_child.h"

#include <gtest/gtest.h>

LiveChild::LiveChild(const std::vector<std::string>& arguments)
    : ChildProcess(testChildPath(), arguments) {
  if (!ready()) ADD_FAILURE() << "kelp_test_child did not start: " << error();
}
