// One connection's life without a socket: byte streams and events in, the
// writes, calls and close out, on a clock the test moves. Every stream is
// also fed a byte at a time, and must give the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/server/http/connection.h"
#include "tests/support/case_name.h"

namespace {

using kelp_webd::Action;
using kelp_webd::Actions;
using kelp_webd::Answer;
using kelp_webd::Clock;
using kelp_webd::Connection;
using kelp_webd::Limits;
using kelp_webd::Refusal;
using kelp_webd::Request;
using kelp_webd::Standing;
using std::chrono::milliseconds;

// A judge of the test's own: /secret wants "Authorization: T", /gone is
// not there, PUT is taken nowhere, and only POST /api takes a body.
Refusal judge(const Request& request, Answer& answer) {
  // The order decides which refusal wins: a PUT with a body gets kMethodNotAllowed, not
  // kBadRequest, and a body sent to /gone gets kBadRequest, not kNotFound.
  Refusal refusal = Refusal::kNone;
  if (request.method == "PUT") {
    refusal = Refusal::kMethodNotAllowed;
  } else if (request.HasBody() && !(request.method == "POST" && request.path == "/api")) {
    refusal = Refusal::kBadRequest;
  } else if (request.path == "/gone") {
    refusal = Refusal::kNotFound;
  } else if (request.path == "/secret" && (request.Header("Authorization") == nullptr ||
                                           *request.Header("Authorization") != "T")) {
    refusal = Refusal::kUnauthorized;
  }
  // An accepted request leaves the answer untouched; it comes later, through Answered.
  if (refusal != Refusal::kNone) answer = kelp_webd::Refuse(refusal);
  return refusal;
}

// What left the connection: each write's status and whether it had a body.
struct Sent {
  int status = 0;
  std::string head;
  std::string body;
};

// Drives a Connection: calls are answered at once with the path and the
// body they carried, writes are taken at once unless `holdWrites`.
struct Driver {
  explicit Driver(const Limits& limits, bool overflow = false)
      : connection(limits, judge, now, overflow) {}

  // Works the actions off as a queue: what Written and Answered bring forth goes behind the
  // actions still waiting, until none is left. Nothing here calls run again, so a long pipeline
  // does not deepen the stack.
  void run(Actions actions) {
    while (!actions.empty()) {
      Action action = std::move(actions.front());
      actions.erase(actions.begin());
      Actions next;
      switch (action.kind) {
        case Action::Kind::kInterim:
        case Action::Kind::kWrite: {
          // A failed ASSERT returns from run alone, dropping the actions still queued, while the
          // calling test goes on.
          ASSERT_FALSE(closed) << "a write after the close";
          Sent sent;
          // The status follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" yields
          // 200.
          sent.status = std::stoi(action.head.substr(9, 3));
          sent.head = action.head;
          // A bodyless write still carries its answer; leaving the body empty here records what a
          // client would receive.
          if (!action.bodyless) sent.body.assign(action.answer.Data(), action.answer.Size());
          sents.push_back(sent);
          // An interim 100 is not reported as written, only a full answer is. With holdWrites the
          // report never comes, as if the client had stopped reading.
          if (action.kind == Action::Kind::kWrite && !holdWrites) connection.Written(now, next);
          break;
        }
        case Action::Kind::kCall: {
          // The blank before the body stays even when there is none, which is why the tables
          // expect "GET /a " with a blank at its end.
          calls.push_back(action.request.method + " " + action.request.path + " " +
                          action.request.body);
          Answer answer;
          answer.body = "ok " + action.request.path;
          connection.Answered(std::move(answer), now, next);
          break;
        }
        case Action::Kind::kClose:
          ASSERT_FALSE(closed) << "closed twice";
          closed = true;
          // Tells a close that follows an answer from a plain cut; the tests check which of the
          // two they got.
          lingered = action.linger;
          break;
      }
      actions.insert(actions.end(), next.begin(), next.end());
    }
  }
  // In one piece, empty bytes still make one Received call of size 0; byte by byte they make none.
  // The actions of each call are run before the next byte goes in, so answers can fall between
  // bytes.
  void feed(const std::string& bytes, bool byByte) {
    if (!byByte) {
      Actions out;
      connection.Received(bytes.data(), bytes.size(), now, out);
      run(std::move(out));
      return;
    }
    for (const char c : bytes) {
      Actions out;
      connection.Received(&c, 1, now, out);
      run(std::move(out));
    }
  }
  void end() {
    Actions out;
    connection.Ended(now, out);
    run(std::move(out));
  }
  // The clock moves only here, and before the Tick, so the connection sees the new time at once;
  // feeding takes no time at all.
  void advance(milliseconds by) {
    now += by;
    Actions out;
    connection.Tick(now, out);
    run(std::move(out));
  }
  // Interim answers are included, so an awaited body shows as 100 and then 200.
  std::vector<int> statuses() const {
    std::vector<int> all;
    for (const Sent& sent : sents)
      all.push_back(sent.status);
    return all;
  }

