#include "fuzz/model.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace model {
namespace {

// The model reads "%lu" and "%ld" as 64-bit conversions; the fuzz targets
// are built for the machine they run on, where long has 64 bits.
static_assert(sizeof(long) == 8, "the fuzz targets model a 64-bit long");

constexpr size_t kBufferSize = 1024;
// A stat reader reads this many bytes; a statm line (fgets with a size of
// 1023) stores at most as many characters.
constexpr size_t kReadLimit = 1022;
constexpr size_t kNameThreshold = 15;
constexpr size_t kLinkLimit = 4095;
constexpr std::string_view kCommandLineExecutable = "kelpscgi";
constexpr std::string_view kDeletedMarker = " (deleted)";
constexpr uint64_t kMaxMagnitude = std::numeric_limits<uint64_t>::max();

// White space in the C locale.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view upToNul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

std::string_view afterLastSlash(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string taskPath(int32_t tid, const char* file) {
  const std::string id = std::to_string(tid);
  return "/proc/" + id + "/task/" + id + "/" + file;
}

// What a stat reader makes of `file`: `read` applied to its first line, and
// to its first 1022 bytes when that finds nothing and the line ends in a
// newline. None for an empty file.
template <class Read>
auto readStat(std::string_view file, Read read) -> decltype(read(std::declval<StatBuffer>())) {
  const StatBuffer line(file, StatBuffer::Part::kFirstLine);
  if (!line.readSomething()) return std::nullopt;
  auto found = read(line);
  if (!found && line.endsInNewline()) found = read(StatBuffer(file, StatBuffer::Part::kWhole));
  return found;
}

// The fields of a task's stat file that getTaskInfo keeps.
struct TaskStat {
  std::string name;
  char status = 0;
  uint64_t ticks = 0;  // utime + stime
  uint64_t vsize = 0;
};

std::optional<TaskStat> readTaskStat(const StatBuffer& stat) {
  const std::string_view text = stat.text();
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  TaskStat fields;
  fields.name = std::string(text.substr(open + 1, close - open - 1));
  // State, ten skipped fields, utime and stime, seven skipped fields, vsize;
  // the scan begins two characters after the name's ")", whatever they are.
  Scan scan(stat.stringAt(close + 2));
  uint64_t utime = 0;
  uint64_t stime = 0;
  bool scanned = scan.character(fields.status);
  for (int field = 4; scanned && field <= 13; ++field)
    scanned = scan.word();
  scanned = scanned && scan.unsignedNumber(utime) && scan.unsignedNumber(stime);
  for (int field = 16; scanned && field <= 22; ++field)
    scanned = scan.word();
  scanned = scanned && scan.unsignedNumber(fields.vsize);
  if (!scanned) return std::nullopt;
  fields.ticks = utime + stime;
  return fields;
}

std::optional<int32_t> readTicks(const StatBuffer& stat) {
  const size_t close = stat.text().rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // Fields 3 to 13 are skipped as words, then utime and stime.
  Scan scan(stat.stringAt(close + 1));
  for (int field = 3; field <= 13; ++field) {
    if (!scan.word()) return std::nullopt;
  }
  uint64_t utime = 0;
  uint64_t stime = 0;
  if (!scan.unsignedNumber(utime) || !scan.unsignedNumber(stime)) return std::nullopt;
  return low32AsSigned(utime + stime);
}

}  // namespace

bool Scan::fail(Stop why) {
  stop_ = why;
  return false;
}

void Scan::skipSpace() {
  while (at_ < input_.size() && isSpace(input_[at_]))
    ++at_;
}

bool Scan::literal(char expected) {
  if (at_ == input_.size()) return fail(Stop::kInputEnd);
  if (input_[at_] != expected) return fail(Stop::kMismatch);
  ++at_;
  return true;
}

bool Scan::character(char& out) {
  if (at_ == input_.size()) return fail(Stop::kInputEnd);
  out = input_[at_++];
  return true;
}

bool Scan::word() {
  skipSpace();
  if (at_ == input_.size()) return fail(Stop::kInputEnd);
  while (at_ < input_.size() && !isSpace(input_[at_]))
    ++at_;
  return true;
}

bool Scan::number(Digits& digits) {
  skipSpace();
  if (at_ == input_.size()) return fail(Stop::kInputEnd);
  if (input_[at_] == '+' || input_[at_] == '-') {
    digits.negative = input_[at_] == '-';
    ++at_;
  }
  // A sign alone, at the end of the input or not, is no number.
  if (at_ == input_.size() || !isDigit(input_[at_])) return fail(Stop::kMismatch);
  while (at_ < input_.size() && isDigit(input_[at_])) {
    const uint64_t digit = static_cast<uint64_t>(input_[at_] - '0');
    if (!digits.overflow) {
      if (digits.magnitude > (kMaxMagnitude - digit) / 10) {
        digits.overflow = true;
      } else {
        digits.magnitude = digits.magnitude * 10 + digit;
      }
    }
    ++at_;
  }
  return true;
}

bool Scan::unsignedNumber(uint64_t& out) {
  Digits digits;
  if (!number(digits)) return false;
  if (digits.overflow) {
    out = kMaxMagnitude;
  } else {
    out = digits.negative ? 0 - digits.magnitude : digits.magnitude;
  }
  return true;
}

bool Scan::signedNumber(int64_t& out) {
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  constexpr uint64_t kMaxNegative = kMaxPositive + 1;  // the magnitude of the minimum
  Digits digits;
  if (!number(digits)) return false;
  if (digits.negative) {
    if (digits.overflow || digits.magnitude >= kMaxNegative) {
      out = std::numeric_limits<int64_t>::min();
    } else {
      out = -static_cast<int64_t>(digits.magnitude);
    }
  } else if (digits.overflow || digits.magnitude > kMaxPositive) {
    out = std::numeric_limits<int64_t>::max();
  } else {
    out = static_cast<int64_t>(digits.magnitude);
  }
  return true;
}

int Scan::result(int stored) const {
  return stored == 0 && stop_ == Stop::kInputEnd ? -1 : stored;
}

int32_t low32AsSigned(uint64_t value) {
  const int64_t low = static_cast<int64_t>(value & 0xffffffffu);
  return static_cast<int32_t>(low >= 0x80000000 ? low - 0x100000000 : low);
}

StatBuffer::StatBuffer(std::string_view file, Part part)
    : read_(std::min(file.size(), kReadLimit)) {
  const size_t newline = file.find('\n');
  if (part == Part::kFirstLine && newline != std::string_view::npos) {
    read_ = std::min(read_, newline + 1);
  }
  std::copy_n(file.data(), read_, bytes_.begin());
}

std::string_view StatBuffer::text() const {
  return upToNul(std::string_view(bytes_.data(), read_));
}

std::string_view StatBuffer::stringAt(size_t offset) const {
  // The buffer's last bytes are never read into, so the string ends in it.
  return upToNul(std::string_view(bytes_.data() + offset, kBufferSize - offset));
}

TaskExpectation expectTaskInfo(int32_t tid, const TaskFiles& files) {
  TaskExpectation expected;
  expected.paths.push_back(taskPath(tid, "stat"));

  const std::optional<TaskStat> stat = readStat(files.stat, readTaskStat);
  if (!stat) return expected;
  expected.status = stat->status;
  expected.ticks = static_cast<uint32_t>(stat->ticks & 0xffffffffu);
  expected.vsize = static_cast<uint32_t>(stat->vsize & 0xffffffffu);

  expected.command = stat->name;
  if (stat->name.size() >= kNameThreshold) {
    expected.paths.push_back(taskPath(tid, "exe"));
    if (files.exeTarget && !files.exeTarget->empty()) {
      std::string_view target = std::string_view(*files.exeTarget).substr(0, kLinkLimit);
      // The kernel marks a deleted executable's target; one marker is
      // dropped, whatever comes before it.
      if (target.size() >= kDeletedMarker.size() &&
          target.compare(target.size() - kDeletedMarker.size(), kDeletedMarker.size(),
                         kDeletedMarker) == 0) {
        target = target.substr(0, target.size() - kDeletedMarker.size());
      }
      expected.command = std::string(afterLastSlash(target));
      if (expected.command == kCommandLineExecutable) {
        expected.paths.push_back(taskPath(tid, "cmdline"));
        if (files.cmdline) {
          // The first word keeps the blank that ends it; the NUL-separated
          // arguments end its text at their first NUL.
          const std::string_view line = *files.cmdline;
          const size_t blank = line.find(' ');
          const std::string_view word =
              blank == std::string_view::npos ? line : line.substr(0, blank + 1);
          if (!word.empty()) expected.command = std::string(afterLastSlash(upToNul(word)));
        }
      }
    }
  }

  expected.paths.push_back(taskPath(tid, "statm"));
  if (!files.statm || files.statm->empty()) return expected;
  const std::string_view statm = *files.statm;
  // One line, newline included, of at most kReadLimit characters.
  const size_t newline = statm.find('\n');
  const size_t lineEnd = newline == std::string_view::npos ? statm.size() : newline + 1;
  Scan pages(upToNul(statm.substr(0, std::min(lineEnd, kReadLimit))));
  int64_t size = 0;
  int64_t resident = 0;
  int64_t shared = 0;
  if (!(pages.signedNumber(size) && pages.signedNumber(resident) && pages.signedNumber(shared))) {
    return expected;
  }
  expected.residentPages = low32AsSigned(static_cast<uint64_t>(resident));
  expected.sharedPages = low32AsSigned(static_cast<uint64_t>(shared));
  expected.result = true;
  return expected;
}

CpuExpectation expectTotalCpuTick(std::string_view file) {
  CpuExpectation expected;
  std::array<uint64_t, 8> counters{};
  Scan scan(file);
  int stored = 0;
  if (scan.literal('c') && scan.literal('p') && scan.literal('u')) {
    while (stored < 8 && scan.unsignedNumber(counters[static_cast<size_t>(stored)]))
      ++stored;
  }
  expected.scanResult = scan.result(stored);
  expected.result = expected.scanResult >= 4;
  for (uint64_t counter : counters)
    expected.total += counter;
  return expected;
}

std::optional<int32_t> expectTicks(std::string_view file) {
  return readStat(file, readTicks);
}

std::optional<int32_t> expectEntryId(std::string_view name) {
  if (name.empty() || !isDigit(name[0])) return std::nullopt;
  // A leading digit leaves strtol nothing to skip: the id is the value of
  // the leading digits, clamped to long, then cut to 32 bits.
  int64_t value = 0;
  Scan(name).signedNumber(value);
  return low32AsSigned(static_cast<uint64_t>(value));
}

}  // namespace model
