// kelp-webd's command line, its token and its first line, and an orderly stop
// with calls in flight.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/run_command.h"
#include "tests/web/web_fixture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// True only for a process that ended by itself with `code`. Death by a signal fails WIFEXITED, so
// a crash never passes for a refusal, and -1 is turned away before the macros take it apart.
bool exitedWith(int status, int code) {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Runs two servers side by side from one tree, so that whatever differs between them belongs to
// the process and not to its files.
TEST(WebdStart, PrintsTheAddressWithAFreshTokenAsItsFirstLine) {
  WebTree tree;
  Webd first(tree, {KELP_WEB_TEST_MODULE_PATH});
  Webd second(tree, {KELP_WEB_TEST_MODULE_PATH});
  ASSERT_TRUE(first.ready()) << first.error();
  ASSERT_TRUE(second.ready()) << second.error();
  // 256 bits from the kernel, in hex.
  const std::regex line(R"(^http://127\.0\.0\.1:[1-9][0-9]*/\?token=[0-9a-f]{64}$)");
  // The port's pattern starts at 1, so a line that repeated a requested port 0 instead of the port
  // in use would fail here.
  EXPECT_TRUE(std::regex_match(first.firstLine(), line)) << first.firstLine();
  EXPECT_NE(first.token(), second.token());
  // Both servers are still listening, so the two ports must differ; one server stopped before the
  // other started could have handed its port on.
  EXPECT_NE(first.port(), second.port());
  // The token is shown to work on its own server first. Without that, the 401 below could just as
  // well mean a token that is good nowhere.
  const HttpResponse call =
      Exchange(first.port(), ApiGet("api=KELP.Test.Web&version=1&method=ok", first.token()));
  EXPECT_EQ(call.status, 200) << call.error;
  // One server's token opens no other.
  const HttpResponse crossed =
      Exchange(second.port(), ApiGet("api=KELP.Test.Web&version=1&method=ok", first.token()));
  EXPECT_EQ(crossed.status, 401) << crossed.error;
  EXPECT_EQ(first.errorOutput().find(first.token()), std::string::npos);
}

// A row gives the file's content and mode, and `token` decides which half of the test runs: a
// value must be accepted and then work, an empty one must stop the server from starting.
struct TokenFileCase {
  const char* name;
  std::string content;
  std::string token;  // empty: refused
  mode_t mode = 0600;
  // Looked for in the log only when the row is refused. The default suits faults in the content;
  // rows about the mode bring their own text.
  const char* complaint = "kelp-webd: the token in [";
};
void PrintTo(const TokenFileCase& row, std::ostream* out) {
  *out << row.name;
}

// One line ending, LF or CRLF, is not part of the token, while a line break between two tokens
// spoils the file. Hex has 32 characters and is taken; Short has 31 and is not. Blank and Quote
// have 33, so their length cannot be what refuses them. The rows with an open mode hold a good
// token, which leaves the mode as the only reason.
const TokenFileCase kTokenFileCases[] = {
    {"Hex", "0123456789abcdef0123456789ABCDEF", "0123456789abcdef0123456789ABCDEF"},
    {"Base64UrlWithNewline", "Zm9vYmFyYmF6cXV4LV9mb29iYXJiYXpxdXgtXw\n",
     "Zm9vYmFyYmF6cXV4LV9mb29iYXJiYXpxdXgtXw"},
    {"CrLf", "0123456789abcdef0123456789abcdef\r\n", "0123456789abcdef0123456789abcdef"},
    {"Empty", "", ""},
    {"OnlyNewline", "\n", ""},
    {"Short", "0123456789abcdef0123456789abcde", ""},
    {"Blank", "0123456789abcdef 0123456789abcdef", ""},
    {"Quote", "0123456789abcdef\"0123456789abcdef", ""},
    {"TwoLines", "0123456789abcdef0123456789abcdef\n0123456789abcdef0123456789abcdef\n", ""},
    {"TooLong", std::string(257, 'a'), ""},
    {"OwnerReadOnly", "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef", 0400},
    {"ReadableByOthers", "0123456789abcdef0123456789abcdef", "", 0644,
     "is open to others (mode 0644)"},
    {"ReadableByGroup", "0123456789abcdef0123456789abcdef", "", 0640,
     "is open to others (mode 0640)"},
    {"WritableByOthers", "0123456789abcdef0123456789abcdef", "", 0602,
     "is open to others (mode 0602)"},
};

class WebdTokenFile : public testing::TestWithParam<TokenFileCase> {};

TEST_P(WebdTokenFile, IsTakenOnlyWhenItHoldsAUsableToken) {
  const TokenFileCase& c = GetParam();
  WebTree tree;
  tree.writeFile("token", c.content);
  // Set outright, so that the umask has no say in the mode, and before the server starts, because
  // it judges the file then.
  ASSERT_EQ(chmod((tree.root() + "/token").c_str(), c.mode), 0);
  Webd server(tree, {"--token-file", tree.root() + "/token", KELP_WEB_TEST_MODULE_PATH});
  // A refusal has to end the process with code 1 and name its reason; merely not becoming ready
  // would also fit a server that hangs.
  if (c.token.empty()) {
    EXPECT_FALSE(server.ready()) << server.firstLine();
    EXPECT_TRUE(exitedWith(server.wait(seconds(10)), 1));
    EXPECT_NE(server.errorOutput().find(c.complaint), std::string::npos) << server.errorOutput();
    return;
  }
  ASSERT_TRUE(server.ready()) << server.error();
  EXPECT_EQ(server.token(), c.token);
  const HttpResponse call =
      Exchange(server.port(), ApiGet("api=KELP.Test.Web&version=1&method=ok", c.token));
  EXPECT_EQ(call.status, 200) << call.error;
}

INSTANTIATE_TEST_SUITE_P(Files, WebdTokenFile, testing::ValuesIn(kTokenFileCases), CaseName());

// These rows are not a parameterised suite like the token files: they need the busy server's port
// and the tree's paths, which exist only once the test is running.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
  const char* complaint;
};

