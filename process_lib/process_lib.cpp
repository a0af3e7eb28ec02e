#include "process_lib/process_lib.h"

#include <dirent.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace process_lib {
namespace {

// Log lines carry this file's name and fixed line numbers, so that the
// messages stay the same whatever happens to the layout of the source. Their
// texts are fixed as well, the double blank of "format  is invalid"
// included: what reads the log matches them as they are.
constexpr char kSourceFile[] = "process_lib.cpp";
constexpr int kOpenDirLine = 57;
constexpr int kOpenStatLine = 89;
constexpr int kReadStatLine = 96;
constexpr int kStatFormatLine = 98;

constexpr char kProcStat[] = "/proc/stat";

// A text read into a line buffer has at most kLineLimit - 1 bytes (fgets
// stores that many characters and its terminator), so the buffer's last two
// bytes stay 0: the text is always terminated, and when ")" ends a stat text,
// the byte two past it, where the state letter is looked for, is still in the
// buffer.
constexpr size_t kLineBufferSize = 1024;
constexpr int kLineLimit = 1023;
constexpr size_t kPathLimit = 4095;
constexpr size_t kLinkLimit = 4095;
// The buffer of a stream read line by line, on the caller's stack. It has the
// size that stdio would pick for a /proc file (its block size, 1024), without
// the fstat that finds that size and the allocation that holds it; a task's
// stat or statm text fits it whole.
constexpr size_t kStreamBufferSize = 1024;

// The kernel cuts command names to 15 bytes, so a name of that length may be
// a cut one; the executable's own name is then the better name.
constexpr size_t kNameThreshold = 15;
// Workers of this executable all share its name; the first word of their
// command line tells them apart.
constexpr std::string_view kCommandLineExecutable = "kelpscgi";
// What the kernel appends to the exe link's target once the executable has
// been deleted or replaced, as an upgrade in place does.
constexpr std::string_view kDeletedMarker = " (deleted)";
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

// Reads a stat file into `text` for `parse`, which returns whether the text
// holds the fields it needs; returns what `parse` last returned, or false when
// the file yields nothing. The kernel writes the file as one line, all of it
// on the first read, so the first line is read once and the rest of the file
// only when `parse` does not find its fields in that line. A task can put a
// newline into its own name, but a name has at most 15 bytes, too few for
// the fields that follow it: the line then ends inside the name, whose real
// end is only found by the last ")" of the whole text. Past the first line
// the text is read on to the file's first kLineLimit - 1 bytes.
template <class Parse>
bool readStatText(FILE* stream, char (&streamBuffer)[kStreamBufferSize],
                  char (&text)[kLineBufferSize], const Parse& parse) {
  std::setvbuf(stream, streamBuffer, _IOFBF, sizeof streamBuffer);
  if (std::fgets(text, kLineLimit, stream) == nullptr) return false;
  if (parse(text)) return true;
  // Without a newline the line already holds all that is read: it fills the
  // limit, or the file ends there.
  char* newline = static_cast<char*>(std::memchr(text, '\n', kLineLimit - 1));
  if (newline == nullptr) return false;
  char* rest = newline + 1;
  const size_t read =
      std::fread(rest, 1, static_cast<size_t>(text + kLineLimit - 1 - rest), stream);
  // Ends the text where the read did, whatever the buffer held before.
  rest[read] = '\0';
  return parse(text);
}

// White space as scanf sees it. A blank is white space and a digit never is,
// in every locale; these two make up nearly all of a stat line, and only the
// rest is looked up.
bool isSpace(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte == ' ') return true;
  if (byte >= '0' && byte <= '9') return false;
  return std::isspace(byte) != 0;
}

// Steps over `count` words as scanf's "%*s" does, each with the white space
// before it; a word is a run of anything but white space, and the text ends
// at its terminator. Null when the text ends before the last of the words.
// Only the numbers that are kept are converted.
const char* skipWords(const char* text, int count) {
  for (int word = 0; word < count; ++word) {
    while (isSpace(*text))
      ++text;
    if (*text == '\0') return nullptr;
    while (*text != '\0' && !isSpace(*text))
      ++text;
  }
  return text;
}

