// kelp-webd [--listen ADDR:PORT] [--token-file FILE] [--www DIR]
//           [--metrics-commands N] MODULE.so...
//
// Loads each module's method table and serves the calls over HTTP at /api,
// the process list for Prometheus at /metrics, beside the page's own files. Prints the page's
// address with the access token as its first line, then serves until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "call.h"
#include "module_table.h"
#include "platform/server/process/descriptors.h"
#include "platform/server/process/server.h"
#include "platform/server/routes/static_files.h"
#include "platform/server/routes/token.h"

namespace {

enum ExitCode : int {
  kExitOk = 0,
  kExitCannotServe = 1,  // the address cannot be bound, or no token
  kExitUsage = 2,        // bad command line
  kExitBadModule = 3,    // a module cannot be loaded or its table is unusable
};

// The most command names --metrics-commands accepts: each costs a handful
// of series in every Prometheus that scrapes the machine.
constexpr unsigned long kMaxMetricsCommands = 100000;

struct Arguments {
  std::string address = "127.0.0.1";
  uint16_t port = 8080;
  std::string tokenFile;
  std::string www;  // empty: the installed folder beside the executable
  std::size_t metricsCommands = kelp_webd::kDefaultMetricsCommands;
  std::vector<std::string> modules;
  bool showHelp = false;
  bool showVersion = false;
};

constexpr const char* kUsage =
    "usage: kelp-webd [--listen ADDR:PORT] [--token-file FILE] [--www DIR]\n"
    "                 [--metrics-commands N] MODULE.so...\n"
    "       kelp-webd --help | --version\n"
    "  serves the modules' calls at /api, the process list for Prometheus at\n"
    "  /metrics and the page's files at /; listens on 127.0.0.1:8080 unless\n"
    "  told otherwise\n"
    "  --listen ADDR:PORT an IPv4 address, [IPv6]:PORT or localhost:PORT\n"
    "                     (127.0.0.1); port 0 picks any free port\n"
    "  --token-file FILE  the token, 32 to 256 hex or base64url characters, in a\n"
    "                     file only its owner may read (mode 600)\n"
    "  --www DIR          the page's folder (default: ../share/kelp-webd/www\n"
    "                     beside the executable)\n"
    "  --metrics-commands N  command names with series of their own at /metrics,\n"
    "                     0 to 100000 (default 500); the rest are merged into\n"
    "                     command=\"other\"\n"
    "  SIGINT or SIGTERM stops it; SIGHUP reads the token file again\n";

// ADDR:PORT, [IPv6]:PORT, or localhost:PORT (127.0.0.1; no other name is
// looked up, so that what a service listens on never depends on a resolver).
bool parseListen(const std::string& text, Arguments& args) {
  std::size_t colon = 0;
  std::string host;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    host = text.substr(1, close - 1);
    if (host.find(':') == std::string::npos) return false;
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    // An IPv6 address needs its brackets: "::1:8080" has no one reading.
    if (host.find(':') != std::string::npos) return false;
    if (host == "localhost") host = "127.0.0.1";
  }
  if (host.empty() || colon + 1 == text.size()) return false;
  const std::string port = text.substr(colon + 1);
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long value = std::strtoul(port.c_str(), nullptr, 10);
  if (value > 65535) return false;
  args.address = host;
  args.port = static_cast<uint16_t>(value);
  return true;
}

// The address as a URL's authority: an IPv6 literal in brackets.
std::string authority(const std::string& address, uint16_t port) {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// Ends the one line of a command-line error: a service's journal gets the
// reason alone, not the usage text.
constexpr const char* kSeeHelp = " (kelp-webd --help gives the usage)\n";

bool parseCount(const std::string& text, unsigned long max, std::size_t& count) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value > max) return false;
  count = value;
  return true;
}

bool parseArguments(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      args.showHelp = true;
    } else if (arg == "--version") {
      args.showVersion = true;
    } else if (arg == "--listen" || arg == "--token-file" || arg == "--www" ||
               arg == "--metrics-commands") {
      if (i + 1 == argc) {
        std::cerr << "kelp-webd: " << arg << " needs a value" << kSeeHelp;
        return false;
      }
      const std::string value = argv[++i];
      if (arg == "--token-file") {
        args.tokenFile = value;
      } else if (arg == "--www") {
        args.www = value;
      } else if (arg == "--metrics-commands") {
        if (!parseCount(value, kMaxMetricsCommands, args.metricsCommands)) {
          std::cerr << "kelp-webd: --metrics-commands takes 0 to " << kMaxMetricsCommands
                    << ", not [" << value << "]" << kSeeHelp;
          return false;
        }
      } else if (!parseListen(value, args)) {
        std::cerr << "kelp-webd: --listen takes ADDR:PORT or [IPv6]:PORT, not [" << value << "]"
                  << kSeeHelp;
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::cerr << "kelp-webd: unknown option [" << arg << "]" << kSeeHelp;
      return false;
    } else {
      args.modules.push_back(arg);
    }
  }
  if (args.showHelp || args.showVersion || !args.modules.empty()) return true;
  std::cerr << "kelp-webd: no MODULE.so given" << kSeeHelp;
  return false;
}

