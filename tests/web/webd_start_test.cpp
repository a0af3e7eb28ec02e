// How kelp-webd starts where its surroundings are poor: standard
// descriptors left closed, no room for a thread.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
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

// Whether any process on the machine runs as, or is owned by, `uid`.
bool AnyProcessUses(uid_t uid) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return true;
  bool used = false;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    std::string key;
    while (status >> key && key != "Uid:")
      status.ignore(INT_MAX, '\n');
    for (int i = 0; i < 4 && key == "Uid:"; ++i) {
      uid_t id = 0;
      if (status >> id && id == uid) used = true;
    }
  }
  closedir(proc);
  return used;
}

// A uid and gid of this run alone: no account, no group and no process has
// it. RLIMIT_NPROC counts every process of the uid on the machine, so only a
// uid nothing else runs as leaves the limit to the server. Derived from this
// process's pid, so two runs at once pick apart; the pid range (at most 2^22)
// is stepped over until one is free.
uid_t UnusedUid() {
  constexpr uid_t kBase = 0x60000000;
  constexpr uid_t kPidRange = 1U << 22U;
  for (uid_t uid = kBase + static_cast<uid_t>(getpid()); uid < 0xF0000000; uid += kPidRange) {
    if (getpwuid(uid) == nullptr && getgrgid(uid) == nullptr && !AnyProcessUses(uid)) return uid;
  }
  return 0;
}

struct ThreadRoom {
  const char* name;
  int processes;  // RLIMIT_NPROC of the server's uid
};

class WebdThreads : public testing::TestWithParam<ThreadRoom> {};

TEST_P(WebdThreads, WithoutRoomForItsThreadsItSaysSoAndExitsOne) {
  // RLIMIT_NPROC binds an unprivileged user only; root switches to a uid
  // of this run's own.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the server as another uid";
  const uid_t uid = UnusedUid();
  ASSERT_NE(uid, 0U) << "no free uid";
  const std::string id = std::to_string(uid);
  const std::string asOwnUid = "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups ";
  if (std::system(
          (asOwnUid + "test -x " KELP_WEBD_PATH " -a -r " KELP_WEB_TEST_MODULE_PATH).c_str()) !=
      0) {
    GTEST_SKIP() << "another uid cannot reach the built server here (a checkout below /root)";
  }
  WebTree tree;
  const std::string processes = std::to_string(GetParam().processes);
  tree.launchThrough("#!/bin/sh\nexec prlimit --nproc=" + processes + ":" + processes + " " +
                     asOwnUid + KELP_WEBD_PATH " \"$@\"\n");
  Webd server(tree, {KELP_WEB_TEST_MODULE_PATH});
  EXPECT_FALSE(server.ready()) << server.firstLine();
  const int status = server.wait(seconds(10));
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ": " << server.errorOutput();
  EXPECT_EQ(WEXITSTATUS(status), 1) << server.errorOutput();
  EXPECT_NE(server.errorOutput().find("did not start"), std::string::npos) << server.errorOutput();
}

// Linux counts threads against this limit, the first one included: 1 leaves no room for another
// thread and 2 leaves room for one, provided that nobody runs nothing else.
const ThreadRoom kRooms[] = {{"NoThreadAtAll", 1}, {"OnlyTheWatchdog", 2}};

INSTANTIATE_TEST_SUITE_P(Rooms, WebdThreads, testing::ValuesIn(kRooms), CaseName());

}  // namespace