// Reads one number as scanf's "%lu" and "%ld" do, the white space before it
// skipped: scanf converts the digits it takes with strtoul or strtol, so the
// value is the same, also after a sign or on an overflow. Null when no digit
// follows.
const char* scanNumber(const char* text, unsigned long& value) {
  char* end = nullptr;
  const unsigned long number = std::strtoul(text, &end, 10);
  if (end == text) return nullptr;
  value = number;
  return end;
}

const char* scanNumber(const char* text, long& value) {
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  if (end == text) return nullptr;
  value = number;
  return end;
}

// The text after the last component separator; the whole text when there is
// none. A trailing "/" is not stripped first.
std::string_view lastComponent(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The paths hold at most two ids of 11 characters each ("-2147483648") and
// a file name of 7 ("cmdline"), far below the path limit, so they are never
// cut. They are written by hand, without a format to parse: three are built
// for every task.
constexpr size_t kLongestTaskPath = sizeof "/proc/-2147483648/task/-2147483648/cmdline";
static_assert(kLongestTaskPath <= kPathLimit, "a task path must fit the path buffer");

char* appendText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Writes `id` in decimal, as "%d" prints it.
char* appendId(char* out, int32_t id) {
  return std::to_chars(out, out + sizeof "-2147483648", id).ptr;
}

// "/proc/<tid>/task/<tid>/<file>": the task's own entry, reached through its
// own id in both places.
void formatTaskPath(char (&path)[kPathLimit], int32_t tid, std::string_view file) {
  char* out = appendText(path, "/proc/");
  out = appendId(out, tid);
  out = appendText(out, "/task/");
  out = appendId(out, tid);
  out = appendText(out, "/");
  *appendText(out, file) = '\0';
}

// "/proc/<pid>/task": the directory of a process's tasks.
void formatTaskDirectory(char (&path)[kPathLimit], int32_t pid) {
  char* out = appendText(path, "/proc/");
  out = appendId(out, pid);
  *appendText(out, "/task") = '\0';
}

// Names a kelpscgi worker after the first word of its command line, blank
// included; the arguments are NUL-separated, so the word ends at a NUL too.
void nameFromCommandLine(TaskInfo& info) {
  char* rawWord = nullptr;
  size_t size = 0;
  char path[kPathLimit];
  formatTaskPath(path, info.pid, "cmdline");
  Stream cmdline(openForReading(path));
  if (!cmdline) return;
  const ssize_t read = getdelim(&rawWord, &size, kWordDelimiter, cmdline.get());
  std::unique_ptr<char, BufferFree> word(rawWord);
  if (read > 0) info.command = lastComponent(word.get());
}

// Replaces a possibly cut name by the last component of the exe link's
// target, a trailing deleted marker stripped first.
void nameFromExecutable(TaskInfo& info) {
  char path[kPathLimit];
  // Only the `length` bytes that readlink stores are looked at.
  char target[kLinkLimit];
  formatTaskPath(path, info.pid, "exe");
  const ssize_t length = readlink(path, target, sizeof target);
  if (length <= 0) return;
  std::string_view executable(target, static_cast<size_t>(length));
  // One marker only: the kernel adds one, and a name may end in it too.
  if (executable.size() >= kDeletedMarker.size() &&
      executable.substr(executable.size() - kDeletedMarker.size()) == kDeletedMarker) {
    executable.remove_suffix(kDeletedMarker.size());
  }
  info.command = lastComponent(executable);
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
  char path[kPathLimit];
  // Declared before the streams, so that they outlive the streams that use
  // them.
  char statBuffer[kStreamBufferSize];
  char statmBuffer[kStreamBufferSize];

  formatTaskPath(path, info.pid, "stat");
  Stream stat(openForReading(path));
  if (!stat) return false;
  const char* nameBegin = nullptr;
  const char* nameEnd = nullptr;
  const auto parse = [&](const char* text) {
    nameEnd = std::strrchr(text, ')');
    nameBegin = std::strchr(text, '(');
    if (nameBegin == nullptr || nameEnd == nullptr || nameEnd < nameBegin) return false;
    // The state letter stands right after ") ", taken as "%c" takes it, with
    // no white space skipped first; the buffer's zero tail makes the text
    // empty when the name ends the file. Fields 4 to 13 are skipped, utime
    // and stime (14 and 15) read, 16 to 22 skipped and vsize (23) read.
    const char* state = nameEnd + 2;
    if (*state == '\0') return false;
    // The words after stime are counted from where its scan stopped, as the
    // scan's own "%*s" would have counted them.
    const char* times = skipWords(state + 1, 10);
    if (times != nullptr) times = scanNumber(times, utime);
    if (times != nullptr) times = scanNumber(times, stime);
    const char* size = times != nullptr ? skipWords(times, 7) : nullptr;
    return size != nullptr && scanNumber(size, vsize) != nullptr;
  };
  if (!readStatText(stat.get(), statBuffer, line, parse)) return false;
  info.command.assign(nameBegin + 1, nameEnd);
  info.status = nameEnd[2];
  info.ticks = static_cast<uint32_t>(utime + stime);
  info.vsize = static_cast<uint32_t>(vsize);

  if (info.command.size() + 1 > kNameThreshold) nameFromExecutable(info);

  formatTaskPath(path, info.pid, "statm");
  Stream statm(openForReading(path));
  if (!statm) return false;
  std::setvbuf(statm.get(), statmBuffer, _IOFBF, sizeof statmBuffer);
  bool complete = false;
  // The first number, the program's size, is only stepped over.
  long programSize = 0;
  const char* pages = std::fgets(line, kLineLimit, statm.get());
  if (pages != nullptr) pages = scanNumber(pages, programSize);
  if (pages != nullptr) pages = scanNumber(pages, resident);
  if (pages != nullptr && scanNumber(pages, shared) != nullptr) {
    info.residentPages = static_cast<int32_t>(resident);
    info.sharedPages = static_cast<int32_t>(shared);
    complete = true;
  }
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
  // A scan that ends at the end of input sets no errno of its own: the
  // message then reports 0, not what an earlier call left.
  errno = 0;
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
        char taskDir[kPathLimit];
        formatTaskDirectory(taskDir, pid);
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
        char path[kPathLimit];
        // Declared before the stream, so that it outlives it.
        char streamBuffer[kStreamBufferSize];
        formatTaskPath(path, tid, "stat");
        // The deleter runs only for a stream that was opened; should the
        // holder itself fail to allocate, it still closes the stream.
        std::shared_ptr<FILE> stream(openForReading(path), [](FILE* open) {
          if (open != nullptr) std::fclose(open);
        });
        if (!stream) return;
        const auto parse = [&utime, &stime](const char* text) {
          const char* nameEnd = std::strrchr(text, ')');
          if (nameEnd == nullptr) return false;
          // Fields 3 to 13 are skipped; utime and stime (14 and 15) are read.
          const char* times = skipWords(nameEnd + 1, 11);
          if (times != nullptr) times = scanNumber(times, utime);
          return times != nullptr && scanNumber(times, stime) != nullptr;
        };
        if (!readStatText(stream.get(), streamBuffer, line, parse)) return;
        // Ids mostly come in ascending order (/proc lists processes by id,
        // and a task directory lists threads in the order of their
        // creation), so the end is where an entry nearly always goes; a
        // wrong hint costs one comparison. The first value met for an id
        // stays either way.
        sample.try_emplace(sample.end(), tid,
                           static_cast<int32_t>(static_cast<uint32_t>(utime + stime)));
      },
      map);
}

}  // namespace process_lib
