// kelp-host MODULE.so API VERSION METHOD [--table]
//
// Loads a module, routes one call through its method table and prints the
// envelope as JSON, or with --table the process list in the manner of top.
#include <syslog.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "call.h"
#include "exit_codes.h"
#include "json_writer.h"
#include "module_table.h"
#include "output.h"

namespace {

// Blanks per level of the printed envelope.
constexpr unsigned kIndent = 2;

struct Arguments {
  std::string module;
  std::string api;
  int32_t version = 0;
  std::string method;
  bool table = false;
  bool showHelp = false;
  bool showVersion = false;
};

constexpr const char* kUsage =
    "usage: kelp-host MODULE.so API VERSION METHOD [--table]\n"
    "       kelp-host --help | --version\n"
    "  prints the call's envelope as JSON; with --table, the process list\n"
    "  (PID, state, %CPU, RSS and SHR in KiB, command) instead\n";

// Options may stand anywhere among the four positional arguments, as they are picked out first.
// False means the caller prints the usage text; a wrong number of arguments gets no message of its
// own, while an unknown option or a bad version is named on stderr first.
bool parseArguments(int argc, char** argv, Arguments& args) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--table") {
      args.table = true;
    } else if (arg == "--help") {
      args.showHelp = true;
    } else if (arg == "--version") {
      args.showVersion = true;
    } else if (arg.size() > 1 && arg[0] == '-' && (arg[1] < '0' || arg[1] > '9')) {
      // "-1" is a version, not an option.
      std::cerr << "kelp-host: unknown option [" << arg << "]\n";
      return false;
    } else {
      // A lone "-" and anything like "-5x" also land here; in the version's place ParseVersion
      // refuses them.
      positional.push_back(arg);
    }
  }
  // Comes before the count check, so --help and --version work without the positional arguments.
  // An unknown option has already failed in the loop, even beside --help.
  if (args.showHelp || args.showVersion) return true;
  if (positional.size() != 4) return false;
  args.module = positional[0];
  args.api = positional[1];
  args.method = positional[3];
  if (!kelp_call::ParseVersion(positional[2], args.version)) {
    std::cerr << "kelp-host: version [" << positional[2]
              << "] is not an integer (plain decimal digits, 32-bit)\n";
    return false;
  }
  return true;
}

// Words only the three routing errors, since run calls it just for kNoRoute; any other code gets
// the general text.
const char* describeError(int code) {
  switch (code) {
    case KELP::kErrorNoSuchApi:
      return "no such api";
    case KELP::kErrorVersionNotSupported:
      return "version not supported";
    case KELP::kErrorNoSuchMethod:
      return "no such method";
    default:
      return "call failed";
  }
}

// The envelope as the server writes it, indented for a terminal.
void printEnvelope(const KELP::APIResponse& response) {
  std::string text;
  kelp_call::AppendEnvelope(text, response, kIndent);
  text += '\n';
  std::cout << text;
}

// Both kinds of malformed table share one exit code; the line on stderr tells them apart.
int exitCodeFor(kelp_host::TableStatus status) {
  switch (status) {
    case kelp_host::TableStatus::kOk:
      return kelp_host::kExitOk;
    case kelp_host::TableStatus::kNoSymbol:
      return kelp_host::kExitNoTableSymbol;
    case kelp_host::TableStatus::kNullTable:
      return kelp_host::kExitNullTable;
    case kelp_host::TableStatus::kUnterminated:
    case kelp_host::TableStatus::kBadRow:
      return kelp_host::kExitBadTable;
  }
  // Reached only by a value outside the enumerators. With no default in the switch, a compiler can
  // warn when a new status is left out.
  return kelp_host::kExitBadTable;
}

int run(const Arguments& args) {
  // Declared first so that it is destroyed last: the table's rows, and whatever the handler left
  // in the response, may refer to code or data inside the library, which dlclose can unmap.
  const kelp_host::ModuleHandle module(args.module.c_str());
  if (!module.IsLoaded()) {
    std::cerr << "kelp-host: cannot load module [" << args.module << "]: " << module.Error()
              << "\n";
    return kelp_host::kExitLoadFailed;
  }

  const kelp_host::Table table = kelp_host::ReadTable(module.Get());
  if (table.status != kelp_host::TableStatus::kOk) {
    std::cerr << "kelp-host: " << kelp_host::DescribeTableProblem(table, args.module) << "\n";
    // Stops before any call is made, so no envelope is printed: for a load or table failure stdout
    // stays empty and only stderr and the exit code tell what happened.
    return exitCodeFor(table.status);
  }

  KELP::APIResponse response;
  KELP::APIRequest request;
  const kelp_call::Outcome outcome =
      kelp_call::Call(table.rows, args.api, args.version, args.method, request, response);
  // Nothing was run in this case. The reason goes to stderr in words and the envelope still goes
  // to stdout, so a script that parses the output gets JSON for a failed call too.
  if (outcome == kelp_call::Outcome::kNoRoute) {
    const int code = kelp_call::EnvelopeCode(response);
    std::cerr << "kelp-host: " << describeError(code) << ": [" << args.api << "] version "
              << args.version << " method [" << args.method << "] (error " << code << ")\n";
    printEnvelope(response);
    return kelp_host::kExitCallFailed;
  }
  // Adds no message of its own, because Call has already logged the exception through LogLine. The
  // separate exit code tells a handler that threw from one that reported an error.
  if (outcome == kelp_call::Outcome::kThrew) {
    printEnvelope(response);
    return kelp_host::kExitHandlerThrew;
  }
  // Also catches a handler that returned without answering: EnvelopeCode turns its zero code into
  // kErrorUnknown, so the message never shows error 0.
  if (!response.IsSuccess()) {
    std::cerr << "kelp-host: the call failed with error " << kelp_call::EnvelopeCode(response)
              << "\n";
    printEnvelope(response);
    return kelp_host::kExitCallFailed;
  }

  // --table matters only from here on, after a success; each failed call above has printed its
  // envelope as JSON even when a table was asked for.
  if (args.table) {
    std::string error;
    if (!kelp_host::PrintProcessTable(std::cout, response.Data(), error)) {
      std::cerr << "kelp-host: cannot print a table: " << error << "\n";
      return kelp_host::kExitBadPayload;
    }
  } else {
    printEnvelope(response);
  }
  return kelp_host::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // A module logs through syslog; the host also copies every message to
  // stderr, so that whoever runs it sees what went wrong.
  openlog("kelp-host", LOG_PERROR | LOG_PID, LOG_USER);
  // Set before run, where Call may log a handler's exception. The literal lives as long as the
  // program, as SetLogName needs.
  kelp_call::SetLogName("kelp-host");
  Arguments args;
  if (!parseArguments(argc, argv, args)) {
    // Bad usage goes to stderr with its own exit code, while --help prints the same text to stdout
    // as a success.
    std::cerr << kUsage;
    return kelp_host::kExitUsage;
  }
  // With both --help and --version given, only the help is printed.
  if (args.showHelp) {
    std::cout << kUsage;
    return kelp_host::kExitOk;
  }
  if (args.showVersion) {
    std::cout << "kelp-host " << KELP_VERSION << "\n";
    return kelp_host::kExitOk;
  }
  return run(args);
}
