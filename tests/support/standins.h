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

#include <chrono>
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

// Makes sleep() wait for `wait` instead of the seconds it was asked for,
// while no redirect is active, so that a live test can run many calls on the
// real /proc within a short time. clearRealSleepOverride() restores the full
// wait. The calls are counted as always.
void setRealSleepOverride(std::chrono::microseconds wait);
void clearRealSleepOverride();

// Sets an override for the lifetime of the object.
class ScopedRealSleep {
 public:
  explicit ScopedRealSleep(std::chrono::microseconds wait) { setRealSleepOverride(wait); }
  ~ScopedRealSleep() { clearRealSleepOverride(); }
  ScopedRealSleep(const ScopedRealSleep&) = delete;
  ScopedRealSleep& operator=(const ScopedRealSleep&) = delete;
};

// The kinds of /proc path that the readers ask for.
enum class ProcPath {
  kRoot,       // "/proc"
  kCpuTotals,  // "/proc/stat"
  kTaskDir,    // "/proc/<pid>/task"
  kStat,       // "/proc/<id>/task/<tid>/stat"
  kStatm,      // "/proc/<id>/task/<tid>/statm"
  kCmdline,    // "/proc/<id>/task/<tid>/cmdline"
  kExe,        // "/proc/<id>/task/<tid>/exe"
  kOther,      // any other path under /proc
};
// The kind of a path for which isRedirectedPath() holds.
ProcPath classifyProcPath(const char* path);

// How the stand-ins' calls on one kind of /proc path went, whether a
// redirect was active or not: counted for opendir, fopen, fopen64, readlink
// and __readlink_chk on paths for which isRedirectedPath() holds.
struct CallTally {
  long calls = 0;
  long failed = 0;     // the call failed, for whatever reason
  long missing = 0;    // ... with ENOENT: what a task that has exited leaves
  int otherError = 0;  // the errno of the latest failure for another reason
};
CallTally procCalls(ProcPath kind);
// Sets every tally to zero. Calls made at the same time on other threads may
// or may not be counted.
void resetProcCalls();

// Makes every stand-in call on a path of that kind (kTaskDir to kExe) wait
// for `delay` before it goes ahead when the task it names has the command
// name `command` in the real /proc, so that a short-lived task is likely to
// end just before that step reads it. One kind and name at a time; the name
// is read from the task's comm file at each call.
void setProcCallDelay(ProcPath kind, const std::string& command, std::chrono::microseconds delay);
void clearProcCallDelay();

class ScopedProcCallDelay {
 public:
  ScopedProcCallDelay(ProcPath kind, const std::string& command, std::chrono::microseconds delay) {
    setProcCallDelay(kind, command, delay);
  }
  ~ScopedProcCallDelay() { clearProcCallDelay(); }
  ScopedProcCallDelay(const ScopedProcCallDelay&) = delete;
  ScopedProcCallDelay& operator=(const ScopedProcCallDelay&) = delete;
};

// The real opendir, bypassing any redirect.
DIR* realOpendir(const char* path);

}  // namespace standins

#endif  // KELP_TESTS_SUPPORT_STANDINS_H_
