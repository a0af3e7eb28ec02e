// kelp-webd at the HTTP level: faults and their statuses, the limits on a
// request, slow and surplus clients, and the page's files with no way out of
// their folder.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/web/web_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct FaultCase {
  const char* name;
  std::string request;  // TOKEN stands for the server's token
  int status;
  std::string allow;  // the Allow header a 405 carries
};
void PrintTo(const FaultCase& row, std::ostream* out) {
  *out << row.name;
}

std::string repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += text;
  return out;
}

const std::string kCall = "/api?api=KELP.Test.Web&version=1&method=ok";

const FaultCase kFaultCases[] = {
    {"UnknownPath", MakeRequest("GET", "/nothing.html"), 404, ""},
    {"ApiWithSlash", MakeRequest("GET", "/api/?api=x", "TOKEN"), 404, ""},
    {"ApiInCapitals", MakeRequest("GET", "/API", "TOKEN"), 404, ""},
    {"DeleteOnApi", MakeRequest("DELETE", kCall, "TOKEN"), 405, "GET, HEAD, POST"},
    {"PutOnApi", MakeRequest("PUT", kCall, "TOKEN", "x"), 405, "GET, HEAD, POST"},
    {"OptionsOnApi", MakeRequest("OPTIONS", "/api"), 405, "GET, HEAD, POST"},
    {"PostOnAFile", MakeRequest("POST", "/index.html", "", "a=b"), 405, "GET, HEAD"},
    {"PatchOnAFile", MakeRequest("PATCH", "/index.html"), 405, "GET, HEAD"},
    {"PutOnAFile", MakeRequest("PUT", "/index.html", "", "x"), 405, "GET, HEAD"},
    {"DeleteOnAFile", MakeRequest("DELETE", "/index.html"), 405, "GET, HEAD"},
    {"RequestLineTooLong", MakeRequest("GET", kCall + "&pad=" + std::string(40000, 'a'), "TOKEN"),
     414, ""},
    {"HeaderTooLong", MakeRequest("GET", "/", "", "", "X-Pad: " + std::string(40000, 'a') + "\r\n"),
     431, ""},
    {"TooManyHeaders",
     MakeRequest("GET", "/", "", "", repeated("X-Pad: " + std::string(100, 'b') + "\r\n", 400)),
     431, ""},
    {"BodyTooLong",
     MakeRequest("POST", "/api", "TOKEN",
                 "api=KELP.Test.Web&version=1&method=ok&pad=" + std::string(9000, 'c'),
                 "Content-Type: application/x-www-form-urlencoded\r\n"),
     413, ""},
    {"ChunkedBodyTooLong",
     "POST /api HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer "
     "TOKEN\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: "
     "chunked\r\n\r\n" +
         repeated("1000\r\n" + std::string(4096, 'd') + "\r\n", 3) + "0\r\n\r\n",
     413, ""},
};

class WebdFaults : public WebdTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(WebdFaults, AnswerWithTheirStatusAndTheServerGoesOn) {
  const FaultCase& c = GetParam();
  std::string request = c.request;
  for (std::size_t mark = request.find("TOKEN"); mark != std::string::npos;
       mark = request.find("TOKEN", mark))
    request.replace(mark, 5, server_->token());
  const HttpResponse response = exchange(request);
  EXPECT_EQ(response.status, c.status) << response.error;
  ExpectSecurityHeaders(response);
  if (!c.allow.empty()) {
    EXPECT_EQ(response.header("allow"), c.allow);
  }
  expectStillServing();
}

INSTANTIATE_TEST_SUITE_P(Requests, WebdFaults, testing::ValuesIn(kFaultCases), CaseName());

// The list call with a pad parameter that makes its target `size` bytes.
std::string listTarget(std::size_t size) {
  const std::string call = "/api?api=KELP.Core.System.Process&version=1&method=list&pad=";
  return call + std::string(size > call.size() ? size - call.size() : 0, 'p');
}

// The ok call with `extra` more parameters, each "pN=".
std::string manyParameters(int extra, bool empty) {
  std::string target = "/api?api=KELP.Test.Web&version=1&method=ok";
  for (int i = 0; i < extra; ++i)
    target += empty ? "&" : "&p" + std::to_string(i) + "=";
  return target;
}

struct BoundCase {
  const char* name;
  std::string target;
  std::size_t pad;  // bytes of an X-Pad header value; 0: none
  int padLines;     // further header lines "X-N: n"
  int status;
  const char* bodyStart;  // what a 200's body starts with
};
void PrintTo(const BoundCase& row, std::ostream* out) {
  *out << row.name;
}

