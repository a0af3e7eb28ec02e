// kelp-host asked for what it cannot serve: an unknown API, version or
// method gets the error envelope; a module that cannot be loaded, or a
// command line that makes no call, gets a message and an exit code of its
// own.
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <string>
#include <vector>

#include "tests/support/json.h"
#include "tests/support/run_command.h"

namespace {

constexpr const char* kApi = "KELP.Core.System.Process";

// Takes the arguments by value, so putting the host's path in front leaves the caller's table row
// as it was.
CommandResult runHost(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), KELP_HOST_PATH);
  return runCommand(arguments);
}

struct RouteCase {
  const char* name;
  const char* api;
  const char* version;
  const char* method;
  // Expected as error.code in the envelope on stdout; the complaint is looked for on stderr.
  int code;
  const char* complaint;
};

// Each row departs from the servable call (kApi, "1", "list") in one field only, so its code can
// be put down to that field: 102 for the API, 104 for the version, 103 for the method.
const RouteCase kRouteCases[] = {
    {"UnknownApi", "KELP.Core.System.Nothing", "1", "list", 102, "no such api"},
    {"ApiNameIsCaseSensitive", "kelp.core.system.process", "1", "list", 102, "no such api"},
    {"UnknownVersion", kApi, "2", "list", 104, "version not supported"},
    {"VersionZero", kApi, "0", "list", 104, "version not supported"},
    {"UnknownMethod", kApi, "1", "get", 103, "no such method"},
    {"MethodNameIsCaseSensitive", kApi, "1", "LIST", 103, "no such method"},
};

TEST(HostRoutes, AnswerAnUnservedCallWithTheErrorEnvelope) {
  for (const RouteCase& c : kRouteCases) {
    SCOPED_TRACE(c.name);
    const CommandResult run = runHost({KELP_MODULE_PATH, c.api, c.version, c.method});
    // Any nonzero status will do here; the envelope's code tells the cases apart.
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.complaint), std::string::npos) << run.err;
    // The whole envelope is compared, so an extra member, such as "data" beside "error", fails the
    // row too.
    Json::Value expected;
    expected["success"] = false;
    expected["error"]["code"] = c.code;
    EXPECT_EQ(parseJson(run.out), expected) << run.out;
  }
}

struct FailureCase {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
  std::vector<std::string> complaints;  // each must appear on stderr
};

TEST(HostRoutes, RefuseWhatCannotBeCalledWithAMessageAndItsOwnExitCode) {
  // Derived from the real module's path, so that only the suffix makes the load fail; the message
  // must repeat this path.
  const std::string missing = std::string(KELP_MODULE_PATH) + ".missing";
  const FailureCase cases[] = {
      {"MissingModule", {missing, kApi, "1", "list"}, 3, {"cannot load module", missing}},
      {"NotAModule",
       {KELP_EMPTY_SO_PATH, kApi, "1", "list"},
       4,
       {"has no GetAPITable", KELP_EMPTY_SO_PATH}},
      {"TooFewArguments", {KELP_MODULE_PATH, kApi, "1"}, 2, {"usage: kelp-host"}},
      {"VersionNotANumber", {KELP_MODULE_PATH, kApi, "one", "list"}, 2, {"not an integer"}},
      {"UnknownOption", {KELP_MODULE_PATH, kApi, "1", "list", "--tree"}, 2, {"--tree"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult run = runHost(c.arguments);
    EXPECT_EQ(run.status, c.exitCode) << run.err;
    // These failures leave stdout empty: the exit code and stderr carry the whole answer, with no
    // error envelope.
    EXPECT_EQ(run.out, "");
    // Each text is searched for separately, so their order and the words between them are free.
    for (const std::string& complaint : c.complaints) {
      EXPECT_NE(run.err.find(complaint), std::string::npos) << run.err;
    }
  }
}

}  // namespace
