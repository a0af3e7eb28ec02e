// kelp-webd under a low descriptor limit: it fits its connection limits to
// the limit at start, so that accepting never fails in a loop, and it
// serves again once a flood of connections has gone.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/web_fixture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Sets the soft (and, when `hard`, the hard) descriptor limit to 64; the
// soft one first, since a hard limit below the soft one is refused.
void limitDescriptors(WebTree& tree, bool hard) {
  LaunchUnderLimits(tree, std::string("ulimit -S -n 64 || exit 99\n") +
                              (hard ? "ulimit -H -n 64 || exit 99\n" : ""));
}

bool callsOk(const Webd& server) {
  const HttpResponse call =
      Exchange(server.port(), ApiGet("api=KELP.Test.Web&version=1&method=ok", server.token()));
  return call.status == 200 && call.body == R"({"data":{"ok":true},"success":true})";
}

std::vector<int> connectMany(uint16_t port, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) fds.push_back(fd);
  }
  return fds;
}

TEST(WebdDescriptors, RaisesTheSoftLimitWhenTheHardOneAllows) {
  WebTree tree;
  limitDescriptors(tree, /*hard=*/false);
  Webd server(tree, {KELP_WEB_TEST_MODULE_PATH});
  ASSERT_TRUE(server.ready()) << server.error();
  const std::vector<int> held = connectMany(server.port(), 100);
  EXPECT_EQ(held.size(), 100U);
  std::this_thread::sleep_for(milliseconds(300));
  // 100 connections are well within the 256 served at once.
  EXPECT_TRUE(callsOk(server));
  for (const int fd : held)
    close(fd);
  EXPECT_EQ(server.errorOutput().find("descriptor limit"), std::string::npos)
      << server.errorOutput();
}

TEST(WebdDescriptors, FitsItsLimitsToALowHardLimitAndNeitherSpinsNorFloodsItsLog) {
  WebTree tree;
  limitDescriptors(tree, /*hard=*/true);
  Webd server(tree, {KELP_WEB_TEST_MODULE_PATH});
  ASSERT_TRUE(server.ready()) << server.error();
  EXPECT_NE(server.errorOutput().find("kelp-webd: the descriptor limit (64, "), std::string::npos)
      << server.errorOutput();
  const std::size_t logBefore = server.errorOutput().size();
  const double cpuBefore = CpuSeconds(server.pid());
  const std::vector<int> held = connectMany(server.port(), 100);
  std::this_thread::sleep_for(seconds(10));
  const double cpu = CpuSeconds(server.pid()) - cpuBefore;
  const std::size_t logged = server.errorOutput().size() - logBefore;
  for (const int fd : held)
    close(fd);
  // Under a tenth of one core over the 10 s, under 10 KB of log.
  EXPECT_LT(cpu, 1.0) << server.errorOutput().substr(0, 3000);
  EXPECT_LT(logged, 10U * 1024) << server.errorOutput().substr(0, 2000);
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_TRUE(callsOk(server));
  EXPECT_EQ(Exchange(server.port(), MakeRequest("GET", "/nothing")).status, 404);
}

}  // namespace