bool loadModule(const std::string& path,
                std::vector<std::unique_ptr<kelp_host::ModuleHandle>>& modules,
                std::vector<KELP::APIMethodEntry>& rows) {
  // Opening a FIFO or a device to load it could block for good, before
  // the stop signals are waited for: only a regular file is opened. A path
  // that names nothing is left to the loader, which says so.
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    std::cerr << "kelp-webd: cannot load module [" << path << "]: not a regular file\n";
    return false;
  }
  auto module = std::make_unique<kelp_host::ModuleHandle>(path.c_str());
  if (!module->IsLoaded()) {
    std::cerr << "kelp-webd: cannot load module [" << path << "]: " << module->Error() << "\n";
    return false;
  }
  const kelp_host::Table table = kelp_host::ReadTable(module->Get());
  if (table.status != kelp_host::TableStatus::kOk) {
    std::cerr << "kelp-webd: " << kelp_host::DescribeTableProblem(table, path) << "\n";
    return false;
  }
  rows.insert(rows.end(), table.rows.begin(), table.rows.end());
  modules.push_back(std::move(module));
  return true;
}

// Reads the token file again on SIGHUP: the new token is asked of every
// request from now on. The log says what happened, never the token.
void reloadToken(const std::string& path, kelp_webd::Server& server) {
  if (path.empty()) {
    std::cerr << "kelp-webd: SIGHUP: no --token-file to read again; the token stays\n";
    return;
  }
  std::string token;
  std::string error;
  if (!kelp_webd::ReadTokenFile(path, token, error)) {
    std::cerr << "kelp-webd: SIGHUP: the old token stays: " << error << "\n";
    return;
  }
  server.SetToken(token);
  std::cerr << "kelp-webd: SIGHUP: read the token file [" << path
            << "] again; its token is now the one asked for\n";
}

}  // namespace

static int serve(int argc, char** argv) {
  // A module logs through syslog; the server copies every message to stderr.
  openlog("kelp-webd", LOG_PERROR | LOG_PID, LOG_USER);
  kelp_call::SetLogName("kelp-webd");
  Arguments args;
  if (!parseArguments(argc, argv, args)) return kExitUsage;
  if (args.showHelp) {
    std::cout << kUsage;
    return kExitOk;
  }
  if (args.showVersion) {
    std::cout << "kelp-webd " << KELP_VERSION << "\n";
    return kExitOk;
  }

  // Blocked before any thread starts, so that every thread inherits the
  // mask and only the sigwait below sees the signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // SIGHUP reads the token file again: a server started from a terminal
  // also outlives the hangup of its session.
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::unique_ptr<kelp_host::ModuleHandle>> modules;
  kelp_webd::ServerOptions options;
  for (const std::string& path : args.modules) {
    if (!loadModule(path, modules, options.rows)) return kExitBadModule;
  }

  std::string error;
  const bool haveToken = args.tokenFile.empty()
                             ? kelp_webd::MakeToken(options.token, error)
                             : kelp_webd::ReadTokenFile(args.tokenFile, options.token, error);
  if (!haveToken) {
    std::cerr << "kelp-webd: " << error << "\n";
    return kExitCannotServe;
  }
  const std::string lowered = kelp_webd::FitDescriptors(options.limits);
  if (!lowered.empty()) std::cerr << "kelp-webd: " << lowered << "\n";
  options.address = args.address;
  options.port = args.port;
  options.limits.metricsCommands = args.metricsCommands;
  options.wwwRoot = args.www.empty() ? kelp_webd::DefaultWwwRoot() : args.www;

  std::unique_ptr<kelp_webd::Server> server = kelp_webd::Server::Start(options, error);
  if (server == nullptr) {
    std::cerr << "kelp-webd: " << error << "\n";
    return kExitCannotServe;
  }
  if (!server->ServesFiles()) {
    std::cerr << "kelp-webd: no page folder at [" << options.wwwRoot << "]: serving /api only\n";
  }
  const std::string where = authority(options.address, server->Port());
  std::printf("http://%s/?token=%s\n", where.c_str(), options.token.c_str());
  std::fflush(stdout);
  // The log's start line: where, and what is served; never the token.
  std::string loaded;
  for (const std::string& path : args.modules)
    loaded += " " + path;
  std::cerr << "kelp-webd " << KELP_VERSION << ": listening on http://" << where
            << "/, modules:" << loaded << std::endl;

  int received = 0;
  while (sigwait(&stopSignals, &received) != 0 || received == SIGHUP) {
    if (received == SIGHUP) reloadToken(args.tokenFile, *server);
    received = 0;
  }
  std::cerr << "kelp-webd: stopping on signal " << received << "\n";
  const int left = server->Stop(options.limits.stopGrace);
  if (left > 0) {
    // Their handlers still run inside the modules: neither the server nor
    // the modules can be taken down under them.
    std::cerr << "kelp-webd: " << left << " calls still running after "
              << options.limits.stopGrace.count() << " s; exiting\n";
    std::fflush(nullptr);
    _exit(kExitOk);
  }
  server.reset();
  return kExitOk;
}

int main(int argc, char** argv) {
  // Before anything else is opened: a standard descriptor left closed would
  // be taken by the first socket.
  if (!kelp_webd::OpenStandardDescriptors()) return kExitCannotServe;
  try {
    return serve(argc, argv);
  } catch (const std::exception& failure) {
    // A thread or memory the start could not have: a message, never an abort.
    std::fprintf(stderr, "kelp-webd: cannot serve: %s\n", failure.what());
    return kExitCannotServe;
  }
}
