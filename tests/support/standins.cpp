#include "tests/support/standins.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

// The checked forms that fortified builds call; the headers declare them only
// when fortification is on, so they are declared here for every build. These
// and the stand-ins below take glibc's own names.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
ssize_t __readlink_chk(const char* __restrict path, char* __restrict buffer, size_t size,
                       size_t bufferSize) __THROW;
void __syslog_chk(int priority, int flag, const char* format, ...);
void __vsyslog_chk(int priority, int flag, const char* format, va_list args);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// The next definition of a libc function after this executable's own,
// looked up on first use. Several threads may look it up at once; they all
// find the same address, so the race is harmless.
template <class Function>
class Next {
 public:
  explicit constexpr Next(const char* name) : name_(name) {}

  Function get() {
    void* address = address_.load(std::memory_order_acquire);
    if (address == nullptr) {
      address = dlsym(RTLD_NEXT, name_);
      if (address == nullptr) {
        // Nothing sensible can follow: the test would read the real system.
        static const char kMessage[] = "standins: no libc definition found for a stand-in\n";
        const ssize_t written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
        static_cast<void>(written);
        std::abort();
      }
      address_.store(address, std::memory_order_release);
    }
    return reinterpret_cast<Function>(address);
  }

 private:
  const char* name_;
  std::atomic<void*> address_{nullptr};
};

using OpendirFunction = DIR* (*)(const char*);
using FopenFunction = FILE* (*)(const char*, const char*);
using ReadlinkFunction = ssize_t (*)(const char*, char*, size_t);
using ReadlinkChkFunction = ssize_t (*)(const char*, char*, size_t, size_t);
using SleepFunction = unsigned int (*)(unsigned int);

Next<OpendirFunction> gOpendir{"opendir"};
Next<FopenFunction> gFopen{"fopen"};
Next<FopenFunction> gFopen64{"fopen64"};
Next<ReadlinkFunction> gReadlink{"readlink"};
Next<ReadlinkChkFunction> gReadlinkChk{"__readlink_chk"};
Next<SleepFunction> gSleep{"sleep"};

std::atomic<standins::Redirect*> gActive{nullptr};
std::atomic<int> gSleepCalls{0};
std::atomic<unsigned int> gLastSleepSeconds{0};
// The real wait of sleep() in microseconds; negative: the seconds asked for.
std::atomic<long long> gRealSleepMicroseconds{-1};

struct AtomicTally {
  std::atomic<long> calls{0};
  std::atomic<long> failed{0};
  std::atomic<long> missing{0};
  std::atomic<int> otherError{0};
};
constexpr size_t kProcPathKinds = static_cast<size_t>(standins::ProcPath::kOther) + 1;
AtomicTally gTallies[kProcPathKinds];

// Counts one stand-in call on `path` that failed or not; errno is left as
// the call set it.
void tally(const char* path, bool failed, int error) {
  if (path == nullptr || !standins::isRedirectedPath(path)) return;
  AtomicTally& kind = gTallies[static_cast<size_t>(standins::classifyProcPath(path))];
  kind.calls.fetch_add(1, std::memory_order_relaxed);
  if (!failed) return;
  kind.failed.fetch_add(1, std::memory_order_relaxed);
  if (error == ENOENT) {
    kind.missing.fetch_add(1, std::memory_order_relaxed);
  } else {
    kind.otherError.store(error, std::memory_order_relaxed);
  }
}