// The exit code tells the kind of fault: 2 for a command line that is malformed or incomplete, 1
// for a well-formed address or token file that cannot be used, 3 for a module that cannot be
// loaded.
TEST(WebdStart, RefusesABadCommandLineWithAMessageAndItsOwnExitCode) {
  WebTree tree;
  // Must live until the end of the test: PortInUse collides with its port, and the last check asks
  // whether it still answers there.
  Webd busy(tree, {KELP_WEB_TEST_MODULE_PATH});
  ASSERT_TRUE(busy.ready()) << busy.error();
  const std::string busyAddress = "127.0.0.1:" + std::to_string(busy.port());
  ASSERT_EQ(mkfifo((tree.root() + "/fifo.so").c_str(), 0600), 0);
  // Apart from the fault it names, a row is kept sound. Port 0 lets the system pick a free port,
  // so no row fails over a taken one by chance, and 65536 is one more than the largest port,
  // 65535.
  const CommandLineCase cases[] = {
      {"NoModule", {"--listen", "127.0.0.1:0"}, 2, "no MODULE.so given"},
      {"UnknownOption", {"--port", "1", KELP_WEB_TEST_MODULE_PATH}, 2, "[--port]"},
      {"ListenWithoutPort", {"--listen", "127.0.0.1", KELP_WEB_TEST_MODULE_PATH}, 2, "ADDR:PORT"},
      {"ListenPortTooLarge",
       {"--listen", "127.0.0.1:65536", KELP_WEB_TEST_MODULE_PATH},
       2,
       "ADDR:PORT"},
      {"ListenNotAnAddress",
       {"--listen", "nowhere.invalid:0", KELP_WEB_TEST_MODULE_PATH},
       1,
       "not an IP address"},
      {"PortInUse", {"--listen", busyAddress, KELP_WEB_TEST_MODULE_PATH}, 1, "cannot listen on"},
      {"MissingModule",
       {"--listen", "127.0.0.1:0", tree.root() + "/none.so"},
       3,
       "cannot load module"},
      // Opening it would wait for a writer for good.
      {"ModuleThatIsAFifo",
       {"--listen", "127.0.0.1:0", tree.root() + "/fifo.so"},
       3,
       "not a regular file"},
      {"ModuleThatIsAFolder", {"--listen", "127.0.0.1:0", tree.root()}, 3, "not a regular file"},
      {"MissingTokenFile",
       {"--listen", "127.0.0.1:0", "--token-file", tree.root() + "/none", KELP_MODULE_PATH},
       1,
       "cannot open the token file"},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Webd server(tree, c.arguments, /*listen=*/false);
    EXPECT_FALSE(server.ready());
    EXPECT_TRUE(exitedWith(server.wait(seconds(10)), c.exitCode));
    EXPECT_NE(server.errorOutput().find(c.complaint), std::string::npos) << server.errorOutput();
  }
  // The first server kept its port.
  EXPECT_EQ(Exchange(busy.port(), MakeRequest("GET", "/")).status, 404);
}

