// The core's reading of a request head, on the bytes alone: what each head
// is refused with, and what an accepted one reads as.
#include <gtest/gtest.h>

#include <string>

#include "platform/server/http/request_head.h"
#include "tests/support/case_name.h"

namespace {

using kelp_webd::Limits;
using kelp_webd::ReadHead;
using kelp_webd::Refusal;
using kelp_webd::Request;

struct HeadCase {
  const char* name;
  std::string head;
  Refusal refusal;
};

std::string get(const std::string& fields) {
  return "GET /index.html HTTP/1.1\r\nHost: a\r\n" + fields + "\r\n";
}

std::string many(const std::string& line, int count) {
  std::string lines;
  for (int i = 0; i < count; ++i)
    lines += line;
  return lines;
}

std::string cookies(int count) {
  std::string value;
  for (int i = 0; i < count; ++i)
    value += (i > 0 ? "; c" : "c") + std::to_string(i) + "=v";
  return "Cookie: " + value + "\r\n";
}

const HeadCase kHeads[] = {
    {"Plain", get(""), Refusal::kNone},
    {"BareLineFeeds", "GET / HTTP/1.1\nHost: a\n\n", Refusal::kNone},
    {"Http10WithoutHost", "GET / HTTP/1.0\r\n\r\n", Refusal::kNone},
    {"AbsoluteForm", "GET http://a:8080/api?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", Refusal::kNone},
    {"TwoEqualLengths", get("Content-Length: 4\r\nContent-Length: 4\r\n"), Refusal::kNone},
    {"ValueWithTabAndHighBytes", get("X-A: a\tb \xc3\xa9\r\n"), Refusal::kNone},
    {"CookiesAtTheLimit", get(cookies(100)), Refusal::kNone},
    // Smuggling through names and lines the framing would not see.
    {"BlankBeforeColon", get("Content-Length : 4\r\n"), Refusal::kBadRequest},
    {"TabBeforeColon", get("Transfer-Encoding\t: chunked\r\nContent-Length: 4\r\n"),
     Refusal::kBadRequest},
    {"FoldedTransferEncoding", get("Transfer-Encoding:\r\n chunked\r\nContent-Length: 4\r\n"),
     Refusal::kBadRequest},
    {"FoldWithTab", get("X-A: one\r\n\ttwo\r\n"), Refusal::kBadRequest},
    {"EmptyName", get(": v\r\n"), Refusal::kBadRequest},
    {"NoColon", get("Junk\r\n"), Refusal::kBadRequest},
    {"NulInName", get(std::string("Au\0th: x\r\n", 10)), Refusal::kBadRequest},
    {"NulInAuthorization", get(std::string("Authorization: Bearer T\0junk\r\n", 30)),
     Refusal::kBadRequest},
    {"CarriageReturnInValue", get("X-A: a\rb\r\n"), Refusal::kBadRequest},
    {"ControlInValue", get("X-A: a\x01z\r\n"), Refusal::kBadRequest},
    {"AuthorizationTwice", get("Authorization: Bearer a\r\nAuthorization: Bearer b\r\n"),
     Refusal::kBadRequest},
    {"NoHostOn11", "GET / HTTP/1.1\r\n\r\n", Refusal::kBadRequest},
    {"TwoHosts", get("Host: b\r\n"), Refusal::kBadRequest},
    {"TwoHostsOn10", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", Refusal::kBadRequest},
    // Framing: every length the library would answer by itself, and more.
    {"NegativeLength", get("Content-Length: -1\r\n"), Refusal::kBadRequest},
    {"SignedLength", get("Content-Length: +5\r\n"), Refusal::kBadRequest},
    {"HexLength", get("Content-Length: 0x10\r\n"), Refusal::kBadRequest},
    {"ListLength", get("Content-Length: 5, 5\r\n"), Refusal::kBadRequest},
    {"OverflowingLength", get("Content-Length: 18446744073709551617\r\n"), Refusal::kBadRequest},
    {"EmptyLength", get("Content-Length:\r\n"), Refusal::kBadRequest},
    {"LengthsDiffer", get("Content-Length: 4\r\nContent-Length: 5\r\n"), Refusal::kBadRequest},
    {"LengthBesideChunked", get("Content-Length: 4\r\nTransfer-Encoding: chunked\r\n"),
     Refusal::kBadRequest},
    {"GzipCoding", get("Transfer-Encoding: gzip, chunked\r\n"), Refusal::kBadRequest},
    {"ChunkedTwice", get("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"),
     Refusal::kBadRequest},
    {"ChunkedOn10", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", Refusal::kBadRequest},
    // The request line.
    {"OneWord", "GET\r\nHost: a\r\n\r\n", Refusal::kBadRequest},
    {"TwoBlanks", "GET  / HTTP/1.1\r\nHost: a\r\n\r\n", Refusal::kBadRequest},
    {"BlankInTarget", "GET /a b HTTP/1.1\r\nHost: a\r\n\r\n", Refusal::kBadRequest},
    {"MethodNotAToken", "G(T / HTTP/1.1\r\nHost: a\r\n\r\n", Refusal::kBadRequest},
    {"AuthorityForm", "CONNECT a:443 HTTP/1.1\r\nHost: a\r\n\r\n", Refusal::kBadRequest},
    {"UserInAuthority", "GET http://u@a/ HTTP/1.1\r\nHost: a\r\n\r\n", Refusal::kBadRequest},
    {"NotHttp", "GET / FTP/1.1\r\nHost: a\r\n\r\n", Refusal::kBadRequest},
    {"Http2", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", Refusal::kVersion},
    {"Http09", "GET / HTTP/0.9\r\nHost: a\r\n\r\n", Refusal::kVersion},
    // Bounds.
    {"TargetOverTheLimit",
     "GET /" + std::string(std::size_t{8} * 1024, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n",
     Refusal::kUriTooLong},
    {"TooManyParameters", "GET /api?" + many("a=1&", 64) + "b=2 HTTP/1.1\r\nHost: a\r\n\r\n",
     Refusal::kUriTooLong},
    {"TooManyLines", get(many("X-A: b\r\n", 100)), Refusal::kHeadersTooLarge},
    {"BlockOverTheLimit", get("X-A: " + std::string(std::size_t{16} * 1024, 'b') + "\r\n"),
     Refusal::kHeadersTooLarge},
    {"TooManyCookies", get(cookies(101)), Refusal::kHeadersTooLarge},
    {"ThousandsOfCookiesInTenKilobytes", get(cookies(2000)), Refusal::kHeadersTooLarge},
};

class HeadTest : public testing::TestWithParam<HeadCase> {};

TEST_P(HeadTest, IsRefusedAsTheRulesSay) {
  Request request;
  EXPECT_EQ(ReadHead(GetParam().head, Limits{}, request), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(Heads, HeadTest, testing::ValuesIn(kHeads), CaseName());

TEST(HeadReadTest, GivesTheTargetsPathQueryAndTheLinesInOrder) {
  Request request;
  ASSERT_EQ(ReadHead("POST HTTP://a:8080/api?api=x&v=1 HTTP/1.1\r\nHost: a\r\n"
                     "X-B:  two words \r\nx-b: again\r\nContent-Length: 12\r\n\r\n",
                     Limits{}, request),
            Refusal::kNone);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api");
  EXPECT_EQ(request.query, "api=x&v=1");
  ASSERT_EQ(request.headers.size(), 4U);
  EXPECT_EQ(request.headers[1].name, "X-B");
  EXPECT_EQ(request.headers[1].value, "two words");
  EXPECT_EQ(*request.Header("X-b"), "two words") << "the first of a name, in any case";
  EXPECT_EQ(request.Count("X-B"), 2U);
  EXPECT_EQ(request.framing, kelp_webd::BodyFraming::kLength);
  EXPECT_EQ(request.contentLength, 12U);
  EXPECT_TRUE(request.HasBody());

  Request bare;
  ASSERT_EQ(ReadHead("GET http://a HTTP/1.1\r\nHost: a\r\n\r\n", Limits{}, bare), Refusal::kNone);
  EXPECT_EQ(bare.path, "/") << "an absolute form without a path asks for /";
  EXPECT_FALSE(bare.HasBody());
}

}  // namespace
