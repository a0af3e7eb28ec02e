#include "bench/kernel_floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace kernel_floor {
namespace {

// The C library's directory streams read the listing in blocks of 32 KiB;
// the floor reads it in blocks of the same size, from the stack.
constexpr size_t kListingBlock = 32768;
// Larger than a task's stat or statm text, which the kernel writes in one
// piece: a file is then read with one read and ended by a second one that
// returns 0, as any reader that reads to the end must.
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

// Reads the file to its end; false when it cannot be opened.
bool readToEnd(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  char block[kFileBlock];
  while (read(fd, block, sizeof block) > 0) {
  }
  close(fd);
  return true;
}

// Hands the name of every entry of `path` that begins with a digit to
// `visit`; the names are used as they are, never converted.
template <class Visit>
void forEachNumericName(const char* path, Visit&& visit) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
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
// each task in turn from /proc/<tid>/task/<tid>/.
template <size_t N>
Count walk(const char* const (&files)[N]) {
  Count count;
  forEachNumericName("/proc", [&](const char* pid) {
    Path taskDir;
    taskDir.append("/proc/");
    taskDir.append(pid);
    taskDir.append("/task");
    forEachNumericName(taskDir.text, [&](const char* tid) {
      ++count.tasks;
      Path path;
      path.append("/proc/");
      path.append(tid);
      path.append("/task/");
      path.append(tid);
      path.append("/");
      const size_t stem = path.length;
      for (const char* file : files) {
        path.length = stem;
        path.append(file);
        if (readToEnd(path.text)) ++count.files;
      }
    });
  });
  return count;
}

// One read, as the module's scan of the cpu line needs: the kernel writes
// the whole of /proc/stat on the first read, whatever its size.
void readTotal(Count& count) {
  const int fd = open("/proc/stat", O_RDONLY);
  if (fd < 0) return;
  char block[kFileBlock];
  if (read(fd, block, sizeof block) > 0) ++count.files;
  close(fd);
}

const char* const kFirstPassFiles[] = {"stat"};
const char* const kSecondPassFiles[] = {"stat", "statm"};

}  // namespace

Count firstPass() {
  return walk(kFirstPassFiles);
}

Count secondPass() {
  return walk(kSecondPassFiles);
}

Count call() {
  Count count;
  readTotal(count);
  const Count first = firstPass();
  const Count second = secondPass();
  readTotal(count);
  count.tasks = second.tasks;
  count.files += first.files + second.files;
  return count;
}

}  // namespace kernel_floor
