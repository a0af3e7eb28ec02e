// Raw requests through a real socket: each fault gets exactly one
// well-formed answer of the server's own, and nothing behind it is served.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/web/web_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using namespace std::string_literals;

// Everything the server sends on one connection until it closes it (or 10 s
// pass), after `request`, of which only `sent` bytes go out: the server must
// answer without the rest.
std::string rawExchange(uint16_t port, const std::string& request, std::size_t sent,
                        bool* closed = nullptr) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  // The server may close before it has taken everything; MSG_NOSIGNAL turns the SIGPIPE that would
  // end the test into an error, and the reply alone is judged.
  static_cast<void>(send(fd, request.data(), sent, MSG_NOSIGNAL));
  std::string reply;
  const Clock::time_point deadline = Clock::now() + seconds(10);
  bool ended = false;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 200 ms lets the loop look at its deadline again even when the server
    // stays silent.
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[65536];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    // An orderly close (0) and a reset (-1) both count as the server's end of the connection; what
    // was read before is kept.
    if (got <= 0) {
      ended = true;
      break;
    }
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  // False here means that the 10 s ran out with the connection still open. When the connect
  // failed, the early return leaves the caller's value as it was.
  if (closed != nullptr) *closed = ended;
  return reply;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one byte on, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

std::string repeated(const std::string& text, int count) {
  std::string all;
  for (int i = 0; i < count; ++i)
    all += text;
  return all;
}

// A valid request of 37 bytes, put behind a faulty one: if the server ever served it, a second
// status line would show in the reply. BlankBeforeColon announces exactly these 37 bytes as its
// body.
constexpr const char* kSecond = "GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n";

struct RawCase {
  const char* name;
  std::string request;  // TOKEN stands for the server's token
  int status;
};

std::string withSecond(const std::string& head) {
  return head + kSecond;
}

// One header line whatever the count: 3 gives "Cookie: c0=v; c1=v; c2=v", and 2000 gives nearly 17
// KB.
std::string cookieHeader(int count) {
  std::string value = "Cookie: c0=v";
  for (int i = 1; i < count; ++i)
    value += "; c" + std::to_string(i) + "=v";
  return value + "\r\n";
}

// Ends with the head, so each case appends its own chunks. It carries the token so that the fault
// in the chunks is what gets refused. It must stay defined above kRaw, whose initializers read it.
const std::string kChunkedPost =
    "POST /api HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer TOKEN\r\nContent-Type: "
    "application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n";

