#include "bench/kernel_floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace kernel_floor {
namespace {

// The C library's directory streams read the listing in blocks of 32 KiB;
// the floor reads it in blocks of the same size, from the stack.
constexpr size_t kListingBlock = 32768;
// Larger than a task's stat or statm text, which the kernel writes in one
// piece, all of it on the first read: a file is read once, as the module
// reads it, and read on only when that read filled the block.
constexpr size_t kFileBlock = 1024;
constexpr size_t kPathSize = 64;

struct Path {
  char text[kPathSize];
  size_t length = 0;

  void append(const char* part) {
    const size_t size = std::strlen(part);
    std::memcpy(text + length, part, size + 1);
    length += size;
  }
};

// The module names a task from its exe link when the name in stat has this
// many bytes or more.
constexpr size_t kLongName = 15;
constexpr size_t kLinkSize = 4096;

enum class Extras { kFilesOnly, kModuleCalls };

// Reads the file, its first block into `block`. Returns the bytes of that
// block (0 when the first read fails), or -1 when the file cannot be opened.
ssize_t readFile(const char* path, char (&block)[kFileBlock]) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  const ssize_t first = read(fd, block, sizeof block);
  if (first == static_cast<ssize_t>(sizeof block)) {
    char rest[kFileBlock];
    while (read(fd, rest, sizeof rest) > 0) {
    }
  }
  close(fd);
  return first > 0 ? first : 0;
}

// True when the stat text holds a name, between the first '(' and the last
// ')', of kLongName bytes or more.
bool namesLong(const char* text, size_t size) {
  const char* open = static_cast<const char*>(std::memchr(text, '(', size));
  const char* close = static_cast<const char*>(memrchr(text, ')', size));
  return open != nullptr && close != nullptr && close > open &&
         static_cast<size_t>(close - open - 1) >= kLongName;
}

// Hands the name of every entry of `path` that begins with a digit to
// `visit`; the names are used as they are, never converted. With the
// module's calls, also asks for the directory's status, as the C library's
// directory stream does when it is opened, to size its block.
template <class Visit>
void forEachNumericName(const char* path, Extras extras, Visit&& visit) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  if (extras == Extras::kModuleCalls) {
    struct stat status;
    fstat(fd, &status);
  }
  alignas(dirent64) char block[kListingBlock];
  for (;;) {
    const ssize_t got = getdents64(fd, block, sizeof block);
    if (got <= 0) break;
    for (size_t offset = 0; offset < static_cast<size_t>(got);) {
      const dirent64* entry = reinterpret_cast<const dirent64*>(block + offset);
      offset += entry->d_reclen;
      if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') visit(entry->d_name);
    }
  }
  close(fd);
}

// Walks every task of every process as the module does, reading `files` of
// each task in turn from /proc/<tid>/task/<tid>/. With `links`, also reads
// the exe link of a task whose stat names it with a long name.
template <size_t N>
Count walk(const char* const (&files)[N], Extras extras, bool links) {
  Count count;
  forEachNumericName("/proc", extras, [&](const char* pid) {
    Path taskDir;
    taskDir.append("/proc/");
    taskDir.append(pid);
    taskDir.append("/task");
    forEachNumericName(taskDir.text, extras, [&](const char* tid) {
      ++count.tasks;
      Path path;
      path.append("/proc/");
      path.append(tid);
      path.append("/task/");
      path.append(tid);
      path.append("/");
      const size_t stem = path.length;
      bool longName = false;
      for (const char* file : files) {
        path.length = stem;
        path.append(file);
        char block[kFileBlock];
        const ssize_t got = readFile(path.text, block);
        if (got < 0) continue;
        // Only the walk that reads links looks at the name: the floor itself
        // parses nothing.
        if (links && got > 0 && std::strcmp(file, "stat") == 0)
          longName = namesLong(block, static_cast<size_t>(got));
      }
      if (longName) {
        path.length = stem;
        path.append("exe");
        char target[kLinkSize];
        // The call alone: the module's own reading of the target is its
        // work, not the kernel's.
        [[maybe_unused]] const ssize_t length = readlink(path.text, target, sizeof target - 1);
      }
    });
  });
  return count;
}

// One read, as the module's scan of the cpu line needs: the kernel writes
// the whole of /proc/stat on the first read, whatever its size.
void readTotal() {
  const int fd = open("/proc/stat", O_RDONLY);
  if (fd < 0) return;
  char block[kFileBlock];
  [[maybe_unused]] const ssize_t got = read(fd, block, sizeof block);
  close(fd);
}

const char* const kFirstPassFiles[] = {"stat"};
const char* const kSecondPassFiles[] = {"stat", "statm"};

Count whole(Extras extras) {
  readTotal();
  walk(kFirstPassFiles, extras, false);
  const Count second = walk(kSecondPassFiles, extras, extras == Extras::kModuleCalls);
  readTotal();
  return second;
}

}  // namespace

Count firstPass() {
  return walk(kFirstPassFiles, Extras::kFilesOnly, false);
}

Count secondPass() {
  return walk(kSecondPassFiles, Extras::kFilesOnly, false);
}

Count call() {
  return whole(Extras::kFilesOnly);
}

Count callWithModuleCalls() {
  return whole(Extras::kModuleCalls);
}

}  // namespace kernel_floor