  // Must stay declared above connection: members are initialised in order of declaration, and the
  // constructor hands now to the connection.
  Clock::time_point now{};
  Connection connection;
  bool holdWrites = false;
  std::vector<Sent> sents;
  std::vector<std::string> calls;
  bool closed = false;
  bool lingered = false;
};

// Each line in extra must bring its own line end, since only the blank line closing the head
// follows it.
std::string get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: h\r\n" + extra + "\r\n";
}

// A GET of `size` bytes in all, padded by a header.
std::string getOfSize(std::size_t size, const std::string& extra = "") {
  // Measures the request with an empty pad, then fills the rest: without extra, bare is 37 bytes,
  // so a size of 6000 takes 5963 x's. The size must not be below the bare length, or the unsigned
  // subtraction wraps round.
  const std::string bare = get("/p", extra + "X-Pad: \r\n");
  return get("/p", extra + "X-Pad: " + std::string(size - bare.size(), 'x') + "\r\n");
}

const std::string kChunkedHead =
    "POST /api HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";

struct StreamCase {
  const char* name;
  std::string bytes;
  std::vector<int> statuses;       // of every write, in order
  std::vector<std::string> calls;  // "METHOD PATH BODY"
  bool closed;                     // closed after the last answer
  bool ended = false;              // the client sends its end after the bytes
};

// These strings, like kChunkedHead, stand above the table because objects in one file are
// initialised in order of definition, and kStreams copies them.
const std::string kSixThousand = getOfSize(6000);
const std::string kElevenThousand = getOfSize(11000);

