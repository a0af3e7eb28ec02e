// The main function of the test executables: GoogleTest's, with every misuse
// of the fake /proc tree reported as a failure of the test at hand.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixture.h"

int main(int argc, char** argv) {
  setFixtureMisuseHook([](const std::string& what) { ADD_FAILURE() << what; });
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