void sleepMicroseconds(long long microseconds) {
  timespec left{static_cast<time_t>(microseconds / 1000000),
                static_cast<long>(microseconds % 1000000) * 1000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The wait before the calls on paths of one kind for tasks of one name.
struct CallDelay {
  long long microseconds = 0;  // 0: none
  standins::ProcPath kind = standins::ProcPath::kOther;
  std::string command;
};
std::mutex gDelayMutex;
CallDelay gDelay;                    // guarded by gDelayMutex
std::atomic<bool> gDelaySet{false};  // gDelay.microseconds > 0

// The command name of the task that a task path names, read from the real
// /proc with plain system calls; empty when it cannot be read.
std::string commandOf(const char* path, standins::ProcPath kind) {
  std::string comm(path);
  if (kind == standins::ProcPath::kTaskDir) {
    comm.replace(comm.size() - 4, 4, "comm");  // "/proc/<pid>/comm"
  } else {
    comm.replace(comm.rfind('/') + 1, std::string::npos, "comm");
  }
  const int fd = open(comm.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char name[64];
  const ssize_t length = read(fd, name, sizeof name);
  close(fd);
  if (length <= 0) return "";
  std::string text(name, static_cast<size_t>(length));
  if (text.back() == '\n') text.pop_back();
  return text;
}

// Waits before a call on `path` when a delay is set for its kind and its
// task's name; keeps errno.
void delayCall(const char* path) {
  if (!gDelaySet.load(std::memory_order_acquire) || path == nullptr ||
      !standins::isRedirectedPath(path)) {
    return;
  }
  CallDelay delay;
  {
    std::lock_guard<std::mutex> lock(gDelayMutex);
    delay = gDelay;
  }
  const standins::ProcPath kind = standins::classifyProcPath(path);
  if (delay.microseconds == 0 || kind != delay.kind || kind < standins::ProcPath::kTaskDir ||
      kind > standins::ProcPath::kExe) {
    return;
  }
  const int savedErrno = errno;
  if (commandOf(path, kind) == delay.command) sleepMicroseconds(delay.microseconds);
  errno = savedErrno;
}

// Steps over a run of decimal digits; null when there is none.
const char* skipDigits(const char* text) {
  const char* end = text;
  while (*end >= '0' && *end <= '9')
    ++end;
  return end == text ? nullptr : end;
}

// Steps over `prefix`; null when `text` does not begin with it.
const char* skipPrefix(const char* text, const char* prefix) {
  const size_t length = std::strlen(prefix);
  return std::strncmp(text, prefix, length) == 0 ? text + length : nullptr;
}

std::mutex gLogMutex;
// Never destroyed: a message may still arrive while the program exits.
std::vector<standins::LogEntry>& logStore() {
  static auto* store = new std::vector<standins::LogEntry>;
  return *store;
}

// Decides where a call on `path` goes. False, with errno set, when the call
// must fail; else `use` is the path to hand to the real function.
bool route(const char* path, const char* call, std::string& storage, const char*& use) {
  use = path;
  standins::Redirect* redirect = gActive.load(std::memory_order_acquire);
  if (redirect == nullptr || path == nullptr || !standins::isRedirectedPath(path)) return true;
  const int error = redirect->resolve(path, call, storage);
  if (error != 0) {
    errno = error;
    return false;
  }
  use = storage.c_str();
  return true;
}

void record(int priority, const char* format, va_list args) {
  const int savedErrno = errno;
  std::string text;
  char small[512];
  va_list first;
  va_copy(first, args);
  errno = savedErrno;  // what %m prints
  const int length = std::vsnprintf(small, sizeof small, format, first);
  va_end(first);
  if (length < 0) {
    text = "<unformattable message>";
  } else if (static_cast<size_t>(length) < sizeof small) {
    text.assign(small, static_cast<size_t>(length));
  } else {
    text.resize(static_cast<size_t>(length) + 1);
    errno = savedErrno;
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
  }
  {
    std::lock_guard<std::mutex> lock(gLogMutex);
    logStore().push_back({priority, std::move(text)});
  }
  errno = savedErrno;
}

}  // namespace

namespace standins {

bool activate(Redirect* redirect) {
  Redirect* expected = nullptr;
  return gActive.compare_exchange_strong(expected, redirect, std::memory_order_acq_rel);
}

void deactivate(Redirect* redirect) {
  Redirect* expected = redirect;
  gActive.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

bool isRedirectedPath(const char* path) {
  if (std::strncmp(path, "/proc", 5) != 0) return false;
  const char* rest = path + 5;
  if (*rest == '\0') return true;
  if (*rest != '/') return false;
  ++rest;
  const auto isOwn = [rest](const char* own) {
    const size_t length = std::strlen(own);
    return std::strncmp(rest, own, length) == 0 && (rest[length] == '\0' || rest[length] == '/');
  };
  return !isOwn("self") && !isOwn("thread-self");
}

ProcPath classifyProcPath(const char* path) {
  if (std::strcmp(path, "/proc") == 0) return ProcPath::kRoot;
  if (std::strcmp(path, "/proc/stat") == 0) return ProcPath::kCpuTotals;
  const char* rest = skipPrefix(path, "/proc/");
  if (rest != nullptr) rest = skipDigits(rest);
  if (rest != nullptr) rest = skipPrefix(rest, "/task");
  if (rest == nullptr) return ProcPath::kOther;
  if (*rest == '\0') return ProcPath::kTaskDir;
  rest = skipPrefix(rest, "/");
  if (rest != nullptr) rest = skipDigits(rest);
  if (rest != nullptr) rest = skipPrefix(rest, "/");
  if (rest == nullptr) return ProcPath::kOther;
  if (std::strcmp(rest, "stat") == 0) return ProcPath::kStat;
  if (std::strcmp(rest, "statm") == 0) return ProcPath::kStatm;
  if (std::strcmp(rest, "cmdline") == 0) return ProcPath::kCmdline;
  if (std::strcmp(rest, "exe") == 0) return ProcPath::kExe;
  return ProcPath::kOther;
}

CallTally procCalls(ProcPath kind) {
  const AtomicTally& counted = gTallies[static_cast<size_t>(kind)];
  CallTally copy;
  copy.calls = counted.calls.load();
  copy.failed = counted.failed.load();
  copy.missing = counted.missing.load();
  copy.otherError = counted.otherError.load();
  return copy;
}

void resetProcCalls() {
  for (AtomicTally& kind : gTallies) {
    kind.calls.store(0);
    kind.failed.store(0);
    kind.missing.store(0);
    kind.otherError.store(0);
  }
}

void setRealSleepOverride(std::chrono::microseconds wait) {
  gRealSleepMicroseconds.store(std::max<long long>(0, wait.count()));
}

void clearRealSleepOverride() {
  gRealSleepMicroseconds.store(-1);
}

void setProcCallDelay(ProcPath kind, const std::string& command, std::chrono::microseconds delay) {
  std::lock_guard<std::mutex> lock(gDelayMutex);
  gDelay.microseconds = std::max<long long>(0, delay.count());
  gDelay.kind = kind;
  gDelay.command = command;
  gDelaySet.store(gDelay.microseconds > 0, std::memory_order_release);
}

void clearProcCallDelay() {
  std::lock_guard<std::mutex> lock(gDelayMutex);
  gDelay = CallDelay{};
  gDelaySet.store(false, std::memory_order_release);
}

int sleepCalls() {
  return gSleepCalls.load();
}
unsigned int lastSleepSeconds() {
  return gLastSleepSeconds.load();
}
void resetSleepCalls() {
  gSleepCalls.store(0);
  gLastSleepSeconds.store(0);
}

std::vector<std::string> messages() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  std::vector<std::string> texts;
  for (const LogEntry& entry : logStore())
    texts.push_back(entry.text);
  return texts;
}

std::vector<LogEntry> logEntries() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  return logStore();
}

void clearMessages() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  logStore().clear();
}

DIR* realOpendir(const char* path) {
  return gOpendir.get()(path);
}

}  // namespace standins

