// Stand-ins for the C library calls through which the readers reach the
// process file system, the clock and the system log. They are defined in the
// test executable, which exports them, so the dynamic linker binds both the
// statically linked readers and the dlopen'ed module to them before libc.
//
// With no redirect active every stand-in behaves like the real call (reached
// through dlsym(RTLD_NEXT, ...)), except syslog, which only records. While a
// redirect is active (a Fixture sets one), paths "/proc" and "/proc/..." are
// handed to it to be rewritten or failed; "/proc/self..." and
// "/proc/thread-self..." always reach the real file system, because the C
// and C++ runtimes and the tests themselves use them.
#ifndef KELP_TESTS_SUPPORT_STANDINS_H_
#define KELP_TESTS_SUPPORT_STANDINS_H_

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace standins {

// What the stand-ins ask of the fixture that is active.
class Redirect {
 public:
  virtual ~Redirect() = default;
  // Called with a path under /proc (not /proc/self or /proc/thread-self) and
  // the name of the stand-in that was called. Returns 0 and sets `target` to
  // the path to use, or returns the errno with which the call must fail.
  virtual int resolve(const char* path, const char* call, std::string& target) = 0;
  // Called by sleep() instead of waiting.
  virtual void betweenSamples() = 0;
};

// Makes `redirect` the active one; false (and nothing changes) when another
// one is active already.
bool activate(Redirect* redirect);
// Ends the redirect set by activate(); the stand-ins pass everything through
// again.
void deactivate(Redirect* redirect);

// True for "/proc" and "/proc/..." except /proc/self and /proc/thread-self.
bool isRedirectedPath(const char* path);

// How often sleep() was called since the last resetSleepCalls().
int sleepCalls();
// The seconds asked for by the latest sleep() call (0 before any).
unsigned int lastSleepSeconds();
void resetSleepCalls();

// One message given to syslog, vsyslog or their checked forms.
struct LogEntry {
  int priority;
  std::string text;  // formatted, %m expanded with the errno at the call
};

// The texts of all messages since the last clearMessages(), oldest first.
std::vector<std::string> messages();
// The same with their priorities.
std::vector<LogEntry> logEntries();
void clearMessages();

// The real calls, bypassing any redirect.
DIR* realOpendir(const char* path);
FILE* realFopen(const char* path, const char* mode);
ssize_t realReadlink(const char* path, char* buffer, size_t size);

}  // namespace standins

#endif  // KELP_TESTS_SUPPORT_STANDINS_H_
