#include "process_lib/process_lib.h"

#include <dirent.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace process_lib {
namespace {

// Log lines carry this file's name and fixed line numbers, so that the
// messages stay the same whatever happens to the layout of the source.
constexpr char kSourceFile[] = "process_lib.cpp";
constexpr int kOpenDirLine = 57;
constexpr int kOpenStatLine = 89;
constexpr int kReadStatLine = 96;
constexpr int kStatFormatLine = 98;

constexpr char kProcStat[] = "/proc/stat";

// A read stops one byte short of the buffer, so its last byte stays 0 and
// the text is always terminated.
constexpr size_t kLineBufferSize = 1024;
constexpr int kLineLimit = 1023;
constexpr size_t kPathLimit = 4095;
constexpr size_t kLinkLimit = 4095;

// The kernel cuts command names to 15 bytes, so a name of that length may be
// a cut one; the executable's own name is then the better name.
constexpr size_t kNameThreshold = 15;
// Workers of this executable all share its name; the first word of their
// command line tells them apart.
constexpr std::string_view kCommandLineExecutable = "kelpscgi";
constexpr int kWordDelimiter = ' ';

struct StreamCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

struct BufferFree {
  void operator()(char* buffer) const { std::free(buffer); }
};

FILE* openForReading(const char* path) {
  return fopen64(path, "r");
}

// Reads the first kLineLimit - 1 bytes of a stat file, not just its first
// line: a task can put a newline into its own name, and the real end of the
// name is then only found by the last ")" of the whole text.
bool readStatText(FILE* stream, char (&buffer)[kLineBufferSize]) {
  return std::fread(buffer, 1, kLineLimit - 1, stream) > 0;
}

// The text after the last component separator; the whole text when there is
// none. A trailing "/" is not stripped first.
std::string_view lastComponent(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void formatTaskPath(char (&path)[kPathLimit], int32_t tid, const char* file) {
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/%s", tid, tid, file);
}

// Names a kelpscgi worker after the first word of its command line, blank
// included; the arguments are NUL-separated, so the word ends at a NUL too.
void nameFromCommandLine(TaskInfo& info) {
  char* rawWord = nullptr;
  size_t size = 0;
  char path[kPathLimit] = {};
  formatTaskPath(path, info.pid, "cmdline");
  Stream cmdline(openForReading(path));
  if (!cmdline) return;
  const ssize_t read = getdelim(&rawWord, &size, kWordDelimiter, cmdline.get());
  std::unique_ptr<char, BufferFree> word(rawWord);
  if (read > 0) info.command = lastComponent(word.get());
}

// Replaces a possibly cut name by the last component of the exe link.
void nameFromExecutable(TaskInfo& info) {
  char path[kPathLimit] = {};
  char target[kLinkLimit] = {};
  formatTaskPath(path, info.pid, "exe");
  const ssize_t length = readlink(path, target, sizeof target);
  if (length <= 0) return;
  info.command = lastComponent(std::string_view(target, static_cast<size_t>(length)));
  if (info.command == kCommandLineExecutable) nameFromCommandLine(info);
}

}  // namespace

bool forEachNumericEntry(const char* path, EntryVisitor visitor, void* context) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(path));
  if (!dir) {
    const int error = errno;
    if (error == ENOENT) return true;
    syslog(LOG_ERR, "%s:%d Fail to open dir [%s], errno=[%d/%m]", kSourceFile, kOpenDirLine, path,
           error);
    return false;
  }
  while (const struct dirent64* entry = readdir64(dir.get())) {
    const char* name = entry->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    visitor(static_cast<int32_t>(std::strtol(name, nullptr, 10)), context);
  }
  return true;
}