// The headers besides X-Pad: Host, Connection and Authorization with a
// 64-character token, counted as Limits does (name, value and 4 bytes).
constexpr std::size_t kBaseHeaderBytes = (4 + 9 + 4) + (10 + 5 + 4) + (13 + 71 + 4);
constexpr std::size_t kPadHeaderBytes = 5 + 4;
constexpr const char* kListStart = R"({"data":{"process":[{)";
constexpr const char* kOkBody = R"({"data":{"ok":true},"success":true})";

const BoundCase kBoundCases[] = {
    {"TargetBelowTheLimit", listTarget(8191), 0, 0, 200, kListStart},
    {"TargetAtTheLimit", listTarget(8192), 0, 0, 200, kListStart},
    {"TargetPastTheLimit", listTarget(8193), 0, 0, 414, ""},
    {"TargetOf32149Bytes", listTarget(32149), 0, 0, 414, ""},
    {"AllTheParametersAllowed", manyParameters(61, false), 0, 0, 200, kOkBody},
    {"OneParameterTooMany", manyParameters(62, false), 0, 0, 414, ""},
    {"FiveHundredEmptyParameters", "/api?" + std::string(500, '&'), 0, 0, 414, ""},
    {"FiveThousandEmptyParameters", "/api?" + std::string(5000, '&'), 0, 0, 414, ""},
    {"ParametersFillingTheTarget", manyParameters(4000, true), 0, 0, 414, ""},
    {"HeaderBlockAtTheLimit", manyParameters(0, false), 16384 - kBaseHeaderBytes - kPadHeaderBytes,
     0, 200, kOkBody},
    {"HeaderBlockPastTheLimit", manyParameters(0, false),
     16385 - kBaseHeaderBytes - kPadHeaderBytes, 0, 431, ""},
    {"AllTheHeaderLinesAllowed", manyParameters(0, false), 0, 97, 200, kOkBody},
    {"OneHeaderLineTooMany", manyParameters(0, false), 0, 98, 431, ""},
    {"HeaderLinesFillingTheMemory", manyParameters(0, false), 0, 6000, 431, ""},
};

class WebdBounds : public WebdTest, public testing::WithParamInterface<BoundCase> {};

TEST_P(WebdBounds, AnswerEveryRequestAtAndPastThemWithARealAnswer) {
  const BoundCase& c = GetParam();
  std::string headers;
  if (c.pad > 0) headers += "X-Pad: " + std::string(c.pad, 'h') + "\r\n";
  for (int i = 0; i < c.padLines; ++i)
    headers += "X-" + std::to_string(i) + ": n\r\n";
  ASSERT_EQ(server_->token().size(), 64U);
  const HttpResponse response =
      exchange(MakeRequest("GET", c.target, server_->token(), "", headers));
  ASSERT_EQ(response.status, c.status) << response.error;
  ExpectSecurityHeaders(response);
  if (c.status == 200) {
    EXPECT_EQ(response.body.compare(0, std::strlen(c.bodyStart), c.bodyStart), 0)
        << response.body.substr(0, 80);
  } else {
    EXPECT_EQ(response.header("connection"), "close");
  }
  // The list call was not made for a refused request.
  expectStillServing();
}

INSTANTIATE_TEST_SUITE_P(Requests, WebdBounds, testing::ValuesIn(kBoundCases), CaseName());

struct FramingCase {
  const char* name;
  std::string headers;  // the framing headers of a POST of kThrowBody, each ending in \r\n
};
void PrintTo(const FramingCase& row, std::ostream* out) {
  *out << row.name;
}

// A call whose handler logs "threw" if it ever runs.
const std::string kThrowBody = "api=KELP.Test.Web&version=1&method=throw";
const std::string kChunkedThrowBody = "28\r\n" + kThrowBody + "\r\n0\r\n\r\n";

