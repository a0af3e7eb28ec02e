#include "bench/libc_counters.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

// The checked form that fortified builds call instead of readlink.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" ssize_t __readlink_chk(const char* path, char* buffer, size_t size,
                                  size_t bufferSize) noexcept;
// NOLINTEND(bugprone-reserved-identifier)

namespace {

std::atomic<long> gSleepCalls{0};
std::atomic<unsigned int> gLastSleepSeconds{0};
std::atomic<long> gReadlinkCalls{0};

// The system call itself, as the C library's readlink makes it; the
// executable's own definition hides the library's.
ssize_t realReadlink(const char* path, char* buffer, size_t size) {
  return syscall(SYS_readlinkat, AT_FDCWD, path, buffer, size);
}

}  // namespace

namespace libc_counters {

long sleepCalls() {
  return gSleepCalls.load();
}

unsigned int lastSleepSeconds() {
  return gLastSleepSeconds.load();
}

long readlinkCalls() {
  return gReadlinkCalls.load();
}

}  // namespace libc_counters

// The C library's names and signatures.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-inconsistent-declaration-parameter-name)
extern "C" {

unsigned int sleep(unsigned int seconds) {
  gSleepCalls.fetch_add(1);
  gLastSleepSeconds.store(seconds);
  return 0;
}

ssize_t readlink(const char* path, char* buffer, size_t size) noexcept {
  gReadlinkCalls.fetch_add(1, std::memory_order_relaxed);
  return realReadlink(path, buffer, size);
}

ssize_t __readlink_chk(const char* path, char* buffer, size_t size, size_t bufferSize) noexcept {
  // What the library's checked form does with a buffer smaller than `size`.
  if (size > bufferSize) std::abort();
  gReadlinkCalls.fetch_add(1, std::memory_order_relaxed);
  return realReadlink(path, buffer, size);
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,readability-inconsistent-declaration-parameter-name)
