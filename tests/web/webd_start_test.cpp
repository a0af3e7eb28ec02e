// How kelp-webd starts where its surroundings are poor: standard
// descriptors left closed, no room for a thread.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>

#include "tests/support/case_name.h"
#include "tests/web/web_fixture.h"

namespace {

using std::chrono::seconds;

// readlink does not end the target with a NUL, so the string is built from the returned size. A
// failure, such as a descriptor that is not open, gives an empty string.
std::string linkOf(const std::string& path) {
  char target[PATH_MAX] = "";
  const ssize_t size = readlink(path.c_str(), target, sizeof target - 1);
  return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : std::string();
}

// A new descriptor takes the lowest free number, so a socket could become descriptor 2 and receive
// whatever is logged to stderr.
TEST(WebdStart, OpensClosedStandardDescriptorsOnDevNullBeforeAnySocket) {
  WebTree tree;
  // Closes stdin and stderr only; stdout stays open because Webd reads the first line from it.
  LaunchUnderLimits(tree, "exec 0<&- 2>&-\n");
  Webd server(tree, {KELP_WEB_TEST_MODULE_PATH});
  ASSERT_TRUE(server.ready()) << server.error();
  const std::string fds = "/proc/" + std::to_string(server.pid()) + "/fd/";
  EXPECT_EQ(linkOf(fds + "0"), "/dev/null");
  EXPECT_EQ(linkOf(fds + "2"), "/dev/null");
  // A call that logs, beside a connection that would have been stderr.
  const int bystander = ConnectLoopback(server.port());
  ASSERT_GE(bystander, 0);
  const HttpResponse thrown =
      Exchange(server.port(), ApiGet("api=KELP.Test.Web&version=1&method=throw", server.token()));
  EXPECT_EQ(thrown.status, 200) << thrown.error;
  // Status 0 with an empty body means that nothing like an answer came within half a second.
  const HttpResponse unseen = ReadResponse(bystander, std::chrono::milliseconds(500));
  close(bystander);
  EXPECT_TRUE(unseen.body.empty() && unseen.status == 0) << "the log went to a client";
}

struct ThreadRoom {
  const char* name;
  int processes;  // RLIMIT_NPROC of the unprivileged user
};

class WebdThreads : public testing::TestWithParam<ThreadRoom> {};

TEST_P(WebdThreads, WithoutRoomForItsThreadsItSaysSoAndExitsOne) {
  // RLIMIT_NPROC binds an unprivileged user only; root switches to nobody.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the server as nobody";
  const std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  // Runs the check as nobody, because root's own access says nothing about whether that user can
  // execute the server and read the module.
  if (std::system(
          (asNobody + "test -x " KELP_WEBD_PATH " -a -r " KELP_WEB_TEST_MODULE_PATH).c_str()) !=
      0) {
    GTEST_SKIP() << "nobody cannot reach the built server here (a checkout below /root)";
  }
  WebTree tree;
  const std::string processes = std::to_string(GetParam().processes);
  // The limit is set while still root, and setpriv then switches the user. Each step replaces the
  // process before it, so the exit status Webd collects is the server's own, and "$@" hands on the
  // arguments unchanged.
  tree.launchThrough("#!/bin/sh\nexec prlimit --nproc=" + processes + ":" + processes + " " +
                     asNobody + KELP_WEBD_PATH " \"$@\"\n");
  Webd server(tree, {KELP_WEB_TEST_MODULE_PATH});
  EXPECT_FALSE(server.ready()) << server.firstLine();
  const int status = server.wait(seconds(10));
  // This also fails on the -1 that wait gives for a server still running after 10 seconds, and on
  // death by a signal.
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ": " << server.errorOutput();
  EXPECT_EQ(WEXITSTATUS(status), 1) << server.errorOutput();
  EXPECT_NE(server.errorOutput().find("did not start"), std::string::npos) << server.errorOutput();
}

// Linux counts threads against this limit, the first one included: 1 leaves no room for another
// thread and 2 leaves room for one, provided that nobody runs nothing else.
const ThreadRoom kRooms[] = {{"NoThreadAtAll", 1}, {"OnlyTheWatchdog", 2}};

INSTANTIATE_TEST_SUITE_P(Rooms, WebdThreads, testing::ValuesIn(kRooms), CaseName());

}  // namespace
