// kelp-webd's gzip: a call's answer compressed exactly when the client takes
// gzip, inflating to the envelope it would have got plain, with the same
// headers for HEAD.
#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>
#include <string>

#include "tests/support/case_name.h"
#include "tests/support/json.h"
#include "tests/web/web_fixture.h"

namespace {

constexpr const char* kFixedQuery = "api=KELP.Test.Web&version=1&method=fixed";

struct EncodingCase {
  const char* name;
  std::string headers;  // the request's Accept-Encoding fields
  bool gzip;
};
void PrintTo(const EncodingCase& row, std::ostream* out) {
  *out << row.name;
}

const EncodingCase kEncodingCases[] = {
    {"Gzip", "Accept-Encoding: gzip\r\n", true},
    {"AsBrowsersAsk", "Accept-Encoding: gzip, deflate, br\r\n", true},
    {"InASecondField", "Accept-Encoding: br\r\nAccept-Encoding: gzip\r\n", true},
    {"NoField", "", false},
    {"WeightZero", "Accept-Encoding: gzip;q=0\r\n", false},
    {"OthersOnly", "Accept-Encoding: deflate, br\r\n", false},
    {"IdentityOnly", "Accept-Encoding: identity\r\n", false},
};

class WebdGzip : public WebdTest, public testing::WithParamInterface<EncodingCase> {};

TEST_P(WebdGzip, CompressesTheAnswerExactlyWhenTheClientTakesGzip) {
  const EncodingCase& c = GetParam();
  const HttpResponse plain = exchange(ApiGet(kFixedQuery, server_->token()));
  ASSERT_EQ(plain.status, 200) << plain.error;
  ASSERT_GE(plain.body.size(), 1024U) << "the answer must be long enough to be compressed";
  EXPECT_EQ(plain.header("content-encoding"), "");

  const HttpResponse got = exchange(
      MakeRequest("GET", std::string("/api?") + kFixedQuery, server_->token(), "", c.headers));
  ASSERT_EQ(got.status, 200) << got.error;
  EXPECT_EQ(got.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(got.header("cache-control"), "no-store");
  EXPECT_EQ(got.header("vary"), "Accept-Encoding");
  EXPECT_EQ(got.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(got.header("content-length"), std::to_string(got.body.size()));
  if (c.gzip) {
    EXPECT_EQ(got.header("content-encoding"), "gzip");
    EXPECT_LT(got.body.size(), plain.body.size());
    EXPECT_EQ(InflateGzip(got.body), plain.body);
  } else {
    EXPECT_EQ(got.header("content-encoding"), "");
    EXPECT_EQ(got.body, plain.body);
  }
  const Json::Value envelope = parseJson(c.gzip ? InflateGzip(got.body) : got.body);
  EXPECT_EQ(envelope["success"], Json::Value(true));
  EXPECT_EQ(envelope["data"]["process"].size(), 1000U);

  const HttpResponse head = exchange(
      MakeRequest("HEAD", std::string("/api?") + kFixedQuery, server_->token(), "", c.headers));
  ASSERT_EQ(head.status, 200) << head.error;
  EXPECT_EQ(head.body, "");
  for (const char* name : {"content-type", "content-length", "content-encoding", "vary",
                           "cache-control", "content-security-policy"}) {
    EXPECT_EQ(head.header(name), got.header(name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(AcceptEncoding, WebdGzip, testing::ValuesIn(kEncodingCases), CaseName());

using WebdGzipSmall = WebdTest;

TEST_F(WebdGzipSmall, SendsAShortAnswerPlainEvenWhenGzipIsTaken) {
  const HttpResponse got = exchange(MakeRequest("GET", "/api?api=KELP.Test.Web&version=1&method=ok",
                                                server_->token(), "", "Accept-Encoding: gzip\r\n"));
  ASSERT_EQ(got.status, 200) << got.error;
  EXPECT_EQ(got.header("content-encoding"), "");
  EXPECT_EQ(got.header("vary"), "Accept-Encoding");
  EXPECT_EQ(got.body, "{\"data\":{\"ok\":true},\"success\":true}");
}

TEST_F(WebdGzipSmall, CompressesTheLiveListToAValidEnvelope) {
  const HttpResponse got =
      exchange(MakeRequest("GET", "/api?api=KELP.Core.System.Process&version=1&method=list",
                           server_->token(), "", "Accept-Encoding: gzip\r\n"));
  ASSERT_EQ(got.status, 200) << got.error;
  ASSERT_EQ(got.header("content-encoding"), "gzip");
  const Json::Value envelope = parseJson(InflateGzip(got.body));
  EXPECT_EQ(envelope["success"], Json::Value(true));
  EXPECT_GT(envelope["data"]["process"].size(), 0U);
}

}  // namespace

namespace {

// The milliseconds of `metric` in a Server-Timing value; -1 when absent.
double timingOf(const std::string& value, const std::string& metric) {
  const std::size_t at = value.find(metric + ";dur=");
  if (at == std::string::npos || (at > 0 && value[at - 1] != ' ')) return -1;
  return std::stod(value.substr(at + metric.size() + 5));
}

using WebdAnswerTiming = WebdTest;

TEST_F(WebdAnswerTiming, SendsTheCallsCpuTimesWithTheAnswer) {
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    const HttpResponse got =
        exchange(MakeRequest("GET", "/api?api=KELP.Core.System.Process&version=1&method=list",
                             server_->token(), "", gzip ? "Accept-Encoding: gzip\r\n" : ""));
    ASSERT_EQ(got.status, 200) << got.error;
    const std::string value = got.header("server-timing");
    const double handler = timingOf(value, "handler");
    const double write = timingOf(value, "write");
    const double total = timingOf(value, "total");
    // The list call reads every task's files twice: it takes CPU time.
    EXPECT_GT(handler, 0) << value;
    EXPECT_GE(write, 0) << value;
    EXPECT_EQ(timingOf(value, "gzip") >= 0, gzip) << value;
    EXPECT_GE(total, handler + write) << value;
  }
}

}  // namespace
