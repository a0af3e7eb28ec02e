// kelp-host and kelp-webd make a call alike: the same version rule, the
// same envelope for a handler that throws, the same bytes for a name.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/json.h"
#include "tests/support/run_command.h"
#include "tests/web/web_fixture.h"

namespace {

// Every byte but letters and digits as %XX, so that '+' and blanks reach
// the server as themselves.
std::string percentEncoded(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // The cast keeps a byte above 0x7f from turning negative: as a signed char, 0xff would be
    // widened to ffffffff for %X and no longer fit the two digits.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
        (byte >= 'A' && byte <= 'Z')) {
      out += c;
    } else {
      // One percent sign, two hex digits and the closing NUL fill the four bytes exactly. A '+'
      // becomes %2B and a blank %20; left bare, '+' could be read as a blank in a query.
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      out += escape;
    }
  }
  return out;
}

// The version goes in as an argument of its own, with no encoding, so the host gets the same
// characters that the server gets after decoding the query.
CommandResult runHost(const std::string& version, const std::string& method) {
  return runCommand({KELP_HOST_PATH, KELP_WEB_TEST_MODULE_PATH, kTestApi, version, method});
}

// What a host makes of a version string.
enum class Version {
  kServed,        // taken, and version 1 is served
  kNotSupported,  // taken, but no row has it: 104
  kRefused,       // not a version: kelp-host's usage error, the server's 105
};

// The text is given to both hosts as it stands; the name serves to trace a failure, since several
// texts are blank or hard to see.
struct VersionCase {
  const char* name;
  std::string text;
  Version expected;
};

// The numeric rows sit on both sides of the signed 32-bit limits: 2147483647 is still a version,
// 2147483648 is not. 4294967297 is 2^32 + 1, which a parser that cut it to 32 bits would take for
// version 1 and serve.
const VersionCase kVersionCases[] = {
    {"One", "1", Version::kServed},
    {"LeadingZero", "01", Version::kServed},
    {"Zero", "0", Version::kNotSupported},
    {"Negative", "-1", Version::kNotSupported},
    {"Largest", "2147483647", Version::kNotSupported},
    {"Smallest", "-2147483648", Version::kNotSupported},
    {"PastLargest", "2147483648", Version::kRefused},
    {"PastSmallest", "-2147483649", Version::kRefused},
    {"Wraps", "4294967297", Version::kRefused},
    {"Plus", "+1", Version::kRefused},
    {"BlankBefore", " 1", Version::kRefused},
    {"BlankAndPlus", " +1", Version::kRefused},
    {"BlankAfter", "1 ", Version::kRefused},
    {"Empty", "", Version::kRefused},
    {"OnlyMinus", "-", Version::kRefused},
    {"Hex", "0x1", Version::kRefused},
    {"Fraction", "1.0", Version::kRefused},
    {"Exponent", "1e0", Version::kRefused},
    {"Newline", "1\n", Version::kRefused},
};

using HostsAgree = WebdTest;

TEST_F(HostsAgree, AcceptAndRefuseTheSameVersionStrings) {
  for (const VersionCase& c : kVersionCases) {
    SCOPED_TRACE(c.name);
    const CommandResult host = runHost(c.text, "ok");
    const HttpResponse web = exchange(ApiGet(
        "api=KELP.Test.Web&version=" + percentEncoded(c.text) + "&method=ok", server_->token()));
    // Refusals also come with HTTP status 200 and differ in the body alone, so this asserts that
    // an answer came before the body is judged.
    ASSERT_EQ(web.status, 200) << web.error;
    switch (c.expected) {
      case Version::kServed:
        EXPECT_EQ(host.status, 0) << host.err;
        EXPECT_EQ(web.body, "{\"data\":{\"ok\":true},\"success\":true}");
        break;
      case Version::kNotSupported:
        EXPECT_EQ(host.status, 1) << host.err;
        // The host's output is compared as parsed JSON because it is indented; the server's is
        // compact and is compared byte for byte.
        EXPECT_EQ(parseJson(host.out), parseJson(ErrorEnvelope(104))) << host.out;
        EXPECT_EQ(web.body, ErrorEnvelope(104));
        break;
      case Version::kRefused:
        // A refused version ends in exit status 2 and a message on stderr, so there is no envelope
        // to compare with the server's 105.
        EXPECT_EQ(host.status, 2) << host.err;
        EXPECT_NE(host.err.find("is not an integer"), std::string::npos) << host.err;
        EXPECT_EQ(web.body, ErrorEnvelope(105));
        break;
    }
  }
}

// Both hosts must turn an exception into error 100 and log what was thrown. The rows cover a
// standard exception, an out-of-memory one, a string and an int, which has no text to log.
TEST_F(HostsAgree, AnswerAHandlerThatThrowsAnythingWith100) {
  const struct {
    const char* method;
    const char* logged;  // what both hosts log of it
  } cases[] = {
      {"throw-bad-alloc", "method [throw-bad-alloc] ran out of memory"},
      {"throw-string", "method [throw-string] threw a string: a string from the test module"},
      {"throw-int", "method [throw-int] threw a non-standard exception"},
      {"throw", "method [throw] threw: boom from the test module"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const CommandResult host = runHost("1", c.method);
    EXPECT_EQ(host.status, 7) << host.err;
    EXPECT_EQ(parseJson(host.out), parseJson(ErrorEnvelope(100))) << host.out;
    // The prefix ends in a blank, so it and the row's text form one continuous piece of the log
    // line.
    EXPECT_NE(host.err.find(std::string("kelp-host: the handler of [KELP.Test.Web] version 1 ") +
                            c.logged),
              std::string::npos)
        << host.err;
    const HttpResponse web = exchange(
        ApiGet(std::string("api=KELP.Test.Web&version=1&method=") + c.method, server_->token()));
    EXPECT_EQ(web.status, 200) << web.error;
    EXPECT_EQ(web.body, ErrorEnvelope(100));
  }
  // Read once after the calls, so one copy of the log is searched for all the rows. The text is
  // matched without the host's prefix, which names kelp-host.
  const std::string log = server_->errorOutput();
  for (const auto& c : cases) {
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
  expectStillServing();
}

TEST_F(HostsAgree, WriteANameOfInvalidBytesAsTheSameText) {
  const CommandResult host = runHost("1", "names");
  ASSERT_EQ(host.status, 0) << host.err;
  const Json::Value printed = parseJson(host.out);
  // c3 41: a lead byte whose continuation is missing, then "A".
  EXPECT_EQ(printed["data"]["names"][0].asString(),
            "\xEF\xBF\xBD"
            "A");
  // Indented for a terminal, one member a line.
  const std::string start = "{\n  \"data\": {\n    \"names\": [\n      \"";
  EXPECT_EQ(host.out.compare(0, start.size(), start), 0) << host.out;
  const HttpResponse web =
      exchange(ApiGet("api=KELP.Test.Web&version=1&method=names", server_->token()));
  ASSERT_EQ(web.status, 200) << web.error;
  // Comparing parsed values sets the indentation aside, so the server must have replaced the bad
  // byte just as the host did.
  EXPECT_EQ(printed, parseJson(web.body));
}

}  // namespace
