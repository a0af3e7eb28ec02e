// The fixture tests see a fake /proc only through the stand-ins of the test
// executable. These tests check, on the built module, that every call by
// which it could reach files, the clock or the log is one that a stand-in
// replaces, that the stand-ins really are what the dynamic linker binds, and
// that they redirect, fail, skip the wait and record the log as the fixture
// tests rely on.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/run_command.h"
#include "tests/support/standins.h"

// glibc's checked form of syslog, which fortified builds call.
extern "C" void __syslog_chk(int priority, int flag,  // NOLINT(bugprone-reserved-identifier)
                             const char* format, ...);

namespace {

// The calls that the stand-ins of tests/support/standins.cpp replace.
const std::set<std::string> kStoodIn = {
    "opendir", "fopen",  "fopen64",      "readlink", "__readlink_chk",
    "sleep",   "syslog", "__syslog_chk", "vsyslog",  "__vsyslog_chk",
};

// C library calls that name a file, a directory or a link, wait, or log.
// Any of them imported without a stand-in would let a fixture test read the
// real system (or really wait, or really log) without anyone noticing.
const std::set<std::string> kWatched = {
    // files and directories
    "open",
    "open64",
    "__open_2",
    "__open64_2",
    "openat",
    "openat64",
    "__openat_2",
    "__openat64_2",
    "creat",
    "creat64",
    "fopen",
    "fopen64",
    "freopen",
    "freopen64",
    "opendir",
    "fdopendir",
    "scandir",
    "scandir64",
    "scandirat",
    "scandirat64",
    "glob",
    "glob64",
    "ftw",
    "ftw64",
    "nftw",
    "nftw64",
    "fts_open",
    "fts64_open",
    "chdir",
    "chroot",
    "syscall",
    // links and paths
    "readlink",
    "readlinkat",
    "__readlink_chk",
    "__readlinkat_chk",
    "realpath",
    "__realpath_chk",
    "canonicalize_file_name",
    // status of a path
    "stat",
    "stat64",
    "lstat",
    "lstat64",
    "fstatat",
    "fstatat64",
    "__xstat",
    "__xstat64",
    "__lxstat",
    "__lxstat64",
    "__fxstatat",
    "__fxstatat64",
    "statx",
    "statfs",
    "statfs64",
    "statvfs",
    "statvfs64",
    "access",
    "faccessat",
    "euidaccess",
    "eaccess",
    // waiting
    "sleep",
    "usleep",
    "nanosleep",
    "__nanosleep",
    "clock_nanosleep",
    "select",
    "pselect",
    "poll",
    "ppoll",
    "__poll_chk",
    "epoll_wait",
    "sigtimedwait",
    "pause",
    // the log
    "syslog",
    "__syslog_chk",
    "vsyslog",
    "__vsyslog_chk",
    "openlog",
};

// Parts of C++ library names that read files or wait on their own.
const std::vector<std::string> kWatchedCxx = {
    "filesystem", "basic_ifstream", "basic_fstream", "basic_filebuf", "this_thread",
};

bool fileExists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The undefined dynamic symbols of `path`, without their version suffixes.
// An empty set and a text in `error` when nm could not list them.
std::set<std::string> importedSymbols(const std::string& path, std::string& error) {
  std::set<std::string> symbols;
  const CommandResult nm = runCommand({"nm", "-D", "--undefined-only", path});
  if (nm.status != 0) {
    error = "nm -D --undefined-only " + path + " failed (status " + std::to_string(nm.status) +
            "): " + nm.err;
    return symbols;
  }
  std::istringstream lines(nm.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string type;
    std::string name;
    if (!(words >> type >> name)) continue;
    if (type != "U" && type != "w" && type != "v") continue;
    symbols.insert(name.substr(0, name.find('@')));
  }
  return symbols;
}

class ModuleImports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fileExists(KELP_MODULE_PATH)) << "the module is not built: " << KELP_MODULE_PATH
                                              << " is missing (build target kelp_process_module)";
    std::string error;
    imports_ = importedSymbols(KELP_MODULE_PATH, error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_FALSE(imports_.empty()) << "nm listed no imports of " << KELP_MODULE_PATH;
  }

  std::set<std::string> imports_;
};

TEST_F(ModuleImports, EveryCallThatReachesFilesTheClockOrTheLogHasAStandIn) {
  for (const std::string& symbol : imports_) {
    if (kWatched.count(symbol) != 0) {
      EXPECT_EQ(kStoodIn.count(symbol), 1u)
          << "the module imports " << symbol << ", which no stand-in replaces";
    }
    for (const std::string& part : kWatchedCxx) {
      EXPECT_EQ(symbol.find(part), std::string::npos)
          << "the module imports " << symbol << ", which reaches the system past the stand-ins";
    }
  }
}

