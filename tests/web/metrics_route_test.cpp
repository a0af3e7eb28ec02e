// kelp-webd's /metrics: the list in the Prometheus text format behind the
// same token, headers and method rules as every route, its bound on names
// from the command line, and a failure when no process module is loaded.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/live_child.h"
#include "tests/support/run_name.h"
#include "tests/web/web_fixture.h"

namespace {

using std::chrono::seconds;

constexpr const char* kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

std::string scrape(const std::string& token, const std::string& method = "GET") {
  return MakeRequest(method, "/metrics", token);
}

void expectRouteHeaders(const HttpResponse& response) {
  EXPECT_EQ(response.header("x-content-type-options"), "nosniff");
  EXPECT_NE(response.header("content-security-policy").find("default-src 'self'"),
            std::string::npos);
  EXPECT_EQ(response.header("referrer-policy"), "no-referrer");
}

bool hasLine(const std::string& body, const std::string& line) {
  return ("\n" + body).find("\n" + line + "\n") != std::string::npos;
}

using MetricsRoute = WebdTest;

TEST_F(MetricsRoute, ServesTheListAsAnExpositionWithTheChildsThreads) {
  // A name of this run: no other process on the machine has it. The largest
  // bound keeps a series for every name the machine runs, however many, so
  // that the child's small threads are not merged into "other".
  const std::string name = runName("metr");
  LiveChild child({"--threads", "4", "--name", name});
  ASSERT_TRUE(child.ready()) << child.error();
  Webd server(tree_, {"--metrics-commands", "100000", KELP_MODULE_PATH});
  ASSERT_TRUE(server.ready()) << server.error();
  const HttpResponse response = Exchange(server.port(), scrape(server.token()));
  ASSERT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.header("content-type"), kExpositionType);
  EXPECT_EQ(response.header("cache-control"), "no-store");
  expectRouteHeaders(response);
  EXPECT_TRUE(hasLine(response.body, "kelp_list_success 1")) << response.body.substr(0, 400);
  // The main thread keeps the program's name; the three others are named.
  EXPECT_TRUE(hasLine(response.body, "kelp_command_threads{command=\"" + name + "\"} 3")) << name;
  EXPECT_TRUE(hasLine(response.body, "kelp_command_names_dropped 0"));
  server.stop(SIGTERM);
}

TEST_F(MetricsRoute, HeadAnswersTheHeadersWithoutABody) {
  const HttpResponse response = exchange(scrape(server_->token(), "HEAD"));
  ASSERT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.header("content-type"), kExpositionType);
  EXPECT_TRUE(response.body.empty());
}

struct RefusalCase {
  const char* name;
  std::string request;  // TOKEN stands for the server's token
  int status;
  std::string header;  // a header the refusal carries, "name: value"
};
void PrintTo(const RefusalCase& row, std::ostream* out) {
  *out << row.name;
}

const RefusalCase kRefusalCases[] = {
    {"NoToken", scrape(""), 401, "www-authenticate: Bearer"},
    {"WrongToken", scrape(std::string(64, 'a')), 401, "www-authenticate: Bearer"},
    {"Post", MakeRequest("POST", "/metrics", "TOKEN", "a=b"), 405, "allow: GET, HEAD"},
    {"Delete", MakeRequest("DELETE", "/metrics", "TOKEN"), 405, "allow: GET, HEAD"},
    {"WithSlash", scrape("TOKEN").replace(4, 8, "/metrics/"), 404, ""},
};

class MetricsRefusals : public WebdTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(MetricsRefusals, AnswerWithTheirStatusAndNoList) {
  const RefusalCase& c = GetParam();
  std::string request = c.request;
  const std::size_t mark = request.find("TOKEN");
  if (mark != std::string::npos) request.replace(mark, 5, server_->token());
  const HttpResponse response = exchange(request);
  EXPECT_EQ(response.status, c.status) << response.error;
  expectRouteHeaders(response);
  if (!c.header.empty()) {
    const std::size_t colon = c.header.find(": ");
    EXPECT_EQ(response.header(c.header.substr(0, colon)), c.header.substr(colon + 2));
  }
  EXPECT_EQ(response.body.find("kelp_"), std::string::npos) << response.body;
}

INSTANTIATE_TEST_SUITE_P(Requests, MetricsRefusals, testing::ValuesIn(kRefusalCases), CaseName());

TEST(MetricsBound, CommandLineBoundMergesTheRestIntoOther) {
  // Beside the test and the server, a third name, whatever else runs.
  LiveChild child({"--threads", "2", "--name", runName("other")});
  ASSERT_TRUE(child.ready()) << child.error();
  WebTree tree;
  Webd server(tree, {"--metrics-commands", "1", KELP_MODULE_PATH});
  ASSERT_TRUE(server.ready()) << server.error();
  const HttpResponse response = Exchange(server.port(), scrape(server.token()));
  ASSERT_EQ(response.status, 200) << response.error;
  int threadSeries = 0;
  bool other = false;
  for (std::size_t at = response.body.find("\nkelp_command_threads{"); at != std::string::npos;
       at = response.body.find("\nkelp_command_threads{", at + 1)) {
    ++threadSeries;
    other = other ||
            response.body.compare(at + 1, 38, R"(kelp_command_threads{command="other"} )") == 0;
  }
  // The machine runs at least three command names.
  EXPECT_EQ(threadSeries, 2) << response.body;
  EXPECT_TRUE(other) << response.body;
  EXPECT_EQ(response.body.find("\nkelp_command_names_dropped 0\n"), std::string::npos);
  server.stop(SIGTERM);
}

TEST(MetricsBound, RefusesABoundThatIsNotACount) {
  WebTree tree;
  for (const char* bound : {"", "-1", "x", "100001", "1e3"}) {
    SCOPED_TRACE(bound);
    Webd server(tree, {"--listen", "127.0.0.1:0", "--metrics-commands", bound, KELP_MODULE_PATH},
                /*listen=*/false);
    EXPECT_FALSE(server.ready());
    const int status = server.wait(seconds(10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_NE(server.errorOutput().find("--metrics-commands"), std::string::npos)
        << server.errorOutput();
  }
}

TEST(MetricsWithoutProcessModule, ReportsAFailedListAndNoCommands) {
  WebTree tree;
  Webd server(tree, {KELP_WEB_TEST_MODULE_PATH});
  ASSERT_TRUE(server.ready()) << server.error();
  const HttpResponse response = Exchange(server.port(), scrape(server.token()));
  ASSERT_EQ(response.status, 200) << response.error;
  EXPECT_TRUE(hasLine(response.body, "kelp_list_success 0")) << response.body;
  EXPECT_EQ(response.body.find("kelp_command_"), std::string::npos) << response.body;
  EXPECT_EQ(response.body.find("kelp_tasks"), std::string::npos) << response.body;
  server.stop(SIGTERM);
}

}  // namespace