TEST(WebdStart, AnswersHelpAndVersionOnStandardOutput) {
  const struct {
    const char* program;
    const char* option;
    std::string out;  // what standard output starts with
  } cases[] = {
      {KELP_WEBD_PATH, "--help", "usage: kelp-webd "},
      {KELP_WEBD_PATH, "--version", std::string("kelp-webd ") + KELP_PROJECT_VERSION + "\n"},
      {KELP_HOST_PATH, "--help", "usage: kelp-host "},
      {KELP_HOST_PATH, "--version", std::string("kelp-host ") + KELP_PROJECT_VERSION + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.option);
    const CommandResult run = runCommand({c.program, c.option});
    EXPECT_EQ(run.status, 0) << run.err;
    // Compares only as many characters as the row has, so the usage text can change after its
    // first words. Output shorter than that counts as different.
    EXPECT_EQ(run.out.compare(0, c.out.size(), c.out), 0) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// Both folders hold an index.html with different text, so the body alone tells which folder was
// served.
TEST(WebdStart, ServesThePageFolderNamedByWww) {
  WebTree tree(WebTree::Binary::kCopied);
  tree.writeFile("share/kelp-webd/www/index.html", "installed");
  tree.writeFile("elsewhere/index.html", "elsewhere");
  tree.writeFile("elsewhere/lib/view.mjs", "export {};\n");
  Webd server(tree, {"--www", tree.root() + "/elsewhere", KELP_WEB_TEST_MODULE_PATH});
  ASSERT_TRUE(server.ready()) << server.error();
  EXPECT_EQ(Exchange(server.port(), MakeRequest("GET", "/")).body, "elsewhere");
  EXPECT_EQ(Exchange(server.port(), MakeRequest("GET", "/lib/view.mjs")).body, "export {};\n");
  // The same tree without --www falls back to share/kelp-webd/www, which shows that the option,
  // not the tree, made the difference above.
  Webd installed(tree, {KELP_WEB_TEST_MODULE_PATH});
  ASSERT_TRUE(installed.ready()) << installed.error();
  EXPECT_EQ(Exchange(installed.port(), MakeRequest("GET", "/")).body, "installed");
}

TEST_F(WebdTest, IgnoresAHangup) {
  // SIGHUP ends a process that does not handle it. A result of 0 says only that the signal was
  // sent, hence the pause before asking whether the server still serves.
  ASSERT_EQ(kill(server_->pid(), SIGHUP), 0);
  std::this_thread::sleep_for(milliseconds(200));
  expectStillServing();
}

// Waits, up to 10 s, for `text` to appear in the server's log.
bool logShows(const Webd& server, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  // Searches the whole log from its start each time, so a text logged earlier matches at once. To
  // wait for a new event, pass a text that has not appeared yet.
  while (server.errorOutput().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

TEST(WebdReload, TakesTheTokenFileAgainOnAHangupAndKeepsTheOldWhenItCannot) {
  WebTree tree;
  const std::string file = tree.root() + "/token";
  // The tokens share no letter, so neither can be found inside the other when the log is searched
  // for them at the end.
  const std::string oldToken(40, 'a');
  const std::string newToken(48, 'b');
  tree.writeFile("token", oldToken + "\n");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  Webd server(tree, {"--token-file", file, KELP_WEB_TEST_MODULE_PATH});
  ASSERT_TRUE(server.ready()) << server.error();
  const auto ok = [&](const std::string& token) {
    return Exchange(server.port(), ApiGet("api=KELP.Test.Web&version=1&method=ok", token)).status;
  };
  ASSERT_EQ(ok(oldToken), 200);
  // A call admitted with the old token finishes with it.
  HttpResponse inFlight;
  // `inFlight` belongs to this thread until the join below; reading it sooner would be a data
  // race.
  std::thread caller([&] {
    inFlight =
        Exchange(server.port(), ApiGet("api=KELP.Test.Web&version=1&method=sleep", oldToken));
  });
  // Long enough for the call to be admitted, short enough that it is still asleep when the token
  // changes.
  std::this_thread::sleep_for(milliseconds(300));
  tree.writeFile("token", newToken + "\n");
  ASSERT_EQ(kill(server.pid(), SIGHUP), 0);
  // The signal is handled in the server's own time. Without waiting for this line, the next two
  // calls could still meet the old token.
  ASSERT_TRUE(logShows(server, "read the token file")) << server.errorOutput();
  EXPECT_EQ(ok(newToken), 200);
  EXPECT_EQ(ok(oldToken), 401);
  caller.join();
  EXPECT_EQ(inFlight.status, 200) << inFlight.error;

  // A file others may read is refused: the token in use stays.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  // The file still holds the token in use, so only its mode can be the reason for the refusal.
  ASSERT_EQ(kill(server.pid(), SIGHUP), 0);
  ASSERT_TRUE(logShows(server, "the old token stays")) << server.errorOutput();
  EXPECT_NE(server.errorOutput().find("is open to others"), std::string::npos);
  EXPECT_EQ(ok(newToken), 200);
  EXPECT_EQ(server.errorOutput().find(newToken), std::string::npos) << "the log never has it";
  EXPECT_EQ(server.errorOutput().find(oldToken), std::string::npos);
}

struct StopCase {
  const char* name;
  int signal;
};
void PrintTo(const StopCase& row, std::ostream* out) {
  *out << row.name;
}

class WebdStop : public WebdTest, public testing::WithParamInterface<StopCase> {};

TEST_P(WebdStop, AnswersTheCallsInFlightThenExitsZero) {
  // An idle kept-alive connection must not hold the stop up.
  const int idle = ConnectLoopback(server_->port());
  ASSERT_GE(idle, 0);
  // The test module's call sleeps a second and spends no CPU: a list call
  // walks the machine's tasks, which on a busy machine with thousands of them
  // may outlast the grace itself.
  constexpr std::size_t kCalls = 8;
  const std::string sleep = ApiGet("api=KELP.Test.Web&version=1&method=sleep", server_->token());
  // Sized before the threads start: each one writes its own element and the vector never moves, so
  // no lock is needed.
  std::vector<HttpResponse> answers(kCalls);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < kCalls; ++i) {
    // `i` is captured by value, since the loop goes on changing it while the threads run.
    callers.emplace_back([&, i] { answers[i] = exchange(sleep); });
  }
  // Well inside the calls' second.
  std::this_thread::sleep_for(milliseconds(300));
  const auto stopStart = std::chrono::steady_clock::now();
  const int status = server_->stop(GetParam().signal);
  const auto stopTook = std::chrono::steady_clock::now() - stopStart;
  // The answers may be read only after this, when no thread writes to them any more.
  for (std::thread& caller : callers)
    caller.join();
  // Closed only now, so that the connection was open for the whole of the stop.
  close(idle);
  EXPECT_TRUE(exitedWith(status, 0)) << status;
  // The calls' own second bounds it: the stop waits for them, not for its
  // whole grace.
  EXPECT_LT(std::chrono::duration<double>(stopTook).count(), 6.0);
  for (const HttpResponse& answer : answers) {
    EXPECT_EQ(answer.status, 200) << answer.error;
    EXPECT_EQ(answer.body, "{\"data\":{\"slept\":true},\"success\":true}");
  }
  // Nothing listens any more.
  EXPECT_LT(ConnectLoopback(server_->port()), 0);
  EXPECT_NE(server_->errorOutput().find("stopping on signal"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, WebdStop,
                         testing::Values(StopCase{"Term", SIGTERM}, StopCase{"Interrupt", SIGINT}),
                         CaseName());

}  // namespace