const FramingCase kFramingCases[] = {
    {"TwoLengthsThatDiffer", "Content-Length: 40\r\nContent-Length: 0\r\n"},
    {"LengthAndChunked", "Content-Length: 40\r\nTransfer-Encoding: chunked\r\n"},
    {"ChunkedAndLength", "Transfer-Encoding: chunked\r\nContent-Length: 40\r\n"},
    {"GzipThenChunked", "Transfer-Encoding: gzip, chunked\r\n"},
    {"ChunkedThenGzip", "Transfer-Encoding: chunked, gzip\r\n"},
    {"Identity", "Transfer-Encoding: identity\r\n"},
    {"ChunkedTwice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
};

class WebdFraming : public WebdTest, public testing::WithParamInterface<FramingCase> {};

TEST_P(WebdFraming, AnswersAnAmbiguousBody400AndServesNothingAfterIt) {
  const bool chunked = GetParam().headers.find("chunked") != std::string::npos;
  // Kept alive, so that only the server's refusal can end the connection;
  // behind the body a second call, which a desynchronised server would take
  // for the next request.
  const std::string first =
      "POST /api HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + server_->token() +
      "\r\nContent-Type: application/x-www-form-urlencoded\r\n" + GetParam().headers + "\r\n" +
      (chunked ? kChunkedThrowBody : kThrowBody);
  const std::string second = MakeRequest("GET", "/api?" + kThrowBody, server_->token());
  const HttpResponse response = Exchange(server_->port(), first + second, seconds(15));
  EXPECT_EQ(response.status, 400) << response.error;
  EXPECT_EQ(response.header("connection"), "close");
  EXPECT_EQ(response.body.find("HTTP/1.1"), std::string::npos) << response.body;
  EXPECT_EQ(server_->errorOutput().find("threw"), std::string::npos) << server_->errorOutput();
  expectStillServing();
}

INSTANTIATE_TEST_SUITE_P(Headers, WebdFraming, testing::ValuesIn(kFramingCases), CaseName());

TEST_F(WebdTest, ServesTwoPipelinedCallsOfPlainFraming) {
  // The same bytes with one length: both calls answered on one connection,
  // so that the refusals above are the framing's doing.
  const std::string okBody = "api=KELP.Test.Web&version=1&method=ok";
  const std::string first = "POST /api HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                            server_->token() +
                            "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                            "Content-Length: " +
                            std::to_string(okBody.size()) + "\r\n\r\n" + okBody;
  const HttpResponse response = Exchange(
      server_->port(), first + MakeRequest("GET", "/api?" + okBody, server_->token()), seconds(15));
  EXPECT_EQ(response.status, 200) << response.error;
  EXPECT_NE(response.body.find("HTTP/1.1 200"), std::string::npos) << response.body;
}

using WebdConnections = WebdTest;

TEST_F(WebdConnections, StayOpenAfterAnswersThatNeedNoClose) {
  const struct {
    const char* name;
    std::string target;
    bool token;
    int status;
  } cases[] = {
      {"PageFile", "/index.html", false, 200},
      {"NoSuchFile", "/nothing.html", false, 404},
      {"NoToken", "/api?api=KELP.Test.Web&version=1&method=ok", false, 401},
      {"Call", "/api?api=KELP.Test.Web&version=1&method=ok", true, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept alive, then a second request on the same connection.
    const std::string first =
        "GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
        (c.token ? "Authorization: Bearer " + server_->token() + "\r\n" : "") + "\r\n";
    const HttpResponse response =
        Exchange(server_->port(), first + MakeRequest("GET", "/app.js"), seconds(15));
    EXPECT_EQ(response.status, c.status) << response.error;
    EXPECT_NE(response.header("connection"), "close");
    EXPECT_NE(response.body.find("HTTP/1.1 200"), std::string::npos) << response.body;
    EXPECT_NE(response.body.find("'use strict';"), std::string::npos) << response.body;
  }
}

using WebdFiles = WebdTest;

TEST_F(WebdFiles, ServesThePagesFilesWithoutATokenAndWithTheirTypes) {
  tree_.writeFile("share/kelp-webd/www/img/logo.svg", "<svg/>");
  tree_.writeFile("share/kelp-webd/www/lib/view.mjs", "export {};\n");
  const struct {
    const char* path;
    const char* type;
    const char* body;
  } files[] = {
      {"/", "text/html; charset=utf-8", "<!doctype html><title>kelp</title>\n"},
      {"/index.html", "text/html; charset=utf-8", "<!doctype html><title>kelp</title>\n"},
      {"/app.js", "text/javascript; charset=utf-8", "'use strict';\n"},
      {"/style.css", "text/css; charset=utf-8", "body { margin: 0 }\n"},
      {"/img/logo.svg", "image/svg+xml", "<svg/>"},
      {"/lib/view.mjs", "text/javascript; charset=utf-8", "export {};\n"},
      {"/?token=abc", "text/html; charset=utf-8", "<!doctype html><title>kelp</title>\n"},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.path);
    const HttpResponse response = exchange(MakeRequest("GET", file.path));
    EXPECT_EQ(response.status, 200) << response.error;
    EXPECT_EQ(response.header("content-type"), file.type);
    EXPECT_EQ(response.body, file.body);
    ExpectSecurityHeaders(response);
  }
  const HttpResponse head = exchange(MakeRequest("HEAD", "/app.js"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "14");
  EXPECT_EQ(head.body, "");
}

TEST_F(WebdFiles, RefusesEveryWayOutOfThePagesFolder) {
  // Beside the page's folder and above it: what must never be served.
  tree_.writeFile("secret.txt", "secret");
  tree_.writeFile("share/kelp-webd/secret.txt", "secret");
  tree_.writeFile("share/kelp-webd/www/.hidden", "hidden");
  tree_.writeFile("share/kelp-webd/www/sub/inner.txt", "inner");
  const std::string www = tree_.www();
  ASSERT_EQ(symlink("../../../secret.txt", (www + "/link.txt").c_str()), 0);
  ASSERT_EQ(symlink("../..", (www + "/up").c_str()), 0);
  ASSERT_EQ(symlink("/etc/passwd", (www + "/passwd").c_str()), 0);
  ASSERT_EQ(symlink("../index.html", (www + "/sub/back.html").c_str()), 0);
  ASSERT_EQ(mkfifo((www + "/pipe.html").c_str(), 0644), 0);

  const char* const paths[] = {
      "/../secret.txt",
      "/../../../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E/%2e%2e/%2e%2e/secret.txt",
      "/sub/../../secret.txt",
      "/sub/%2e%2e/%2e%2e/secret.txt",
      "/..%2fsecret.txt",
      "/sub%2finner.txt",
      "/%2fetc%2fpasswd",
      "//etc/passwd",
      "/etc/passwd",
      "/./index.html",
      "/link.txt",
      "/up/secret.txt",
      "/passwd",
      "/sub/back.html",
      "/.hidden",
      "/pipe.html",
      "/sub",
      "/index.html%00.txt",
      "/%zz",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    const HttpResponse response = exchange(MakeRequest("GET", path));
    EXPECT_EQ(response.status, 404) << response.error;
    EXPECT_EQ(response.body.find("secret"), std::string::npos);
    EXPECT_EQ(response.body.find("root:"), std::string::npos);
  }
  // What lies inside is served, through a plain path.
  EXPECT_EQ(exchange(MakeRequest("GET", "/sub/inner.txt")).body, "inner");
}

TEST_F(WebdFiles, SendsAFileShortenedWhileSentWithoutSpinning) {
  const std::size_t size = std::size_t{256} * 1024;
  tree_.writeFile("share/kelp-webd/www/big.txt", std::string(size, 'x'));
  const int fd = ConnectLoopback(server_->port());
  ASSERT_GE(fd, 0);
  // A small receive window keeps the server's send buffer small too, so
  // that it is left with most of the file to send when the file is cut.
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string request = MakeRequest("GET", "/big.txt");
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  char buffer[4096];
  const ssize_t first = recv(fd, buffer, sizeof buffer, 0);
  ASSERT_GT(first, 0);
  ASSERT_EQ(truncate((tree_.www() + "/big.txt").c_str(), 1024), 0);
  const double before = CpuSeconds(server_->pid());
  std::this_thread::sleep_for(seconds(2));
  const double spent = CpuSeconds(server_->pid()) - before;
  // An idle server spends next to nothing in 2 s; one thread spinning, 2 s.
  EXPECT_LT(spent, 0.2);
  // The connection ends once the answer is taken: the file as it was read.
  const int large = 1024 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &large, sizeof large);
  std::size_t received = static_cast<std::size_t>(first);
  bool closed = false;
  const Clock::time_point deadline = Clock::now() + seconds(20);
  while (!closed && Clock::now() < deadline) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) continue;
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    closed = got <= 0;
    if (got > 0) received += static_cast<std::size_t>(got);
  }
  close(fd);
  EXPECT_TRUE(closed);
  EXPECT_GT(received, size);
  expectStillServing();
}

