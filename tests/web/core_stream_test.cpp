// A connection's bytes cut into requests: what passes on to the HTTP
// library, when, and where a refusal stops it.
#include <gtest/gtest.h>

#include <string>

#include "platform/server/request_stream.h"
#include "tests/support/case_name.h"

namespace {

using kelp_webd::Limits;
using kelp_webd::Refusal;
using kelp_webd::Request;
using kelp_webd::RequestStream;

const std::string kGet = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
const std::string kPost = "POST /api HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nab=cd";
const std::string kChunked = "POST /api HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";

// What passes when `bytes` arrive one at a time, and the stream after.
std::string feedByBytes(RequestStream& stream, const std::string& bytes) {
  std::string pass;
  for (const char c : bytes)
    stream.Feed(&c, 1, pass);
  return pass;
}

TEST(StreamTest, HoldsAHeadUntilItIsWholeThenPassesItAndItsBody) {
  Limits limits;
  RequestStream stream(limits);
  std::string pass;
  const std::string head = kPost.substr(0, kPost.size() - 5);
  stream.Feed(head.data(), head.size() - 1, pass);
  EXPECT_EQ(pass, "") << "a head not yet ended passes nothing";
  EXPECT_TRUE(stream.InHead());
  stream.Feed(head.data() + head.size() - 1, 1, pass);
  EXPECT_EQ(pass, head);
  stream.Feed("ab=cd", 5, pass);
  EXPECT_EQ(pass, kPost);
  EXPECT_FALSE(stream.InHead());
  Request request;
  ASSERT_TRUE(stream.Take(request));
  EXPECT_EQ(request.contentLength, 5U);
  EXPECT_FALSE(stream.Take(request));
}

TEST(StreamTest, FindsEachPipelinedRequestWhereTheBodiesEnd) {
  Limits limits;
  RequestStream stream(limits);
  // A body that looks like a request is a body; a chunked one ends at its
  // last chunk and trailer.
  const std::string posted =
      "POST /api HTTP/1.1\r\nHost: h\r\nContent-Length: 28\r\n\r\n" + kGet.substr(0, 28);
  const std::string chunked = kChunked + "3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: v\r\n\r\n";
  const std::string all = posted + chunked + kGet;
  EXPECT_EQ(feedByBytes(stream, all), all);
  EXPECT_EQ(stream.Refused(), Refusal::kNone);
  Request request;
  for (const char* path : {"/api", "/api", "/a"}) {
    ASSERT_TRUE(stream.Take(request));
    EXPECT_EQ(request.path, path);
  }
  EXPECT_FALSE(stream.Take(request));
}

struct StopCase {
  const char* name;
  std::string bytes;
  Refusal refusal;
  std::size_t refusedAt;    // the refused request's number
  std::size_t passedBytes;  // of `bytes`, what went on before the stop
};

std::string trailers(int count) {
  std::string lines = kChunked + "0\r\n";
  for (int i = 0; i < count; ++i)
    lines += "T: v\r\n";
  return lines + "\r\n";
}

const std::string kChunkedAtLimit = kChunked + "2000\r\n" + std::string(0x2000, 'd') + "\r\n";

const StopCase kStops[] = {
    {"BadHeadBehindAGoodOne", kGet + "GET / HTTP/1.1\r\nHost : h\r\n\r\n", Refusal::kBadRequest, 1,
     kGet.size()},
    {"RequestLineNeverEnding", kGet + "GET /" + std::string(9000, 'a'), Refusal::kUriTooLong, 1,
     kGet.size()},
    {"HeaderBlockNeverEnding", "GET / HTTP/1.1\r\n" + std::string(40000, 'a'),
     Refusal::kHeadersTooLarge, 0, 0},
    {"ChunkSizeNotHex", kChunked + "zz\r\nabc\r\n0\r\n\r\n", Refusal::kBadRequest, 0,
     kChunked.size()},
    {"ChunkSizeEmpty", kChunked + "\r\n", Refusal::kBadRequest, 0, kChunked.size()},
    {"ChunkWithoutItsLineEnd", kChunked + "3\r\nabcX\r\n", Refusal::kBadRequest, 0,
     kChunked.size() + 6},
    {"ChunkSizeOverflowing", kChunked + "1000000000000000\r\n", Refusal::kBadRequest, 0,
     kChunked.size()},
    {"ChunkedBodyPastTheLimit", kChunkedAtLimit + "1\r\n", Refusal::kContentTooLarge, 0,
     kChunkedAtLimit.size()},
    {"TrailerWithoutColon", kChunked + "0\r\nJunk\r\n\r\n", Refusal::kBadRequest, 0,
     kChunked.size() + 3},
    {"ThousandsOfTrailers", trailers(2000), Refusal::kHeadersTooLarge, 0,
     kChunked.size() + 3 + std::size_t{100} * 6},
};

class StreamStopTest : public testing::TestWithParam<StopCase> {};

TEST_P(StreamStopTest, PassesNothingOfTheRefusedRequestsFaultyPart) {
  Limits limits;
  RequestStream stream(limits);
  const StopCase& c = GetParam();
  const std::string& bytes = c.bytes;
  // Whole, then a byte at a time: where a read ends must not matter.
  std::string whole;
  stream.Feed(bytes.data(), bytes.size(), whole);
  RequestStream byBytes(limits);
  EXPECT_EQ(feedByBytes(byBytes, bytes), whole);
  EXPECT_EQ(stream.Refused(), c.refusal);
  EXPECT_EQ(stream.RefusedAt(), c.refusedAt);
  EXPECT_EQ(whole, bytes.substr(0, c.passedBytes));
  // A fault in a body stops at its request's head: none of it goes on.
  EXPECT_EQ(stream.RefusedFrom(), c.refusedAt == 0 ? 0U : kGet.size());
  std::string after;
  stream.Feed(kGet.data(), kGet.size(), after);
  EXPECT_EQ(after, "") << "nothing passes after a refusal";
}

INSTANTIATE_TEST_SUITE_P(Stops, StreamStopTest, testing::ValuesIn(kStops), CaseName());

}  // namespace
