// kelp-webd when memory runs out: under an address-space limit, calls whose
// answers grow past what is left fail one by one, each answered, and the
// server goes on serving.
#include <gtest/gtest.h>

#include <string>

#include "platform/server/routes/sanitized_build.h"
#include "tests/web/web_fixture.h"

namespace {

// A sanitizer reserves terabytes of shadow address space at start: a server
// built with one cannot run under an address-space limit at all.
constexpr bool kSanitized = kelp_webd::kSanitizedBuild;

TEST(WebdMemory, AnswersEveryCallThatRunsOutOfMemoryAndGoesOn) {
  if (kSanitized) GTEST_SKIP() << "a sanitized server cannot run under an address-space limit";
  WebTree tree;
  // 768 MiB of address space: the server's own needs and a few hundred MiB
  // for the calls, on either word size.
  LaunchUnderLimits(tree, "ulimit -v 786432 || exit 99\n");
  Webd server(tree, {KELP_WEB_TEST_MODULE_PATH});
  ASSERT_TRUE(server.ready()) << server.error();
  const std::string ok = R"({"data":{"ok":true},"success":true})";
  // Growing answers: the smaller ones fit, and the larger run out of memory
  // in the envelope's writer or its answer, then in the handler itself.
  bool handlerFailed = false;
  for (long long count = 125000; count <= 16000000 && !handlerFailed; count *= 2) {
    SCOPED_TRACE(count);
    const HttpResponse response =
        Exchange(server.port(),
                 ApiGet("api=KELP.Test.Web&version=1&method=huge&count=" + std::to_string(count),
                        server.token()),
                 std::chrono::seconds(60));
    ASSERT_TRUE(response.status == 200 || response.status == 503) << response.error;
    ExpectSecurityHeaders(response);
    if (response.status == 200 && response.body == ErrorEnvelope(100)) {
      // JsonCpp reports a failed allocation of a string's buffer as an
      // exception of its own, not std::bad_alloc: either ends the handler.
      const std::string log = server.errorOutput();
      handlerFailed = log.find("method [huge] ran out of memory") != std::string::npos ||
                      log.find("method [huge] threw") != std::string::npos;
    } else if (response.status == 200) {
      EXPECT_EQ(response.body.compare(0, 27, "{\"data\":{\"process\":[\"\\u0001"), 0)
          << response.body.substr(0, 40);
    }
    // Whatever happened, the server still serves.
    const HttpResponse after =
        Exchange(server.port(), ApiGet("api=KELP.Test.Web&version=1&method=ok", server.token()));
    ASSERT_EQ(after.status, 200) << after.error << "\n" << server.errorOutput();
    EXPECT_EQ(after.body, ok);
  }
  EXPECT_TRUE(handlerFailed) << server.errorOutput();
  EXPECT_NE(server.errorOutput().find("out of memory while"), std::string::npos)
      << server.errorOutput();
}

}  // namespace
