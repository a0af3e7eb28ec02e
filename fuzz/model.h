// An independent reading of the bytes that the fuzz targets put into the fake
// /proc tree: what each reader must make of them. Each field is read as the
// scanf directive that defines it reads ("%c", "%*s", "%lu", "%ld", "%llu",
// as glibc implements them in the C locale), whether the reader scans it with
// fscanf (the cpu line) or steps over words and converts numbers with strtoul
// and strtol (a task's files); the readers' own rules are written out by hand
// too, so that a target compares the readers' results with a second parse
// instead of with the same library calls.
#ifndef KELP_FUZZ_MODEL_H_
#define KELP_FUZZ_MODEL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace model {

// A cursor over a text read field by field, as one scanf call with these
// directives reads it. Each directive returns false when the scan stops
// there; stop() then tells why.
class Scan {
 public:
  enum class Stop { kNone, kInputEnd, kMismatch };

  // A text read in memory ends at its terminator: pass it up to its first
  // NUL. For fscanf the input is the whole file, NUL bytes included.
  explicit Scan(std::string_view input) : input_(input) {}

  // An ordinary character of the format: it must be the next character.
  bool literal(char expected);
  // "%c": the next character, white space included.
  bool character(char& out);
  // "%*s": skips white space, then one or more other characters.
  bool word();
  // "%lu" (64 bits wide on the targets' machines) or "%llu": white space,
  // an optional sign, one or more digits, converted as strtoull converts:
  // a magnitude beyond the type gives its maximum, a minus sign negates
  // modulo 2^64.
  bool unsignedNumber(uint64_t& out);
  // "%ld" or "%*d": as above, converted as strtol converts: a value beyond
  // the range of long is clamped to its end.
  bool signedNumber(int64_t& out);

  Stop stop() const { return stop_; }
  // What the scan call returns after `stored` stored conversions: -1 when
  // the input ended before any conversion, else the count.
  int result(int stored) const;

 private:
  struct Digits {
    bool negative = false;
    bool overflow = false;  // beyond 2^64 - 1
    uint64_t magnitude = 0;
  };
  void skipSpace();
  bool number(Digits& digits);
  bool fail(Stop why);

  std::string_view input_;
  size_t at_ = 0;
  Stop stop_ = Stop::kNone;
};

// The low 32 bits of a value read as a signed 32-bit number.
int32_t low32AsSigned(uint64_t value);

// What a stat reader holds after reading a stat file, in a zero-filled buffer
// of 1024: the file's first line, its newline included, or its first 1022
// bytes when the line is longer (kFirstLine); or its first 1022 bytes
// (kWhole). A reader reads the whole when the first line ends in a newline
// and does not hold the fields that the reader needs.
class StatBuffer {
 public:
  enum class Part { kFirstLine, kWhole };

  StatBuffer(std::string_view file, Part part);
  // False when the read yields nothing (an empty file).
  bool readSomething() const { return read_ > 0; }
  // True when the bytes read end in a newline, so that more may follow.
  bool endsInNewline() const { return read_ > 0 && bytes_[read_ - 1] == '\n'; }
  // The text up to the first NUL, as the string functions see it.
  std::string_view text() const;
  // The string that starts at `offset` of the buffer (offset < 1024).
  std::string_view stringAt(size_t offset) const;

 private:
  std::array<char, 1024> bytes_{};
  size_t read_ = 0;
};

// One task's files as a target wrote them; an absent optional is a missing
// file or, for exe, no link.
struct TaskFiles {
  std::string stat;
  std::optional<std::string> statm;
  std::optional<std::string> cmdline;
  std::optional<std::string> exeTarget;
};

// What getTaskInfo must do with those files.
struct TaskExpectation {
  bool result = false;
  // The /proc paths it must ask for, in order.
  std::vector<std::string> paths;
  // Meaningful when result is true.
  std::string command;
  char status = 0;
  uint32_t ticks = 0;
  uint32_t vsize = 0;
  int32_t residentPages = 0;
  int32_t sharedPages = 0;
};

TaskExpectation expectTaskInfo(int32_t tid, const TaskFiles& files);

// What getTotalCpuTick must do with /proc/stat holding `file`.
struct CpuExpectation {
  int scanResult = 0;  // fscanf's result: -1, or the count of numbers stored
  bool result = false;
  uint64_t total = 0;  // meaningful when result is true
};

CpuExpectation expectTotalCpuTick(std::string_view file);

// The value getProcessTickMap must record for a task whose stat file holds
// `file`; none when the task gets no entry.
std::optional<int32_t> expectTicks(std::string_view file);

// The id the directory walker must hand on for an entry of this name; none
// when the name does not begin with a decimal digit.
std::optional<int32_t> expectEntryId(std::string_view name);

}  // namespace model

#endif  // KELP_FUZZ_MODEL_H_
