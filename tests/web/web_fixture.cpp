/*
 * Gives each fixture test its own running server and offers helpers to build requests and examine
 * answers. SetUp writes the page files and then starts the server with both modules, and TearDown
 * stops it; exchange() dereferences server_, so it can be used only in between. Most checks here
 * use EXPECT, so a failed one is recorded and the caller carries on.
 */
#include "tests/web/web_fixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <sstream>

std::string ErrorEnvelope(int code) {
  // Tests compare this as text, so the key order and the lack of spaces matter: 101 gives
  // {"error":{"code":101},"success":false}.
  return R"({"error":{"code":)" + std::to_string(code) + R"(},"success":false})";
}

void ExpectSecurityHeaders(const HttpResponse& response) {
  EXPECT_EQ(response.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(response.header("content-security-policy"),
            "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
  EXPECT_EQ(response.header("referrer-policy"), "no-referrer");
  EXPECT_EQ(response.header("x-frame-options"), "DENY");
}

void LaunchUnderLimits(WebTree& tree, const std::string& ulimitLines) {
  // `ulimitLines` must end in a newline, or exec would join its last command. exec replaces the
  // shell, so the server keeps the launched pid and the limits.
  tree.launchThrough("#!/bin/sh\n" + ulimitLines + "exec " KELP_WEBD_PATH " \"$@\"\n");
}

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command may itself hold spaces and parentheses, so the last ')' ends it: "7 (a) b) S 1"
  // leaves "S 1".
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long ticks = 0;
  // After the command: the state (field 3) and on; utime and stime are 14, 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stoull(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string InflateGzip(const std::string& compressed) {
  z_stream stream{};
  // 15 is the largest window, and adding 16 makes zlib accept only a gzip wrapper.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out;
  char buffer[16384];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  // Truncated input ends the loop too: with nothing left to read, inflate returns Z_BUF_ERROR, and
  // the check below fails.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0U) << "bytes after the gzip member";
  inflateEnd(&stream);
  return out;
}

std::string ApiGet(const std::string& query, const std::string& token) {
  return MakeRequest("GET", "/api?" + query, token);
}

void WebdTest::SetUp() {
  tree_.writeFile("share/kelp-webd/www/index.html", "<!doctype html><title>kelp</title>\n");
  tree_.writeFile("share/kelp-webd/www/app.js", "'use strict';\n");
  tree_.writeFile("share/kelp-webd/www/style.css", "body { margin: 0 }\n");
  server_ = std::make_unique<Webd>(
      tree_, std::vector<std::string>{KELP_MODULE_PATH, KELP_WEB_TEST_MODULE_PATH});
  ASSERT_TRUE(server_->ready()) << server_->error();
}

void WebdTest::TearDown() {
  // TearDown runs even when SetUp fails, perhaps before there is a server.
  if (server_ != nullptr) server_->stop(SIGTERM);
}

void WebdTest::expectStillServing() const {
  const HttpResponse page = exchange(MakeRequest("GET", "/"));
  EXPECT_EQ(page.status, 200) << page.error;
  const HttpResponse call =
      exchange(ApiGet("api=KELP.Test.Web&version=1&method=ok", server_->token()));
  EXPECT_EQ(call.status, 200) << call.error;
  EXPECT_EQ(call.body, "{\"data\":{\"ok\":true},\"success\":true}");
}
