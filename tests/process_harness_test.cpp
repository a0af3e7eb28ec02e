// The tests' own process harness: every read and wait ends at its deadline
// with the reason, and no child outlives the object that started it, a
// failed start-up included, so a child that never answers fails its test in
// seconds instead of holding ctest's pipe until ctest's own timeout.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/support/process.h"
#include "tests/support/run_command.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Well above any start-up on a loaded machine, well below a test's timeout.
constexpr double kPromptSeconds = 5.0;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// True when no process, not even a zombie, has the id any more.
bool gone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

std::vector<std::string> shell(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

struct LineCase {
  const char* name;
  const char* script;
  int timeoutMs;
  bool found;
  const char* line;       // the line, when found
  const char* complaint;  // a part of error(), when not
};

const LineCase kLineCases[] = {
    {"FirstOfSeveral", "printf 'one\\ntwo\\n'; exec sleep 30", 10000, true, "one", ""},
    {"SilentChild", "exec sleep 30", 300, false, "", "within 300 ms"},
    {"UnfinishedLineThenSilence", "printf half; exec sleep 30", 300, false, "", "\"half\""},
    {"ExitBeforeALine", "printf partial", 10000, false, "", "closed its output"},
};

class ProcessFirstLine : public testing::TestWithParam<LineCase> {};

TEST_P(ProcessFirstLine, ArrivesOrFailsWithTheReasonByTheDeadline) {
  const LineCase& c = GetParam();
  pid_t pid = -1;
  {
    Process child;
    ASSERT_TRUE(child.start("/bin/sh", shell(c.script), {})) << child.error();
    pid = child.pid();
    const Clock::time_point start = Clock::now();
    std::string line;
    const bool found = child.readLine(milliseconds(c.timeoutMs), line);
    EXPECT_LT(secondsSince(start), kPromptSeconds);
    EXPECT_EQ(found, c.found) << child.error();
    if (c.found) {
      EXPECT_EQ(line, c.line);
    } else {
      EXPECT_NE(child.error().find(c.complaint), std::string::npos) << child.error();
    }
  }
  // The destructor ended the child that still sleeps, and reaped it.
  EXPECT_TRUE(gone(pid)) << "child " << pid << " outlived its Process";
}

INSTANTIATE_TEST_SUITE_P(Children, ProcessFirstLine, testing::ValuesIn(kLineCases), CaseName());

TEST(ProcessLines, KeepsWhatFollowsALineForTheNextRead) {
  Process child;
  ASSERT_TRUE(child.start("/bin/sh", shell("printf 'one\\ntwo\\nrest'"), {})) << child.error();
  std::string first;
  std::string second;
  ASSERT_TRUE(child.readLine(seconds(10), first)) << child.error();
  ASSERT_TRUE(child.readLine(seconds(10), second)) << child.error();
  std::string rest;
  EXPECT_TRUE(child.readToEnd(seconds(10), rest, nullptr)) << child.error();
  EXPECT_EQ(first, "one");
  EXPECT_EQ(second, "two");
  EXPECT_EQ(rest, "rest");
  EXPECT_TRUE(WIFEXITED(child.wait(seconds(10))));
}

TEST(ProcessWait, ReturnsAtItsDeadlineThenReapsTheSignalledChild) {
  Process child;
  ASSERT_TRUE(child.start("/bin/sleep", {"sleep", "30"}, {})) << child.error();
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(child.wait(milliseconds(200)), -1);
  EXPECT_LT(secondsSince(start), kPromptSeconds);
  EXPECT_FALSE(child.reaped());
  ASSERT_TRUE(child.signal(SIGTERM));
  const int status = child.wait(seconds(10));
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(gone(child.pid()));
  // Reaped: no signal goes to an id that another process may have by now.
  EXPECT_FALSE(child.signal(SIGTERM));
  EXPECT_EQ(child.wait(milliseconds(0)), status);
}

// glibc's posix_spawn reports an exec that failed; where fork and exec are
// run apart (valgrind runs them itself), the child exits 127 instead, as a
// shell's does.
TEST(ProcessStart, ReportsAMissingProgramEitherWay) {
  Process child;
  if (child.start("/nonexistent/kelp-program", {"kelp-program"}, {})) {
    const int status = child.wait(seconds(10));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 127);
  } else {
    EXPECT_NE(child.error().find("No such file"), std::string::npos) << child.error();
    EXPECT_EQ(child.pid(), -1);
    EXPECT_EQ(child.wait(milliseconds(0)), -1);
  }
  const CommandResult missing = runCommand({"kelp-no-such-program"});
  if (missing.status == -1) {
    EXPECT_NE(missing.err.find("posix_spawnp kelp-no-such-program"), std::string::npos)
        << missing.err;
  } else {
    EXPECT_EQ(missing.status, 127) << missing.err;
  }
}

TEST(ChildProcessStart, GivesUpOnAChildWithoutAReadyLineAndEndsIt) {
  pid_t pid = -1;
  const Clock::time_point start = Clock::now();
  {
    ChildProcess child("/bin/sleep", {"30"}, seconds(1));
    pid = child.pid();
    EXPECT_FALSE(child.ready());
    EXPECT_NE(child.error().find("within 1 s"), std::string::npos) << child.error();
  }
  EXPECT_LT(secondsSince(start), kPromptSeconds);
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(gone(pid)) << "child " << pid << " outlived its ChildProcess";
}

struct CommandCase {
  const char* name;
  std::vector<std::string> argv;
  int timeoutSeconds;
  int status;
  const char* out;
  const char* err;  // a part of its standard error
};

const CommandCase kCommandCases[] = {
    {"BothStreamsAndTheExitCode", shell("echo out; echo err >&2; exit 3"), 30, 3, "out\n", "err\n"},
    {"FoundOnPath", {"true"}, 30, 0, "", ""},
    {"KilledAtItsTimeout", shell("echo started; exec sleep 30"), 1, -1, "started\n",
     "did not finish within 1 s; killed"},
};

class RunCommand : public testing::TestWithParam<CommandCase> {};

TEST_P(RunCommand, KeepsTheOutputAndTheStatusWithinItsTimeout) {
  const CommandCase& c = GetParam();
  const Clock::time_point start = Clock::now();
  const CommandResult result = runCommand(c.argv, seconds(c.timeoutSeconds));
  EXPECT_LT(secondsSince(start), kPromptSeconds);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(result.out, c.out);
  EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Commands, RunCommand, testing::ValuesIn(kCommandCases), CaseName());

}  // namespace
