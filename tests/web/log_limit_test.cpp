// The library's log at most once a second of each kind, with the count of
// the lines held back in between.
#include "platform/server/process/log_limit.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(LogLimit, AdmitsOneLineASecondOfEachKindAndCountsTheRest) {
  const char* const accept = "accept failed";
  const char* const limit = "connection limit";
  const struct {
    const char* name;
    const char* kind;
    int atMs;
    bool admitted;
    unsigned suppressed;  // when admitted
  } steps[] = {
      {"FirstOfAKind", accept, 0, true, 0},
      {"SameKindAtOnce", accept, 10, false, 0},
      {"SameKindWithinTheSecond", accept, 999, false, 0},
      {"OtherKindMeanwhile", limit, 500, true, 0},
      {"SameKindASecondLater", accept, 1000, true, 2},
      {"AndAgainAtOnce", accept, 1001, false, 0},
      {"OtherKindLater", limit, 3000, true, 0},
      {"FirstKindMuchLater", accept, 5000, true, 1},
  };
  kelp_webd::LogLimit log;
  const Clock::time_point start = Clock::now();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    unsigned suppressed = 99;
    EXPECT_EQ(log.Admit(step.kind, start + milliseconds(step.atMs), suppressed), step.admitted);
    if (step.admitted) {
      EXPECT_EQ(suppressed, step.suppressed);
    }
  }
}

}  // namespace
