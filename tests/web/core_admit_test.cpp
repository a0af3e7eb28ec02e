// The core's judgement of a request whose head has arrived: its route, the
// refusals and how each is answered, without a socket.
#include <gtest/gtest.h>

#include <string>

#include "platform/server/http/refusals.h"
#include "platform/server/http/request_head.h"
#include "platform/server/routes/routes.h"
#include "tests/support/case_name.h"

namespace {

using kelp_webd::Limits;
using kelp_webd::Refusal;
using kelp_webd::Request;

const std::string kToken(64, 'a');
const std::string kBearer = "Authorization: Bearer " + kToken + "\r\n";

struct AdmitCase {
  const char* name;
  std::string head;
  Refusal refusal;
};

std::string head(const std::string& line, const std::string& fields = "") {
  return line + " HTTP/1.1\r\nHost: h\r\n" + fields + "\r\n";
}

const AdmitCase kAdmits[] = {
    {"CallWithTheToken", head("GET /api?api=a", kBearer), Refusal::kNone},
    {"FormPostWithTheToken", head("POST /api", kBearer + "Content-Length: 10\r\n"), Refusal::kNone},
    {"PostAtTheBodyLimit", head("POST /api", kBearer + "Content-Length: 8192\r\n"), Refusal::kNone},
    {"ChunkedPost", head("POST /api", kBearer + "Transfer-Encoding: chunked\r\n"), Refusal::kNone},
    {"PageFileWithoutAToken", head("GET /index.html"), Refusal::kNone},
    {"EmptyBodyOnAFile", head("GET /index.html", "Content-Length: 0\r\n"), Refusal::kNone},
    {"ScrapeWithTheToken", head("HEAD /metrics", kBearer), Refusal::kNone},
    {"CallWithoutAToken", head("GET /api"), Refusal::kUnauthorized},
    {"CallWithAnotherToken",
     head("GET /api", "Authorization: Bearer " + std::string(64, 'b') + "\r\n"),
     Refusal::kUnauthorized},
    {"MachineWithoutAToken", head("GET /machine"), Refusal::kUnauthorized},
    {"PostOnAFile", head("POST /index.html"), Refusal::kMethodNotAllowed},
    {"DeleteOnTheApi", head("DELETE /api", kBearer), Refusal::kMethodNotAllowed},
    // A body where none is taken, or over the limit, is refused before a
    // byte of it is read, whatever the token.
    {"BodyOnAFile", head("GET /index.html", "Content-Length: 1000000000\r\n"),
     Refusal::kBadRequest},
    {"ChunkedBodyOnAFile", head("GET /index.html", "Transfer-Encoding: chunked\r\n"),
     Refusal::kBadRequest},
    {"BodyOnAGetCall", head("GET /api", kBearer + "Content-Length: 3\r\n"), Refusal::kBadRequest},
    {"BodyOnAScrapeWithoutAToken", head("GET /metrics", "Content-Length: 3\r\n"),
     Refusal::kBadRequest},
    {"PostOverTheLimit", head("POST /api", kBearer + "Content-Length: 8193\r\n"),
     Refusal::kContentTooLarge},
    {"PostOverTheLimitWithoutAToken", head("POST /api", "Content-Length: 1000000000\r\n"),
     Refusal::kContentTooLarge},
};

class AdmitTest : public testing::TestWithParam<AdmitCase> {};

TEST_P(AdmitTest, JudgesTheHeadBeforeTheBody) {
  Request request;
  ASSERT_EQ(kelp_webd::ReadHead(GetParam().head, Limits{}, request), Refusal::kNone);
  const kelp_webd::PathRoute& route = kelp_webd::RouteOf(request.path);
  EXPECT_EQ(kelp_webd::Admit(request, route, kToken, Limits{}), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(Heads, AdmitTest, testing::ValuesIn(kAdmits), CaseName());

TEST(RouteTest, GivesEachPathItsRowAndEveryOtherTheFiles) {
  EXPECT_EQ(kelp_webd::AllowOf(kelp_webd::RouteOf("/api")), "GET, HEAD, POST");
  EXPECT_EQ(kelp_webd::AllowOf(kelp_webd::RouteOf("/metrics")), "GET, HEAD");
  EXPECT_TRUE(kelp_webd::RouteOf("/machine").needsToken);
  const kelp_webd::PathRoute& files = kelp_webd::RouteOf("/api/");
  EXPECT_EQ(files.path, nullptr) << "only the exact path is the route's";
  EXPECT_FALSE(files.needsToken);
  EXPECT_EQ(&kelp_webd::RouteOf("/x"), &files);
}

struct RefusalCase {
  Refusal refusal;
  unsigned status;
  bool closes;
  const char* header;  // its extra header, lowercase; empty: none
};

const RefusalCase kRefusals[] = {
    {Refusal::kBadRequest, 400, true, ""},
    {Refusal::kUnauthorized, 401, false, "WWW-Authenticate: Bearer"},
    {Refusal::kNotFound, 404, false, ""},
    {Refusal::kContentTooLarge, 413, true, ""},
    {Refusal::kUriTooLong, 414, true, ""},
    {Refusal::kHeadersTooLarge, 431, true, ""},
    {Refusal::kVersion, 505, true, ""},
    {Refusal::kUnavailable, 503, true, "Retry-After: 1"},
    {Refusal::kBusy, 503, true, "Retry-After: 1"},
};

// The status line, the header lines and the body of `bytes`.
struct Parsed {
  std::string statusLine;
  std::string headers;
  std::string body;
  std::size_t statusLines = 0;
};

Parsed parse(const std::string& bytes) {
  Parsed parsed;
  const std::size_t end = bytes.find("\r\n\r\n");
  const std::size_t first = bytes.find("\r\n");
  parsed.statusLine = bytes.substr(0, first);
  parsed.headers = bytes.substr(first + 2, end - first);
  parsed.body = bytes.substr(end + 4);
  for (std::size_t at = bytes.find("HTTP/1.1 "); at != std::string::npos;
       at = bytes.find("HTTP/1.1 ", at + 1))
    ++parsed.statusLines;
  return parsed;
}

TEST(RefusalTest, EachIsOneWellFormedAnswerWithTheSecurityHeaders) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.status);
    const kelp_webd::Answer answer = kelp_webd::Refuse(c.refusal);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.close, c.closes);
    const Parsed parsed =
        parse(kelp_webd::AnswerHead(answer, kelp_webd::Persistence::kClose, 0) + answer.body);
    EXPECT_EQ(parsed.statusLine.substr(0, 13), "HTTP/1.1 " + std::to_string(c.status) + " ");
    EXPECT_EQ(parsed.statusLines, 1U);
    EXPECT_NE(parsed.headers.find("Content-Length: " + std::to_string(parsed.body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(parsed.headers.find("Connection: close\r\n"), std::string::npos);
    EXPECT_NE(parsed.headers.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
    EXPECT_NE(parsed.headers.find("Content-Security-Policy: default-src 'self'"),
              std::string::npos);
    EXPECT_NE(parsed.headers.find("Referrer-Policy: no-referrer\r\n"), std::string::npos);
    if (*c.header != '\0') {
      EXPECT_NE(parsed.headers.find(c.header), std::string::npos);
    }
    EXPECT_EQ(parsed.body.substr(0, 4), std::to_string(c.status) + " ");
  }
}

TEST(RefusalTest, TellsAClientWithoutTheTokenHowToSendIt) {
  const kelp_webd::Answer answer = kelp_webd::Refuse(Refusal::kUnauthorized);
  EXPECT_NE(answer.body.find("Authorization: Bearer TOKEN"), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find("address"), std::string::npos) << answer.body;
  const kelp_webd::Answer allow = kelp_webd::Refuse(Refusal::kMethodNotAllowed, "GET, HEAD");
  ASSERT_EQ(allow.headers.size(), 1U);
  EXPECT_EQ(allow.headers[0].first, "Allow");
  EXPECT_EQ(allow.headers[0].second, "GET, HEAD");
}

}  // namespace