// Cases with a NUL byte need the s suffix, or the string would end at that byte. LengthPast64Bits
// is 2^64 + 1, which would wrap to a harmless-looking 1 in 64-bit arithmetic.
const RawCase kRaw[] = {
    // Smuggling: a second request as the body, behind a name or a line the
    // framing would not see.
    {"BlankBeforeColon",
     withSecond("GET /index.html HTTP/1.1\r\nHost: a\r\nContent-Length : 37\r\n\r\n"), 400},
    {"TabBeforeColonBesideALength",
     withSecond("GET /index.html HTTP/1.1\r\nHost: a\r\nTransfer-Encoding\t: chunked\r\n"
                "Content-Length: 4\r\n\r\n"),
     400},
    {"FoldedTransferEncoding",
     withSecond("GET /index.html HTTP/1.1\r\nHost: a\r\nTransfer-Encoding:\r\n chunked\r\n"
                "Content-Length: 4\r\n\r\n"),
     400},
    // What the library would answer itself, twice over or bare.
    {"NegativeLength", "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400},
    {"SignedLength", "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: +5\r\n\r\nabcde", 400},
    {"HexLength", "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 0x10\r\n\r\n", 400},
    {"ListLength", "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 5, 5\r\n\r\n", 400},
    {"LengthPast64Bits",
     "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 18446744073709551617\r\n\r\n", 400},
    {"ThousandsOfCookies", "GET / HTTP/1.1\r\nHost: a\r\n" + cookieHeader(2000) + "\r\n", 431},
    {"LineWithoutColon", "GET / HTTP/1.1\r\nHost: a\r\nJunk\r\n\r\n", 400},
    {"NulInName", "GET / HTTP/1.1\r\nHost: a\r\nX-\0A: b\r\n\r\n"s, 400},
    {"Http2", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
    {"OneWordRequestLine", "GET\r\nHost: a\r\n\r\n", 400},
    {"BadChunkSize", kChunkedPost + "zz\r\nabc\r\n0\r\n\r\n", 400},
    {"ThousandsOfTrailers", kChunkedPost + "0\r\n" + repeated("T: v\r\n", 2000) + "\r\n", 431},
    {"HundredKilobyteTarget", "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n",
     414},
    {"HundredKilobyteHeader",
     "GET / HTTP/1.1\r\nHost: a\r\nX-A: " + std::string(100000, 'b') + "\r\n\r\n", 431},
    // Conformance.
    {"NoHostOn11", "GET /index.html HTTP/1.1\r\n\r\n", 400},
    {"TwoHosts", "GET /index.html HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
    {"EmptyName", "GET /index.html HTTP/1.1\r\nHost: a\r\n: v\r\n\r\n", 400},
    {"NulInAuthorization",
     "GET /metrics HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer TOKEN\0junk\r\n\r\n"s, 400},
    {"CarriageReturnInAuthorization",
     "GET /metrics HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer TOKEN\rjunk\r\n\r\n", 400},
    {"AuthorizationTwice",
     "GET /metrics HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer TOKEN\r\n"
     "Authorization: Bearer TOKEN\r\n\r\n",
     400},
};

class WebdRaw : public WebdTest, public testing::WithParamInterface<RawCase> {};

// The search goes on behind the inserted token, so the token's own text is not searched and the
// loop ends whatever it holds. The 5 is the length of the placeholder.
std::string withToken(std::string request, const std::string& token) {
  for (std::size_t at = request.find("TOKEN"); at != std::string::npos;
       at = request.find("TOKEN", at + token.size()))
    request.replace(at, 5, token);
  return request;
}

// Sends the whole faulty request, then checks the raw reply from the outside in: the status, a
// single answer, the close, the security headers, and last the body's length.
TEST_P(WebdRaw, GetOneWellFormedAnswerOfTheServersOwnAndAClose) {
  const std::string request = withToken(GetParam().request, server_->token());
  bool closed = false;
  const std::string reply = rawExchange(server_->port(), request, request.size(), &closed);
  // Twelve characters are "HTTP/1.1 " (9) and the three digits of the status.
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(GetParam().status))
      << reply.substr(0, 300);
  EXPECT_EQ(countOf(reply, "HTTP/1."), 1U) << "one answer, nothing served behind it:\n" << reply;
  EXPECT_TRUE(closed);
  const std::size_t end = reply.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << reply;
  // The last header's own line end is kept, so that the checks below, which look for "\r\n" after
  // a value, also match the last header.
  const std::string head = reply.substr(0, end + 2);
  EXPECT_NE(head.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Security-Policy: default-src 'self'"), std::string::npos) << head;
  EXPECT_NE(head.find("Referrer-Policy: no-referrer\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
  const std::size_t length = head.find("Content-Length: ");
  ASSERT_NE(length, std::string::npos) << head;
  // The number starts 16 characters on, after "Content-Length: ", and stoul stops at the line end.
  // The body is what follows the 4 bytes of the blank line: with end at 200, a reply of 250 bytes
  // has a body of 46.
  EXPECT_EQ(std::stoul(head.substr(length + 16)), reply.size() - end - 4)
      << "the body is exactly as long as said";
  expectStillServing();
}

INSTANTIATE_TEST_SUITE_P(Faults, WebdRaw, testing::ValuesIn(kRaw), CaseName());

struct BodyCase {
  const char* name;
  std::string head;  // sent alone: the body it announces never comes
  int status;
};

// The last two rows differ in the token alone and both expect 413: the size is judged before the
// token, or the last would get 401.
const BodyCase kBodies[] = {
    {"LengthOnAFile", "GET /index.html HTTP/1.1\r\nHost: a\r\nContent-Length: 1000000000\r\n\r\n",
     400},
    {"ChunkedOnAFile", "GET /index.html HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n",
     400},
    {"LengthOnAScrapeWithTheToken",
     "GET /metrics HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer TOKEN\r\n"
     "Content-Length: 1000000000\r\n\r\n",
     400},
    {"PostOverTheLimitWithTheToken",
     "POST /api HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer TOKEN\r\n"
     "Content-Length: 1000000000\r\n\r\n",
     413},
    {"PostOverTheLimitWithoutAToken",
     "POST /api HTTP/1.1\r\nHost: a\r\nContent-Length: 1000000000\r\n\r\n", 413},
};

class WebdBody : public WebdTest, public testing::WithParamInterface<BodyCase> {};

// The head goes out complete and the body never follows. A server that waited for it would leave
// the reply empty and closed false after the 10 s of rawExchange.
TEST_P(WebdBody, IsRefusedBeforeAByteOfItIsRead) {
  const std::string head = withToken(GetParam().head, server_->token());
  bool closed = false;
  const std::string reply = rawExchange(server_->port(), head, head.size(), &closed);
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(GetParam().status)) << reply;
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(closed) << "the connection ends without waiting for the body";
}

INSTANTIATE_TEST_SUITE_P(Bodies, WebdBody, testing::ValuesIn(kBodies), CaseName());

TEST_F(WebdTest, ServesTheAbsoluteFormAsTheOriginForm) {
  const HttpResponse response = exchange(MakeRequest(
      "GET", "http://127.0.0.1/api?api=KELP.Test.Web&version=1&method=ok", server_->token()));
  EXPECT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.body, R"({"data":{"ok":true},"success":true})");
}

// Three requests in one write. The third is valid, so serving it past the bad one would give a
// second 200; exactly one 200 and one 400 show that the connection ended at the fault.
TEST_F(WebdTest, AnswersAGoodRequestThenTheBadOneBehindIt) {
  const std::string good = "GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string bad = "GET /index.html HTTP/1.1\r\nHost: a\r\nX : y\r\n\r\n";
  const std::string pipelined = good + bad + kSecond;
  const std::string reply = rawExchange(server_->port(), pipelined, pipelined.size());
  EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK") << reply.substr(0, 200);
  EXPECT_EQ(countOf(reply, "HTTP/1.1 200 OK"), 1U) << reply;
  EXPECT_EQ(countOf(reply, "HTTP/1.1 400 Bad Request"), 1U) << reply;
}

// A holder thread keeps the silent sockets in place while this thread makes ten calls with the
// token. Each must be answered within 10 s although the server is crowded.
TEST(WebdIdle, ClosesTheIdlestConnectionsSoThatATokenHolderIsServed) {
  WebTree tree;
  Webd server(tree, {KELP_WEB_TEST_MODULE_PATH});
  ASSERT_TRUE(server.ready()) << server.error();
  // 320 sockets that never send a byte, each reopened as soon as the
  // server cuts it: every served and overflow place is taken.
  constexpr int kIdle = 320;
  std::vector<int> idle;
  idle.reserve(kIdle);
  for (int i = 0; i < kIdle; ++i)
    idle.push_back(ConnectLoopback(server.port()));
  std::atomic<bool> done{false};
  std::atomic<int> reopened{0};
  // From here until the join the holder alone touches the vector of sockets, so it needs no lock;
  // the two atomics are all that the threads share while both run.
  std::thread holder([&] {
    while (!done) {
      // Rebuilt on each pass, because reopening changes descriptors; polls[i] and idle[i] must
      // stay the same socket.
      std::vector<pollfd> polls;
      polls.reserve(idle.size());
      for (const int fd : idle)
        polls.push_back({fd, POLLIN, 0});
      if (poll(polls.data(), polls.size(), 100) <= 0) continue;
      for (std::size_t i = 0; i < polls.size(); ++i) {
        // These sockets ask for nothing, so any event on one is taken as the server's cut, and its
        // place is claimed again at once.
        if (polls[i].revents == 0) continue;
        close(idle[i]);
        idle[i] = ConnectLoopback(server.port());
        ++reopened;
      }
    }
  });
  // Gives the idle sockets time to fill the server's places before the first call.
  std::this_thread::sleep_for(milliseconds(500));
  int answered = 0;
  constexpr int kCalls = 10;
  for (int i = 0; i < kCalls; ++i) {
    const HttpResponse call =
        Exchange(server.port(), ApiGet("api=KELP.Test.Web&version=1&method=ok", server.token()),
                 seconds(10));
    answered += call.status == 200 ? 1 : 0;
    // The pauses spread the calls over two seconds, so that the holder retakes freed places
    // between them.
    std::this_thread::sleep_for(milliseconds(200));
  }
  // The holder sees the flag after at most one 100 ms poll. The sockets may be closed only after
  // the join, since until then it may still replace them.
  done = true;
  holder.join();
  for (const int fd : idle)
    close(fd);
  EXPECT_EQ(answered, kCalls);
  EXPECT_GT(reopened.load(), 0) << "the idle sockets were cut to make room";
}

// Like the test above, but half the sockets have begun a request, and the calls start without a
// pause, one straight after another.
TEST(WebdIdle, ServesATokenHolderBesideConnectionsThatSentOneByteOrNothing) {
  WebTree tree;
  Webd server(tree, {KELP_WEB_TEST_MODULE_PATH});
  ASSERT_TRUE(server.ready()) << server.error();
  // 256 sockets that sent only "G" and 256 that sent nothing, each reopened
  // as soon as the server cuts it.
  constexpr int kEach = 256;
  // The index decides the kind: 0 to 255 send "G", 256 to 511 stay silent. Reopening a socket
  // under its old index therefore keeps the two halves equal.
  const auto open = [&](int i) {
    const int fd = ConnectLoopback(server.port());
    if (fd >= 0 && i < kEach) static_cast<void>(send(fd, "G", 1, MSG_NOSIGNAL));
    return fd;
  };
  std::vector<int> held;
  held.reserve(std::size_t{2} * kEach);
  for (int i = 0; i < 2 * kEach; ++i)
    held.push_back(open(i));
  std::atomic<bool> done{false};
  std::atomic<int> reopened{0};
  std::thread holder([&] {
    while (!done) {
      std::vector<pollfd> polls;
      polls.reserve(held.size());
      for (const int fd : held)
        polls.push_back({fd, POLLIN, 0});
      if (poll(polls.data(), polls.size(), 100) <= 0) continue;
      for (std::size_t i = 0; i < polls.size(); ++i) {
        if (polls[i].revents == 0) continue;
        close(held[i]);
        held[i] = open(static_cast<int>(i));
        ++reopened;
      }
    }
  });
  int answered = 0;
  constexpr int kCalls = 10;
  for (int i = 0; i < kCalls; ++i) {
    const HttpResponse call =
        Exchange(server.port(), MakeRequest("GET", "/machine", server.token()), seconds(10));
    answered += call.status == 200 ? 1 : 0;
  }
  done = true;
  holder.join();
  for (const int fd : held)
    close(fd);
  EXPECT_EQ(answered, kCalls);
  // Without a single cut the server would have had room for all 512, and the answered calls would
  // prove nothing about making room.
  EXPECT_GT(reopened.load(), 0) << "the sockets that showed least were cut to make room";
}

}  // namespace