TEST_F(ModuleImports, ReadsProcSleepsAndLogsThroughTheStoodInCalls) {
  // Without these the check above would pass on a module that does nothing.
  const auto imports = [&](std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(),
                       [this](const char* name) { return imports_.count(name) != 0; });
  };
  EXPECT_TRUE(imports({"opendir"}));
  EXPECT_TRUE(imports({"fopen64", "fopen"}));
  EXPECT_TRUE(imports({"readlink", "__readlink_chk"}));
  EXPECT_TRUE(imports({"sleep"}));
  EXPECT_TRUE(imports({"syslog", "__syslog_chk"}));
}

TEST(StandIns, AreWhatTheDynamicLinkerBindsInsteadOfLibc) {
  // Anything loaded into this process, the module included, resolves these
  // names in the global scope, where the executable comes first; this holds
  // only while the executable exports its stand-ins.
  Dl_info self{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&fileExists), &self), 0);
  for (const std::string& name : kStoodIn) {
    void* bound = dlsym(RTLD_DEFAULT, name.c_str());
    ASSERT_NE(bound, nullptr) << name;
    Dl_info where{};
    ASSERT_NE(dladdr(bound, &where), 0) << name;
    EXPECT_EQ(where.dli_fbase, self.dli_fbase)
        << name << " binds to " << (where.dli_fname != nullptr ? where.dli_fname : "?")
        << ", not to the stand-in of the test executable";
  }
}

TEST(StandIns, RedirectOnlyProcOutsideTheRuntimesOwnEntries) {
  struct Row {
    const char* path;
    bool redirected;
  };
  for (const Row& row :
       {Row{"/proc", true}, Row{"/proc/", true}, Row{"/proc/stat", true},
        Row{"/proc/812/task/813/stat", true}, Row{"/proc/selfish", true}, Row{"/proc/self", false},
        Row{"/proc/self/fd", false}, Row{"/proc/thread-self/stat", false}, Row{"/procfs", false},
        Row{"/tmp/proc/stat", false}, Row{"proc/stat", false}}) {
    EXPECT_EQ(standins::isRedirectedPath(row.path), row.redirected) << row.path;
  }
}

std::string firstLine(const char* path) {
  FILE* file = fopen64(path, "r");
  if (file == nullptr) return "<" + std::string(std::strerror(errno)) + ">";
  char line[256] = {};
  if (std::fgets(line, sizeof line, file) == nullptr) line[0] = 0;
  std::fclose(file);
  return line;
}

TEST(StandIns, FixtureFilesAreReachedByEveryThreadIdAndFailuresInjected) {
  Fixture fx;
  fx.task(812).stat("main\n");
  fx.task(813, 812).stat("worker\n").fail("statm", EIO);
  fx.failPath("/proc/812/task", EACCES);
  EXPECT_EQ(firstLine("/proc/813/task/813/stat"), "worker\n");
  EXPECT_EQ(firstLine("/proc/812/task/813/stat"), "worker\n");
  EXPECT_EQ(firstLine("/proc/812/task/812/stat"), "main\n");
  EXPECT_EQ(firstLine("/proc/813/task/813/statm"), "<" + std::string(std::strerror(EIO)) + ">");
  EXPECT_EQ(firstLine("/proc/813/stat"), "<" + std::string(std::strerror(ENOENT)) + ">");
  errno = 0;
  EXPECT_EQ(opendir("/proc/812/task"), nullptr);
  EXPECT_EQ(errno, EACCES);
  // The runtime's own view of this process stays real.
  EXPECT_EQ(firstLine("/proc/self/status").rfind("Name:", 0), 0u);
}

TEST(StandIns, SleepRunsTheStepBetweenTheSamplesInsteadOfWaiting) {
  Fixture fx;
  int steps = 0;
  fx.between([&] { ++steps; });
  standins::resetSleepCalls();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(sleep(5), 0u);
  EXPECT_EQ(sleep(1), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(standins::sleepCalls(), 2);
  EXPECT_EQ(standins::lastSleepSeconds(), 1u);
}

void viaVsyslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsyslog(priority, format, args);
  va_end(args);
}

TEST(StandIns, LogRecordsTheFormattedTextWithTheErrnoOfTheCall) {
  standins::clearMessages();
  errno = EACCES;
  syslog(LOG_ERR, "%s:%d Fail, errno=[%d/%m]", "a.cpp", 57, errno);
  EXPECT_EQ(errno, EACCES);
  errno = ENOENT;
  __syslog_chk(LOG_WARNING, 1, "%s %m", "checked");
  errno = 0;
  viaVsyslog(LOG_INFO, "%s", std::string(700, 'x').c_str());
  const std::vector<standins::LogEntry> log = standins::logEntries();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].priority, LOG_ERR);
  EXPECT_EQ(log[0].text, "a.cpp:57 Fail, errno=[13/Permission denied]");
  EXPECT_EQ(log[1].priority, LOG_WARNING);
  EXPECT_EQ(log[1].text, "checked No such file or directory");
  EXPECT_EQ(log[2].text, std::string(700, 'x'));
  EXPECT_EQ(standins::messages().size(), 3u);
}

}  // namespace
