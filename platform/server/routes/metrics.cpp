/*
 * Renders the outcome of one list call in the Prometheus text format: a success flag and a
 * duration in either case, then task counts and figures per command name when the payload is well
 * formed. FormatMetrics has summarize check the JSON rows and fold them into a Summary, then
 * writes one family after another from it. Names in the Summary are views into the JSON document
 * or into the Summary's own decoded table, so the document must outlive it. Merging the
 * lowest-ranked names into one group bounds the number of command series.
 */
#include "platform/server/routes/metrics.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json_writer.h"
#include "utf8.h"

namespace kelp_webd {

namespace {

// A macro because only string literals join at compile time: kSuccessHeader and
// kUnansweredExposition both take their text from here and so cannot differ.
#define KELP_SUCCESS_HEADER                                                                   \
  "# HELP kelp_list_success Whether the list call behind this scrape answered a well-formed " \
  "list (1) or failed (0); when it failed, no other family but the duration is given.\n"      \
  "# TYPE kelp_list_success gauge\n"

constexpr char kSuccessHeader[] = KELP_SUCCESS_HEADER;

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr uint64_t kBytesPerKib = 1024;
// The module's CPU share is in tenths of a percent of the whole machine.
constexpr uint64_t kCpuPerWhole = 1000;

struct Group {
  uint64_t threads = 0;
  uint64_t cpu = 0;  // summed, in tenths of a percent
  uint64_t rss = 0;  // the largest, in KiB
  uint64_t shr = 0;  // the largest, in KiB