// The body that looks like a request is the first 21 bytes of a GET: 17 for the request line with
// its line end, 4 for "Host". Chunk sizes are hexadecimal, so the chunk announced as A holds ten
// bytes. Where a row closes by the server's choice, the requests put behind that point must appear
// in neither list, which shows that nothing more was read.
const StreamCase kStreams[] = {
    {"OneGetKeptOpen", get("/a"), {200}, {"GET /a "}, false},
    {"PipelinedInOrder",
     get("/a") + get("/b") + get("/c"),
     {200, 200, 200},
     {"GET /a ", "GET /b ", "GET /c "},
     false},
    {"ABodyThatLooksLikeARequestIsABody",
     "POST /api HTTP/1.1\r\nHost: h\r\nContent-Length: 21\r\n\r\n" + get("/x").substr(0, 21) +
         get("/b"),
     {200, 200},
     {"POST /api GET /x HTTP/1.1\r\nHost", "GET /b "},
     false},
    {"ChunkedWithExtensionsAndTrailer",
     kChunkedHead + "3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: v\r\n\r\n" + get("/b"),
     {200, 200},
     {"POST /api abc0123456789", "GET /b "},
     false},
    {"EmptyLinesBeforeARequest", "\r\n\n" + get("/a"), {200}, {"GET /a "}, false},
    {"RefusalsThatKeepTheConnection",
     get("/gone") + get("/secret") + get("/secret", "Authorization: T\r\n"),
     {404, 401, 200},
     {"GET /secret "},
     false},
    {"ABodyWhereNoneIsTakenCloses",
     "GET /a HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc" + get("/b"),
     {400},
     {},
     true},
    {"AFaultAfterAGoodRequest",
     get("/a") + "GET /a HTTP/1.1\r\nHost: h\r\nX : y\r\n\r\n" + get("/b"),
     {200, 400},
     {"GET /a "},
     true},
    {"Http10WithKeepAlive",
     "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + get("/b"),
     {200, 200},
     {"GET /a ", "GET /b "},
     false},
    {"TheClientsEndAfterWholeRequests",
     get("/a") + get("/b"),
     {200, 200},
     {"GET /a ", "GET /b "},
     true,
     true},
    {"TheClientsEndInAHead", get("/a") + "GET /b HT", {200}, {"GET /a "}, true, true},
    // A head held back by its size does not hold up the requests behind it.
    {"PipelinedBehindAHeldHead",
     kSixThousand + kElevenThousand + kElevenThousand + kElevenThousand +
         getOfSize(11000, "Connection: close\r\n"),
     {200, 200, 200, 200, 200},
     {"GET /p ", "GET /p ", "GET /p ", "GET /p ", "GET /p "},
     true},
    // Blanks before a chunk's extension are allowed; after a bare size not.
    {"BlankBeforeAChunkExtension",
     kChunkedHead + "3 ;e=1\r\nabc\r\n0\t;e\r\n\r\n" + get("/b"),
     {200, 200},
     {"POST /api abc", "GET /b "},
     false},
    {"BlankAfterABareChunkSize",
     kChunkedHead + "3 \r\nabc\r\n0\r\n\r\n" + get("/b"),
     {400},
     {},
     true},
    {"BlankAfterALength",
     "POST /api HTTP/1.1\r\nHost: h\r\nContent-Length: 3 \r\n\r\nabc" + get("/b"),
     {200, 200},
     {"POST /api abc", "GET /b "},
     false},
    {"BlankAfterChunked",
     "POST /api HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked \r\n\r\n3\r\nabc\r\n0\r\n\r\n" +
         get("/b"),
     {200, 200},
     {"POST /api abc", "GET /b "},
     false},
    // 100 Continue only when a body is awaited.
    {"ExpectWithoutABody",
     get("/a", "Expect: 100-continue\r\n") + get("/b"),
     {200, 200},
     {"GET /a ", "GET /b "},
     false},
    {"ExpectWithAnEmptyBody",
     "POST /api HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n" +
         get("/b"),
     {200, 200},
     {"POST /api ", "GET /b "},
     false},
    // Nothing is read after a close.
    {"NothingAfterConnectionClose",
     get("/a", "Connection: close\r\n") + "BAD\r\n\r\n",
     {200},
     {"GET /a "},
     true},
    {"NothingAfterACloseBeforeABadVersion",
     get("/a", "Connection: close\r\n") + "GET / HTTP/9.9\r\n\r\n",
     {200},
     {"GET /a "},
     true},
    {"NothingAfterHttp10", "GET /a HTTP/1.0\r\n\r\n" + get("/b"), {200}, {"GET /a "}, true},
    {"ACarriageReturnAloneBeforeTheRequestLine", "\r" + get("/a"), {400}, {}, true},
    {"ACarriageReturnAloneBeforeAHead", "\rHEAD /a HTTP/1.1\r\nHost: h\r\n\r\n", {400}, {}, true},
};

class ConnectionStream : public testing::TestWithParam<StreamCase> {};

