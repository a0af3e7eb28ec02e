#include "tests/support/standins.h"

#include <dlfcn.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

// The checked forms that fortified builds call; the headers declare them only
// when fortification is on, so they are declared here for every build.
extern "C" {
ssize_t __readlink_chk(const char* __restrict path, char* __restrict buffer, size_t size,
                       size_t bufferSize) __THROW;
void __syslog_chk(int priority, int flag, const char* format, ...);
void __vsyslog_chk(int priority, int flag, const char* format, va_list args);
}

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
        (void)!write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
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
    std::vsnprintf(&text[0], text.size(), format, args);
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
  for (const char* own : {"self", "thread-self"}) {
    const size_t length = std::strlen(own);
    if (std::strncmp(rest, own, length) == 0 && (rest[length] == '\0' || rest[length] == '/')) {
      return false;
    }
  }
  return true;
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
FILE* realFopen(const char* path, const char* mode) {
  return gFopen.get()(path, mode);
}
ssize_t realReadlink(const char* path, char* buffer, size_t size) {
  return gReadlink.get()(path, buffer, size);
}

}  // namespace standins

extern "C" {

DIR* opendir(const char* path) {
  std::string storage;
  const char* use = nullptr;
  if (!route(path, "opendir", storage, use)) return nullptr;
  return gOpendir.get()(use);
}

// One function under two names on 64-bit glibc, two functions on i386: both
// are replaced, each reaching its own real counterpart.
FILE* fopen(const char* __restrict path, const char* __restrict mode) {
  std::string storage;
  const char* use = nullptr;
  if (!route(path, "fopen", storage, use)) return nullptr;
  return gFopen.get()(use, mode);
}

FILE* fopen64(const char* __restrict path, const char* __restrict mode) {
  std::string storage;
  const char* use = nullptr;
  if (!route(path, "fopen64", storage, use)) return nullptr;
  return gFopen64.get()(use, mode);
}

ssize_t readlink(const char* __restrict path, char* __restrict buffer, size_t size) __THROW {
  std::string storage;
  const char* use = nullptr;
  if (!route(path, "readlink", storage, use)) return -1;
  return gReadlink.get()(use, buffer, size);
}

ssize_t __readlink_chk(const char* __restrict path, char* __restrict buffer, size_t size,
                       size_t bufferSize) __THROW {
  std::string storage;
  const char* use = nullptr;
  if (!route(path, "readlink", storage, use)) return -1;
  return gReadlinkChk.get()(use, buffer, size, bufferSize);
}

// Counts every call. Under a fixture the step between the two samples runs
// instead of the wait; without one the wait is real, as live tests need it.
unsigned int sleep(unsigned int seconds) {
  gSleepCalls.fetch_add(1);
  gLastSleepSeconds.store(seconds);
  if (standins::Redirect* redirect = gActive.load(std::memory_order_acquire)) {
    redirect->betweenSamples();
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
