// kelp-webd's /api: the envelope, both forms of the parameters, each error
// code, the token, and handlers that throw or return names of any bytes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "kelp/webapi.h"
#include "tests/support/case_name.h"
#include "tests/support/json.h"
#include "tests/support/live_child.h"
#include "tests/support/process_list.h"
#include "tests/support/run_name.h"
#include "tests/web/web_fixture.h"

namespace {

constexpr const char* kForm = "Content-Type: application/x-www-form-urlencoded\r\n";

void expectApiHeaders(const HttpResponse& response) {
  EXPECT_EQ(response.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(response.header("cache-control"), "no-store");
  ExpectSecurityHeaders(response);
}

// The live child's threads in a success envelope of the list call.
void expectListsChild(const HttpResponse& response, const LiveChild& child) {
  ASSERT_EQ(response.status, 200) << response.error;
  expectApiHeaders(response);
  // Compact: nothing between the tokens.
  EXPECT_EQ(response.body.compare(0, 21, "{\"data\":{\"process\":[{"), 0)
      << response.body.substr(0, 40);
  EXPECT_EQ(response.body.find('\n'), std::string::npos);
  const Json::Value envelope = parseJson(response.body);
  ASSERT_TRUE(envelope.isObject());
  EXPECT_EQ(envelope.getMemberNames(), (std::vector<std::string>{"data", "success"}));
  EXPECT_EQ(envelope["success"], Json::Value(true));
  const ListedTasks listed = checkProcessList(envelope["data"], "the server's list");
  expectListsEveryThread(listed, child, runName("web"), "the server's list");
  for (const pid_t tid : child.tids()) {
    const auto found = listed.find(tid);
    if (found != listed.end()) {
      EXPECT_EQ(found->second.status, "S") << tid;
    }
  }
}

using WebdApi = WebdTest;

TEST_F(WebdApi, AnswersTheListCallByGetAndByPostWithTheEnvelope) {
  LiveChild child({"--threads", "2", "--name", runName("web")});
  ASSERT_TRUE(child.ready());
  {
    SCOPED_TRACE("GET with a query string");
    expectListsChild(
        exchange(ApiGet("api=KELP.Core.System.Process&version=1&method=list", server_->token())),
        child);
  }
  {
    SCOPED_TRACE("POST with a form body, encoded");
    expectListsChild(
        exchange(MakeRequest("POST", "/api", server_->token(),
                             "api=KELP.Core.System%2EProcess&version=1&method=list",
                             "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n")),
        child);
  }
}

struct ErrorCase {
  const char* name;
  std::string method;
  std::string target;
  std::string body;
  std::string headers;
  int code;
};
void PrintTo(const ErrorCase& row, std::ostream* out) {
  *out << row.name;
}

const ErrorCase kErrorCases[] = {
    {"UnknownApi", "GET", "/api?api=KELP.Nothing&version=1&method=list", "", "", 102},
    {"ApiIsCaseSensitive", "GET", "/api?api=kelp.test.web&version=1&method=ok", "", "", 102},
    {"ApiWithNulInside", "GET", "/api?api=KELP.Test.Web%00x&version=1&method=ok", "", "", 102},
    {"UnknownMethod", "GET", "/api?api=KELP.Test.Web&version=1&method=nope", "", "", 103},
    {"UnknownVersion", "GET", "/api?api=KELP.Test.Web&version=2&method=ok", "", "", 104},
    {"NegativeVersion", "GET", "/api?api=KELP.Test.Web&version=-1&method=ok", "", "", 104},
    {"NoParameters", "GET", "/api", "", "", 101},
    {"NoApi", "GET", "/api?version=1&method=ok", "", "", 101},
    {"NoVersion", "GET", "/api?api=KELP.Test.Web&method=ok", "", "", 101},
    {"NoMethod", "POST", "/api", "api=KELP.Test.Web&version=1", kForm, 101},
    {"VersionNotANumber", "GET", "/api?api=KELP.Test.Web&version=one&method=ok", "", "", 105},
    {"VersionWithBlank", "GET", "/api?api=KELP.Test.Web&version=%201&method=ok", "", "", 105},
    {"VersionTooLarge", "GET", "/api?api=KELP.Test.Web&version=4294967297&method=ok", "", "", 105},
    {"VersionTwice", "GET", "/api?api=KELP.Test.Web&version=1&method=ok&version=1", "", "", 105},
    {"OtherParameterTwice", "GET", "/api?api=KELP.Test.Web&version=1&method=ok&x=1&x=2", "", "",
     105},
    {"ApiInQueryAndBody", "POST", "/api?api=KELP.Test.Web", "api=KELP.Test.Web&version=1&method=ok",
     kForm, 105},
    {"BadPercentInQuery", "GET", "/api?api=KELP.Test.Web&version=1&method=%zz", "", "", 105},
    {"BadPercentInBody", "POST", "/api", "api=KELP.Test.Web&version=1&method=o%k", kForm, 105},
    {"PostAsJson", "POST", "/api", R"({"api":"KELP.Test.Web"})",
     "Content-Type: application/json\r\n", 105},
    {"PostWithoutType", "POST", "/api", "api=KELP.Test.Web&version=1&method=ok", "", 105},
    {"HandlerThrows", "GET", "/api?api=KELP.Test.Web&version=1&method=throw", "", "", 100},
    {"HandlerThrowsNonStandard", "GET", "/api?api=KELP.Test.Web&version=1&method=throw-int", "", "",
     100},
    {"HandlerAnswersNothing", "POST", "/api", "api=KELP.Test.Web&version=1&method=silent", kForm,
     100},
};

class WebdErrors : public WebdTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(WebdErrors, AnswerHttp200WithTheErrorEnvelopeAndGoOnServing) {
  const ErrorCase& c = GetParam();
  const HttpResponse response =
      exchange(MakeRequest(c.method, c.target, server_->token(), c.body, c.headers));
  EXPECT_EQ(response.status, 200) << response.error;
  expectApiHeaders(response);
  EXPECT_EQ(response.body, ErrorEnvelope(c.code));
  expectStillServing();
}

INSTANTIATE_TEST_SUITE_P(Calls, WebdErrors, testing::ValuesIn(kErrorCases), CaseName());

TEST_F(WebdApi, LogsAThrowingHandlerWithoutTheToken) {
  exchange(ApiGet("api=KELP.Test.Web&version=1&method=throw", server_->token()));
  exchange(ApiGet("api=KELP.Test.Web&version=1&method=throw-int", server_->token()));
  const std::string log = server_->errorOutput();
  EXPECT_NE(log.find("kelp-webd: the handler of [KELP.Test.Web] version 1 method [throw] threw: "
                     "boom from the test module"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("method [throw-int] threw a non-standard exception"), std::string::npos)
      << log;
  EXPECT_EQ(log.find(server_->token()), std::string::npos);
}

TEST_F(WebdApi, WritesNamesOfAnyBytesAsValidUtf8Json) {
  const HttpResponse response =
      exchange(ApiGet("api=KELP.Test.Web&version=1&method=names", server_->token()));
  ASSERT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.body,
            "{\"data\":{\"names\":[\"\xEF\xBF\xBD"
            "A\",\"<img src=x onerror=alert(1)>\",\"tab\\tnew\\nline\\u001b[0m\","
            "\"nul\\u0000in\",\"\xe2\x82\xac ok\"]},\"success\":true}");
}

struct TokenCase {
  const char* name;
  std::string authorization;  // the whole header line, or empty for none
};
void PrintTo(const TokenCase& row, std::ostream* out) {
  *out << row.name;
}

class WebdToken : public WebdTest, public testing::WithParamInterface<TokenCase> {};

TEST_P(WebdToken, RefusesACallWithoutTheRightTokenBeforeAnyModuleRuns) {
  std::string header = GetParam().authorization;
  const std::string token = server_->token();
  const std::size_t mark = header.find("TOKEN");
  if (mark != std::string::npos) header.replace(mark, 5, token);
  const std::size_t cut = header.find("CUT");
  if (cut != std::string::npos) header.replace(cut, 3, token.substr(0, token.size() - 1));
  for (const std::string method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    const std::string body = method == "POST" ? "api=KELP.Test.Web&version=1&method=throw" : "";
    const std::string target =
        method == "POST" ? "/api" : "/api?api=KELP.Test.Web&version=1&method=throw";
    const HttpResponse response =
        exchange(MakeRequest(method, target, "", body, header + (body.empty() ? "" : kForm)));
    EXPECT_EQ(response.status, 401) << response.error;
    EXPECT_EQ(response.header("www-authenticate"), "Bearer");
    ExpectSecurityHeaders(response);
  }
  // The throwing handler would have logged.
  EXPECT_EQ(server_->errorOutput().find("threw"), std::string::npos);
  expectStillServing();
}

const TokenCase kTokenCases[] = {
    {"None", ""},
    {"Empty", "Authorization: Bearer \r\n"},
    {"Wrong",
     "Authorization: Bearer 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\r\n"},
    {"Prefix", "Authorization: Bearer CUT\r\n"},  // CUT: the token but its last character
    {"Longer", "Authorization: Bearer TOKENx\r\n"},
    {"OtherScheme", "Authorization: Basic TOKEN\r\n"},
    {"NoScheme", "Authorization: TOKEN\r\n"},
    {"InAnotherHeader", "X-Token: TOKEN\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Tokens, WebdToken, testing::ValuesIn(kTokenCases), CaseName());

TEST_F(WebdApi, TakesTheTokenWithTheSchemeInAnyCase) {
  const HttpResponse response =
      exchange(MakeRequest("GET", "/api?api=KELP.Test.Web&version=1&method=ok", "", "",
                           "Authorization: bearer " + server_->token() + "\r\n"));
  EXPECT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.body, "{\"data\":{\"ok\":true},\"success\":true}");
}

TEST_F(WebdApi, AnswersHeadLikeGetWithoutABody) {
  const HttpResponse response =
      exchange(MakeRequest("HEAD", "/api?api=KELP.Test.Web&version=1&method=ok", server_->token()));
  EXPECT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(response.body, "");
}

}  // namespace