// The parameters keep names of their own, not the headers' reserved ones.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-inconsistent-declaration-parameter-name)
extern "C" {

DIR* opendir(const char* path) {
  delayCall(path);
  std::string storage;
  const char* use = nullptr;
  DIR* dir = route(path, "opendir", storage, use) ? gOpendir.get()(use) : nullptr;
  tally(path, dir == nullptr, errno);
  return dir;
}

// One function under two names on 64-bit glibc, two functions on i386: both
// are replaced, each reaching its own real counterpart.
FILE* fopen(const char* __restrict path, const char* __restrict mode) {
  delayCall(path);
  std::string storage;
  const char* use = nullptr;
  FILE* stream = route(path, "fopen", storage, use) ? gFopen.get()(use, mode) : nullptr;
  tally(path, stream == nullptr, errno);
  return stream;
}

FILE* fopen64(const char* __restrict path, const char* __restrict mode) {
  delayCall(path);
  std::string storage;
  const char* use = nullptr;
  FILE* stream = route(path, "fopen64", storage, use) ? gFopen64.get()(use, mode) : nullptr;
  tally(path, stream == nullptr, errno);
  return stream;
}

ssize_t readlink(const char* __restrict path, char* __restrict buffer, size_t size) __THROW {
  delayCall(path);
  std::string storage;
  const char* use = nullptr;
  const ssize_t length =
      route(path, "readlink", storage, use) ? gReadlink.get()(use, buffer, size) : -1;
  tally(path, length < 0, errno);
  return length;
}

ssize_t __readlink_chk(const char* __restrict path, char* __restrict buffer, size_t size,
                       size_t bufferSize) __THROW {
  delayCall(path);
  std::string storage;
  const char* use = nullptr;
  const ssize_t length = route(path, "readlink", storage, use)
                             ? gReadlinkChk.get()(use, buffer, size, bufferSize)
                             : -1;
  tally(path, length < 0, errno);
  return length;
}

// Counts every call. Under a fixture the step between the two samples runs
// instead of the wait; without one the wait is real, as live tests need it,
// and as long as asked unless a test shortened it.
unsigned int sleep(unsigned int seconds) {
  gSleepCalls.fetch_add(1);
  gLastSleepSeconds.store(seconds);
  if (standins::Redirect* redirect = gActive.load(std::memory_order_acquire)) {
    redirect->betweenSamples();
    return 0;
  }
  const long long shortened = gRealSleepMicroseconds.load();
  if (shortened >= 0) {
    sleepMicroseconds(shortened);
    return 0;
  }
  return gSleep.get()(seconds);
}

// The log calls only record; nothing reaches the machine's log.
void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  record(priority, format, args);
  va_end(args);
}

void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  record(priority, format, args);
  va_end(args);
}

void vsyslog(int priority, const char* format, va_list args) {
  record(priority, format, args);
}

void __vsyslog_chk(int priority, int /*flag*/, const char* format, va_list args) {
  record(priority, format, args);
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,readability-inconsistent-declaration-parameter-name)