TEST_P(ConnectionStream, IsAnsweredInOrderWhateverItsSplit) {
  const StreamCase& c = GetParam();
  // Each split gets a fresh Driver, since a connection carries its state from one request to the
  // next.
  for (const bool byByte : {false, true}) {
    SCOPED_TRACE(byByte ? "a byte at a time" : "in one piece");
    Limits limits;
    Driver driver(limits);
    driver.feed(c.bytes, byByte);
    if (c.ended) driver.end();
    EXPECT_EQ(driver.statuses(), c.statuses);
    EXPECT_EQ(driver.calls, c.calls);
    EXPECT_EQ(driver.closed, c.closed);
    // A close the server chose follows its last answer, which says so; one
    // after the client's end does neither.
    const bool chosen = c.closed && !c.ended;
    EXPECT_EQ(driver.lingered, chosen);
    for (std::size_t i = 0; i < driver.sents.size(); ++i) {
      const Sent& sent = driver.sents[i];
      const bool last = i + 1 == driver.sents.size();
      // An equality, so it works both ways: the last answer before a chosen close must carry the
      // field, and the other answers must not.
      EXPECT_EQ(sent.head.find("Connection: close\r\n") != std::string::npos, chosen && last)
          << sent.head;
      EXPECT_NE(sent.head.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
      // Ties the announced length to the bytes recorded. It also catches the row with a stray
      // carriage return before HEAD: were that refusal sent as one to a HEAD, its body would be
      // missing and the length would not match.
      EXPECT_NE(sent.head.find("Content-Length: " + std::to_string(sent.body.size()) + "\r\n"),
                std::string::npos)
          << sent.head;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ConnectionStream, testing::ValuesIn(kStreams), CaseName());

TEST(ConnectionTest, SendsAHundredContinueOnlyWhileTheBodyIsAwaited) {
  Limits limits;
  Driver driver(limits);
  driver.feed("POST /api HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n",
              false);
  // Only the head has arrived, so the 100 must stand alone; the 200 follows once the three bytes
  // of body are in.
  ASSERT_EQ(driver.statuses(), std::vector<int>{100});
  EXPECT_EQ(driver.sents[0].head, "HTTP/1.1 100 Continue\r\n\r\n");
  driver.feed("abc", false);
  EXPECT_EQ(driver.statuses(), (std::vector<int>{100, 200}));
  // A refused one gets its refusal, not a 100.
  Driver refused(limits);
  refused.feed("PUT /api HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n",
               false);
  // The 405 is the only write, and the unread body forces the close: its bytes would otherwise be
  // taken for the next request.
  EXPECT_EQ(refused.statuses(), std::vector<int>{405});
  EXPECT_TRUE(refused.closed) << "its body was never read";
}

struct HeadCase {
  const char* name;
  std::string bytes;
  int status;
};

// Besides a served request and one the judge refuses, three are faulty in themselves, so the
// method has to be remembered even when the rest of the head cannot be accepted.
const HeadCase kHeads[] = {
    {"Served", "HEAD /a HTTP/1.1\r\nHost: h\r\n\r\n", 200},
    {"TwoHosts", "HEAD /a HTTP/1.1\r\nHost: h\r\nHost: i\r\n\r\n", 400},
    {"AControlByte", "HEAD /a HTTP/1.1\r\nHost: h\r\nX: a\x01z\r\n\r\n", 400},
    {"ATargetOf9000Bytes", "HEAD /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n", 414},
    {"NotFound", "HEAD /gone HTTP/1.1\r\nHost: h\r\n\r\n", 404},
};

class ConnectionHead : public testing::TestWithParam<HeadCase> {};

TEST_P(ConnectionHead, IsAnsweredWithoutContentRefusalsIncluded) {
  for (const bool byByte : {false, true}) {
    Limits limits;
    Driver driver(limits);
    driver.feed(GetParam().bytes, byByte);
    ASSERT_EQ(driver.statuses(), std::vector<int>{GetParam().status});
    EXPECT_EQ(driver.sents[0].body, "");
    // The field may be left out or give a GET's length, but not 0, which would describe a GET's
    // answer as empty.
    EXPECT_EQ(driver.sents[0].head.find("Content-Length: 0\r\n"), std::string::npos)
        << "the length of what a GET would get";
  }
}

INSTANTIATE_TEST_SUITE_P(Heads, ConnectionHead, testing::ValuesIn(kHeads), CaseName());

// The cuts, with limits of milliseconds.
Limits quickLimits() {
  // All four limits differ, so the moment of a cut tells which one was applied.
  Limits limits;
  limits.firstByte = milliseconds(30);
  limits.request = milliseconds(100);
  limits.overflowRequest = milliseconds(20);
  limits.answer = milliseconds(500);
  return limits;
}

struct CutCase {
  const char* name;
  std::string bytes;  // sent at once
  bool overflow;
  bool holdWrites;    // the client takes no answer
  // Exactly the limit itself: a connection may use up its whole time and is cut only once past it.
  milliseconds kept;  // still open this long after
  milliseconds cut;   // closed by this long after
};

// A silent connection has 30 ms, or 20 as an overflow one. Once bytes have come, the limit is 100
// ms, which also holds for the wait after an answer. An answer not taken has 500 ms. The clock
// stands still while feeding, so each limit counts from 0.
const CutCase kCuts[] = {
    {"NothingSent", "", false, false, milliseconds(30), milliseconds(31)},
    {"AHeadThatTrickles", "GET /a HT", false, false, milliseconds(100), milliseconds(101)},
    {"IdleAfterAnAnswer", get("/a"), false, false, milliseconds(100), milliseconds(101)},
    {"AnOverflowConnectionSilent", "", true, false, milliseconds(20), milliseconds(21)},
    {"AnAnswerNotTaken", get("/a"), false, true, milliseconds(500), milliseconds(501)},
};

class ConnectionCut : public testing::TestWithParam<CutCase> {};

TEST_P(ConnectionCut, ComesAtItsLimitAndNotBefore) {
  const CutCase& c = GetParam();
  const Limits limits = quickLimits();
  Driver driver(limits, c.overflow);
  // Set before the bytes go in, because feed runs the resulting write at once and would report it
  // as written.
  driver.holdWrites = c.holdWrites;
  driver.feed(c.bytes, false);
  driver.advance(c.kept);
  EXPECT_FALSE(driver.closed);
  // One millisecond in each row, the step from the limit to just past it.
  driver.advance(c.cut - c.kept);
  EXPECT_TRUE(driver.closed);
  EXPECT_FALSE(driver.lingered) << "a cut is no answer";
}

INSTANTIATE_TEST_SUITE_P(Cuts, ConnectionCut, testing::ValuesIn(kCuts), CaseName());

TEST(ConnectionTest, AnswersAnOverflowConnection503AndCloses) {
  Limits limits;
  Driver driver(limits, true);
  // The first request would be accepted by the judge on an ordinary connection, so the 503 comes
  // from the overflow alone. The second gets no answer, as the connection closes after the first.
  driver.feed(get("/secret", "Authorization: T\r\n") + get("/a"), true);
  EXPECT_EQ(driver.statuses(), std::vector<int>{503});
  EXPECT_TRUE(driver.calls.empty());
  EXPECT_NE(driver.sents[0].head.find("Retry-After: 1\r\n"), std::string::npos);
  EXPECT_TRUE(driver.closed);
}

TEST(ConnectionTest, StandsForItsPlaceByWhatItHasShown) {
  Limits limits;
  Driver silent(limits);
  EXPECT_EQ(silent.connection.Stand(), Standing::kShownLittle);
  Driver oneByte(limits);
  oneByte.feed("G", false);
  EXPECT_EQ(oneByte.connection.Stand(), Standing::kShownLittle);
  // A whole request line is enough to keep the place, though the head is unfinished; the single
  // byte above is not.
  Driver requestLine(limits);
  requestLine.feed("GET / HTTP/1.1\r\n", false);
  EXPECT_EQ(requestLine.connection.Stand(), Standing::kKept);
  Driver answered(limits);
  answered.feed(get("/a"), false);
  EXPECT_EQ(answered.connection.Stand(), Standing::kIdle);
  Driver writing(limits);
  // Keeps the answer under way; with the write taken at once, the connection would be idle like
  // the one before.
  writing.holdWrites = true;
  writing.feed(get("/a"), false);
  EXPECT_EQ(writing.connection.Stand(), Standing::kKept) << "being answered";
}

}  // namespace