bool getTaskInfo(TaskInfo& info) {
  unsigned long utime = 0;
  unsigned long stime = 0;
  unsigned long vsize = 0;
  long resident = 0;
  long shared = 0;
  char line[kLineBufferSize] = {};
  char path[kPathLimit] = {};

  formatTaskPath(path, info.pid, "stat");
  Stream stat(openForReading(path));
  if (!stat) return false;
  if (!readStatText(stat.get(), line)) return false;

  char* nameEnd = std::strrchr(line, ')');
  char* nameBegin = std::strchr(line, '(');
  if (nameBegin == nullptr || nameEnd == nullptr || nameEnd < nameBegin) return false;
  *nameEnd = '\0';
  info.command.assign(nameBegin + 1, nameEnd);

  // The state letter stands right after ") "; the buffer's zero tail makes
  // the text empty when the name ends the file.
  const int stored = std::sscanf(nameEnd + 2,
                                 "%c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %lu %lu "
                                 "%*s %*s %*s %*s %*s %*s %*s %lu",
                                 &info.status, &utime, &stime, &vsize);
  if (stored != 4) return false;
  info.ticks = static_cast<uint32_t>(utime + stime);
  info.vsize = static_cast<uint32_t>(vsize);

  if (info.command.size() + 1 > kNameThreshold) nameFromExecutable(info);

  formatTaskPath(path, info.pid, "statm");
  Stream statm(openForReading(path));
  if (!statm) return false;
  bool complete = false;
  if (std::fgets(line, kLineLimit, statm.get()) != nullptr &&
      std::sscanf(line, "%*d %ld %ld", &resident, &shared) == 2) {
    info.residentPages = static_cast<int32_t>(resident);
    info.sharedPages = static_cast<int32_t>(shared);
    complete = true;
  }
  stat.reset();
  statm.reset();
  return complete;
}

bool getTotalCpuTick(uint64_t& total) {
  unsigned long long counters[8] = {};
  Stream stat(openForReading(kProcStat));
  if (!stat) {
    const int error = errno;
    syslog(LOG_ERR, "%s:%d Fail to open file [%s], errno=[%d/%m]", kSourceFile, kOpenStatLine,
           kProcStat, error);
    return false;
  }
  const int read = std::fscanf(stat.get(), "cpu %llu %llu %llu %llu %llu %llu %llu %llu",
                               &counters[0], &counters[1], &counters[2], &counters[3], &counters[4],
                               &counters[5], &counters[6], &counters[7]);
  if (read < 0) {
    const int error = errno;
    syslog(LOG_ERR, "%s:%d Fail to read input from file [%s], errno=[%d/%m]", kSourceFile,
           kReadStatLine, kProcStat, error);
    return false;
  }
  // user, nice, system and idle are always there; older kernels stop there.
  if (read < 4) {
    syslog(LOG_ERR, "%s:%d The file [%s] format  is invalid, ret=[%d]", kSourceFile,
           kStatFormatLine, kProcStat, read);
    return false;
  }
  uint64_t sum = 0;
  for (unsigned long long counter : counters)
    sum += counter;
  total = sum;
  return true;
}

bool forEachTask(EntryVisitor visitor, void* context) {
  struct TaskWalk {
    EntryVisitor visitor;
    void* context;
  } walk{visitor, context};
  return forEachNumericEntry(
      "/proc",
      +[](int32_t pid, TaskWalk& tasks) {
        char taskDir[kPathLimit] = {};
        std::snprintf(taskDir, sizeof taskDir, "/proc/%d/task", pid);
        forEachNumericEntry(taskDir, tasks.visitor, tasks.context);
      },
      walk);
}

bool getProcessTickMap(TickMap& map) {
  return forEachTask(
      +[](int32_t tid, TickMap& sample) {
        unsigned long utime = 0;
        unsigned long stime = 0;
        char line[kLineBufferSize] = {};
        char path[kPathLimit] = {};
        formatTaskPath(path, tid, "stat");
        // The deleter runs only for a stream that was opened; should the
        // holder itself fail to allocate, it still closes the stream.
        std::shared_ptr<FILE> stream(openForReading(path), [](FILE* open) {
          if (open != nullptr) std::fclose(open);
        });
        if (!stream) return;
        if (!readStatText(stream.get(), line)) return;
        const char* nameEnd = std::strrchr(line, ')');
        if (nameEnd == nullptr) return;
        if (std::sscanf(nameEnd + 1, "%*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %lu %lu", &utime,
                        &stime) != 2)
          return;
        sample.try_emplace(tid, static_cast<int32_t>(static_cast<uint32_t>(utime + stime)));
      },
      map);
}

}  // namespace process_lib