  void add(uint64_t taskCpu, uint64_t taskRss, uint64_t taskShr) {
    ++threads;
    cpu += taskCpu;
    rss = std::max(rss, taskRss);
    shr = std::max(shr, taskShr);
  }
  // Follows the same sums and maxima as add(), so a merged group reads as if its tasks had been
  // added one by one.
  void merge(const Group& other) {
    threads += other.threads;
    cpu += other.cpu;
    rss = std::max(rss, other.rss);
    shr = std::max(shr, other.shr);
  }
};

using Named = std::pair<std::string_view, Group>;

struct Summary {
  uint64_t tasks = 0;
  // Ordered by name, so the state series come out in the same order on every scrape.
  std::map<std::string_view, uint64_t> states;
  std::vector<Named> commands;  // ranked; the merged rest last, when there is one
  uint64_t dropped = 0;
  // Names as sent, by their bytes, for those that are not valid UTF-8.
  std::unordered_map<std::string_view, std::string> decoded;
};

// `bytes` as the JSON writer sends them, every byte that begins no valid
// sequence as U+FFFD: names that are sent alike are one label value, and
// one group, as the page groups them.
std::string_view sentName(std::string_view bytes, Summary& summary) {
  bool valid = true;
  kelp_text::WalkUtf8(
      bytes.data(), bytes.size(), [](std::size_t, std::size_t, char32_t) {},
      [&valid](std::size_t) { valid = false; });
  if (valid) return bytes;
  // Elements of an unordered_map stay in place when it grows, so views returned earlier remain
  // valid. The key is the raw bytes, so a name that repeats is converted once.
  const auto [found, added] = summary.decoded.try_emplace(bytes);
  if (added) found->second = kelp_call::ReplaceInvalidUtf8(std::string(bytes));
  return found->second;
}

bool stringOf(const Json::Value& value, std::string_view& text) {
  const char* begin = nullptr;
  const char* end = nullptr;
  // Taking both ends of the string, rather than a C string, keeps a name with a NUL in it whole.
  if (!value.isString() || !value.getString(&begin, &end)) return false;
  text = std::string_view(begin, static_cast<std::size_t>(end - begin));
  return true;
}

// A non-negative integer no larger than `limit`: larger values than /proc
// can hold are a malformed payload, and keep the sums and the byte counts
// within 64 bits.
bool countOf(const Json::Value& value, uint64_t limit, uint64_t& count) {
  if (!value.isUInt64()) return false;
  // Written even when the value is over the limit, so callers must go by the result.
  count = value.asUInt64();
  return count <= limit;
}

// Most CPU first, then most memory. The name settles ties, and since group names are unique the
// order is total; without it the hash map's arbitrary order would decide which tied names are
// kept.
bool rankedBefore(const Named& a, const Named& b) {
  if (a.second.cpu != b.second.cpu) return a.second.cpu > b.second.cpu;
  if (a.second.rss != b.second.rss) return a.second.rss > b.second.rss;
  return a.first < b.first;
}

// Returns false at the first malformed row rather than counting part of a list. The tasks and
// states may be partly filled by then, so the summary must not be printed after a false.
bool summarize(const Json::Value& data, std::size_t maxCommands, Summary& summary) {
  if (!data.isObject()) return false;
  const Json::Value& list = data["process"];
  if (!list.isArray()) return false;
  constexpr uint64_t kMaxCpu = std::numeric_limits<uint32_t>::max();
  constexpr uint64_t kMaxKib = std::numeric_limits<uint64_t>::max() / kBytesPerKib;
  std::unordered_map<std::string_view, Group> groups;
  for (const Json::Value& task : list) {
    std::string_view command;
    std::string_view state;
    uint64_t cpu = 0;
    uint64_t rss = 0;
    uint64_t shr = 0;
    // isObject has to come first, since JsonCpp looks up members only in objects and null. A
    // missing member reads as null, which the type checks then turn down.
    if (!task.isObject() || !stringOf(task["command"], command) ||
        !stringOf(task["status"], state) || !countOf(task["cpu"], kMaxCpu, cpu) ||
        !countOf(task["mem"], kMaxKib, rss) || !countOf(task["mem_shared"], kMaxKib, shr)) {
      return false;
    }
    ++summary.tasks;
    ++summary.states[sentName(state, summary)];
    groups[sentName(command, summary)].add(cpu, rss, shr);
  }
  summary.commands.assign(groups.begin(), groups.end());
  std::sort(summary.commands.begin(), summary.commands.end(), rankedBefore);
  // With room for every name nothing is merged, and a real "other" keeps its own rank.
  if (summary.commands.size() <= maxCommands) return true;

  // A real "other" joins the merged rest wherever it ranks, so that the
  // label value "other" names one series.
  Group rest;
  std::vector<Named> kept;
  kept.reserve(maxCommands + 1);
  // With maxCommands 2 and the ranking a, other, b, c, the names a and b are kept, other and c go
  // into the rest, and dropped is 1: a real "other" is not counted as dropped.
  for (const Named& named : summary.commands) {
    if (named.first == kOtherCommand) {
      rest.merge(named.second);
    } else if (kept.size() < maxCommands) {
      kept.push_back(named);
    } else {
      rest.merge(named.second);
      ++summary.dropped;
    }
  }
  // The rest goes last whatever its figures, which makes at most maxCommands + 1 series in a
  // family.
  kept.emplace_back(kOtherCommand, rest);
  summary.commands = std::move(kept);
  return true;
}

void appendCount(std::string& out, uint64_t value) {
  // A 64-bit value has at most 20 digits, so to_chars cannot run out of room. It writes no NUL,
  // hence the append up to result.ptr.
  char buffer[24];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// value / 1000, exactly: "0.066", "1.5", "0".
void appendThousandths(std::string& out, uint64_t value) {
  appendCount(out, value / kCpuPerWhole);
  uint64_t fraction = value % kCpuPerWhole;
  if (fraction == 0) return;
  char digits[4] = {static_cast<char>('0' + fraction / 100),
                    static_cast<char>('0' + fraction / 10 % 10),
                    static_cast<char>('0' + fraction % 10), '\0'};
  std::size_t length = 3;
  // The fraction is not 0 here, so some digit stops the loop: 500 is cut to "5", while 66 stays
  // "066".
  while (digits[length - 1] == '0')
    --length;
  out += '.';
  out.append(digits, length);
}

void appendHeader(std::string& out, const char* name, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += " gauge\n";
}

// Stops after the blank that precedes the value; the caller adds the value and the line end.
void appendLabelled(std::string& out, const char* name, const char* label, std::string_view value) {
  out += name;
  out += '{';
  out += label;
  out += "=\"";
  AppendLabelValue(out, value.data(), value.size());
  out += "\"} ";
}

// Calls value to append one group's figure to the line already begun. The format wants all series
// of a family together under its header, so each family walks the commands again.
template <class Value>
void appendCommandFamily(std::string& out, const Summary& summary, const char* name,
                         const char* help, Value value) {
  appendHeader(out, name, help);
  for (const Named& named : summary.commands) {
    appendLabelled(out, name, "command", named.first);
    value(out, named.second);
    out += '\n';
  }
}

}  // namespace

const char kUnansweredExposition[] = KELP_SUCCESS_HEADER "kelp_list_success 0\n";

#undef KELP_SUCCESS_HEADER

// Inside a quoted label value the format needs backslash, quote and newline escaped; a raw newline
// would end the sample line early. Other valid sequences are copied unchanged.
void AppendLabelValue(std::string& out, const char* bytes, std::size_t size) {
  kelp_text::WalkUtf8(
      bytes, size,
      [&](std::size_t at, std::size_t length, char32_t codePoint) {
        if (codePoint == '\\') {
          out += "\\\\";
        } else if (codePoint == '"') {
          out += "\\\"";
        } else if (codePoint == '\n') {
          out += "\\n";
        } else {
          out.append(bytes + at, length);
        }
      },
      [&](std::size_t) { out += kReplacement; });
}

std::string FormatMetrics(const ListOutcome& outcome, std::size_t maxCommands) {
  Summary summary;
  // The order matters: data is dereferenced only after the call is known to have succeeded and the
  // pointer is set. A payload that summarize turns down is reported as a failed call.
  const bool success =
      outcome.success && outcome.data != nullptr && summarize(*outcome.data, maxCommands, summary);
  std::string out;
  out.reserve(256 + summary.commands.size() * 200);
  out += kSuccessHeader;
  out += success ? "kelp_list_success 1\n" : "kelp_list_success 0\n";
  appendHeader(out, "kelp_list_duration_seconds",
               "Wall time of the list call behind this scrape, its CPU sampling window included.");
  char seconds[32];
  // The comparison is false for a negative number and for NaN, so both print as 0.000000.
  std::snprintf(seconds, sizeof seconds, "%.6f", outcome.seconds > 0 ? outcome.seconds : 0.0);
  out += "kelp_list_duration_seconds ";
  out += seconds;
  out += '\n';
  // Leaving here also keeps a partly filled summary out of the answer.
  if (!success) return out;

  appendHeader(out, "kelp_list_tasks", "Tasks (threads of every process) the list call listed.");
  out += "kelp_list_tasks ";
  appendCount(out, summary.tasks);
  out += '\n';
  appendHeader(out, "kelp_tasks",
               "Tasks by state letter (R running, S sleeping, D waiting on I/O, ...).");
  for (const auto& [state, count] : summary.states) {
    appendLabelled(out, "kelp_tasks", "state", state);
    appendCount(out, count);
    out += '\n';
  }
  appendCommandFamily(
      out, summary, "kelp_command_threads", "Threads per command name.",
      [](std::string& text, const Group& group) { appendCount(text, group.threads); });
  // Tenths of a percent are already thousandths of the whole machine, so a sum of 66 prints as
  // 0.066 with no conversion.
  appendCommandFamily(
      out, summary, "kelp_command_cpu_ratio",
      "Summed CPU share of a command name's threads over the list call's window, as a fraction "
      "of the whole machine.",
      [](std::string& text, const Group& group) { appendThousandths(text, group.cpu); });
  appendCommandFamily(
      out, summary, "kelp_command_resident_bytes",
      "Largest resident size among a command name's threads. Every thread "
      "reports its whole process's memory and the list has no process id, so a "
      "sum would count a process once per thread.",
      [](std::string& text, const Group& group) { appendCount(text, group.rss * kBytesPerKib); });
  appendCommandFamily(
      out, summary, "kelp_command_shared_bytes",
      "Largest shared resident size among a command name's threads. Every "
      "thread reports its whole process's memory and the list has no process "
      "id, so a sum would count a process once per thread.",
      [](std::string& text, const Group& group) { appendCount(text, group.shr * kBytesPerKib); });
  appendHeader(out, "kelp_command_names_dropped",
               "Command names beyond the bound on series, merged into command=\"other\".");
  out += "kelp_command_names_dropped ";
  appendCount(out, summary.dropped);
  out += '\n';
  return out;
}

}  // namespace kelp_webd
