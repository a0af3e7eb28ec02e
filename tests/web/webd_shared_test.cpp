// List calls and scrapes that arrive together share one call of the module,
// and /metrics is compressed for a client that asks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/web_fixture.h"

namespace {

using std::chrono::milliseconds;

TEST_F(WebdTest, ListCallsThatArriveDuringOneTakeItsAnswer) {
  // The first call samples for a second; the others arrive within it.
  constexpr std::size_t kLater = 7;
  std::string first;
  std::thread opener([&] { first = exchange(ListRequest(server_->token())).body; });
  std::this_thread::sleep_for(milliseconds(300));
  std::vector<std::string> later(kLater);
  std::vector<std::thread> callers;
  callers.reserve(kLater);
  for (std::size_t i = 0; i < kLater; ++i)
    callers.emplace_back([&, i] { later[i] = exchange(ListRequest(server_->token())).body; });
  opener.join();
  for (std::thread& caller : callers)
    caller.join();
  ASSERT_NE(first.find("\"success\":true"), std::string::npos) << first.substr(0, 200);
  // Walks of their own would differ at least in the server's own threads.
  for (const std::string& body : later)
    EXPECT_TRUE(body == first) << "a call of its own: " << body.substr(0, 200);
}

TEST_F(WebdTest, CompressesTheMetricsForAClientThatAsks) {
  const HttpResponse plain = exchange(MakeRequest("GET", "/metrics", server_->token()));
  const HttpResponse gzip =
      exchange(MakeRequest("GET", "/metrics", server_->token(), "", "Accept-Encoding: gzip\r\n"));
  ASSERT_EQ(gzip.status, 200) << gzip.error;
  EXPECT_EQ(plain.header("content-encoding"), "");
  EXPECT_EQ(gzip.header("content-encoding"), "gzip");
  EXPECT_EQ(gzip.header("vary"), "Accept-Encoding");
  const std::string inflated = InflateGzip(gzip.body);
  EXPECT_NE(inflated.find("kelp_list_success 1\n"), std::string::npos) << inflated.substr(0, 300);
  EXPECT_LT(gzip.body.size(), inflated.size());
}

}  // namespace
