#include "tests/web/web_fixture.h"

#include <signal.h>
#include <sys/stat.h>

std::string ErrorEnvelope(int code) {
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
  tree.launchThrough("#!/bin/sh\n" + ulimitLines + "exec " KELP_WEBD_PATH " \"$@\"\n");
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
