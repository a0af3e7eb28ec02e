// A kelp-webd with the real module and the test module, serving a small page
// laid out in its own temporary tree, for one test.
#ifndef KELP_TESTS_WEB_WEB_FIXTURE_H_
#define KELP_TESTS_WEB_WEB_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "tests/web/http_client.h"
#include "tests/web/webd_process.h"

constexpr const char* kProcessApi = "KELP.Core.System.Process";
constexpr const char* kTestApi = "KELP.Test.Web";

// The exact error envelope with `code`, as the server writes it.
std::string ErrorEnvelope(int code);

// Checks the headers that every answer of the server carries: no type
// sniffing, nothing from elsewhere, no framing, no referrer.
void ExpectSecurityHeaders(const HttpResponse& response);

// Runs the tree's kelp-webd through a launcher that runs the shell's
// `ulimitLines` (setrlimit in the child) and then the built server, serving
// the tree's page folder.
void LaunchUnderLimits(WebTree& tree, const std::string& ulimitLines);

// The CPU time that process `pid` has used, user and system, in seconds.
double CpuSeconds(pid_t pid);

// `compressed` inflated as one gzip member; a test failure when it is not one.
std::string InflateGzip(const std::string& compressed);

// A GET of /api with `query` and the token.
std::string ApiGet(const std::string& query, const std::string& token);

class WebdTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sends `request` to the server.
  HttpResponse exchange(const std::string& request) const {
    return Exchange(server_->port(), request);
  }
  // Checks that the server still answers the page and a call.
  void expectStillServing() const;

  WebTree tree_;
  std::unique_ptr<Webd> server_;
};

#endif  // KELP_TESTS_WEB_WEB_FIXTURE_H_