TEST_F(WebdFiles, RefusesAFileOverTheSizeLimitWithAnAnswer) {
  tree_.writeFile("share/kelp-webd/www/huge.txt",
                  std::string(std::size_t{4} * 1024 * 1024 + 1, 'x'));
  tree_.writeFile("share/kelp-webd/www/limit.txt", std::string(std::size_t{4} * 1024 * 1024, 'y'));
  EXPECT_EQ(exchange(MakeRequest("GET", "/huge.txt")).status, 500);
  const HttpResponse limit = exchange(MakeRequest("GET", "/limit.txt"));
  EXPECT_EQ(limit.status, 200) << limit.error;
  EXPECT_EQ(limit.body.size(), std::size_t{4} * 1024 * 1024);
  expectStillServing();
}

// Reads from `fd` until the server closes it or `limit` passes; returns when
// that happened, measured from `start`.
Clock::duration closedAfter(int fd, Clock::time_point start, Clock::duration limit, bool trickle) {
  std::string data;
  while (Clock::now() - start < limit) {
    if (trickle) send(fd, "G", 1, MSG_NOSIGNAL);
    char byte = 0;
    timeval wait{0, 100L * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const ssize_t got = recv(fd, &byte, 1, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      return Clock::now() - start;
  }
  return limit;
}

TEST_F(WebdConnections, ClosesIdleAndTricklingConnectionsInBoundedTime) {
  // A request must arrive in full within 10 s; a connection that has sent
  // nothing is closed after 3 s. Both are held to that here, with room for
  // a busy machine.
  const Clock::duration limit = seconds(20);
  const int idle = ConnectLoopback(server_->port());
  const int trickling = ConnectLoopback(server_->port());
  ASSERT_GE(idle, 0);
  ASSERT_GE(trickling, 0);
  const Clock::time_point start = Clock::now();
  Clock::duration idleClosed{};
  std::thread idleWatch([&] { idleClosed = closedAfter(idle, start, limit, false); });
  const Clock::duration tricklingClosed = closedAfter(trickling, start, limit, true);
  idleWatch.join();
  close(idle);
  close(trickling);
  const double idleSeconds = std::chrono::duration<double>(idleClosed).count();
  const double tricklingSeconds = std::chrono::duration<double>(tricklingClosed).count();
  EXPECT_GE(idleSeconds, 2.5);
  EXPECT_LT(idleSeconds, 7.0);
  EXPECT_GE(tricklingSeconds, 9.0);
  EXPECT_LT(tricklingSeconds, 14.0);
  expectStillServing();
}

// Open descriptors of process `pid`.
int descriptorCount(pid_t pid) {
  DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (folder == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(folder))
    count += entry->d_name[0] != '.' ? 1 : 0;
  closedir(folder);
  return count;
}

TEST_F(WebdConnections, CutsAnAnswerNotTakenAfterSixtySeconds) {
  const int idleDescriptors = descriptorCount(server_->pid());
  const int fd = ConnectLoopback(server_->port());
  ASSERT_GE(fd, 0);
  // 30 MB of answer, far more than the sockets' buffers hold; never read.
  const std::string request =
      ApiGet("api=KELP.Test.Web&version=1&method=huge&count=50000", server_->token());
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  const Clock::time_point start = Clock::now();
  // The connection's socket is closed with the connection.
  while (descriptorCount(server_->pid()) <= idleDescriptors && Clock::now() - start < seconds(5))
    std::this_thread::sleep_for(milliseconds(50));
  while (descriptorCount(server_->pid()) > idleDescriptors && Clock::now() - start < seconds(75))
    std::this_thread::sleep_for(milliseconds(100));
  const double cut = std::chrono::duration<double>(Clock::now() - start).count();
  close(fd);
  // 60 s from the answer's start, plus the watchdog's tick and the call.
  EXPECT_GE(cut, 59.5);
  EXPECT_LT(cut, 63.0);
  expectStillServing();
}

TEST_F(WebdConnections, AnswersACallerBeyondTheConnectionLimitWith503) {
  // 256 connections are served at once; these hold every one of them, each
  // with a request begun, so that none is idle and closed to make room.
  std::vector<int> holders;
  for (int i = 0; i < 256; ++i) {
    const int fd = ConnectLoopback(server_->port());
    ASSERT_GE(fd, 0) << "connection " << i;
    ASSERT_EQ(send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL), 16);
    holders.push_back(fd);
  }
  // The server counts a connection once it has accepted it, and sees it
  // busy once it has read its bytes: until then it is idle, and would be
  // closed to make room. A holder is cut only after 10 s of its request.
  std::this_thread::sleep_for(seconds(2));
  const HttpResponse refused = exchange(MakeRequest("GET", "/"));
  EXPECT_EQ(refused.status, 503) << refused.error;
  EXPECT_EQ(refused.header("retry-after"), "1");
  const HttpResponse refusedCall =
      exchange(ApiGet("api=KELP.Test.Web&version=1&method=throw", server_->token()));
  EXPECT_EQ(refusedCall.status, 503) << refusedCall.error;
  EXPECT_EQ(server_->errorOutput().find("threw"), std::string::npos);
  for (const int fd : holders)
    close(fd);
  std::this_thread::sleep_for(milliseconds(300));
  expectStillServing();
}

}  // namespace
