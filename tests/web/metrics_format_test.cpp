// The list in the Prometheus text format: the families, label values from
// any bytes, the bound on command names, and a failed call.
#include "platform/server/routes/metrics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"

namespace {

// Turns short rows of tasks into the JSON payload of a list, has FormatMetrics write it as text,
// and reads that text back into a map from series to value. A good list goes through payload,
// format and parse, and its table row names series that must or must not come out. A failure row
// hands FormatMetrics a damaged payload or a cleared success flag, and the whole map is compared.
// parse collects broken rules instead of failing by itself, so a test that calls it has to check
// problems as well as samples.
struct Task {
  std::string command;
  std::string status;
  Json::Value::UInt64 cpu;  // tenths of a percent
  Json::Value::UInt64 mem;  // KiB
  Json::Value::UInt64 shared;
};

Json::Value payload(const std::vector<Task>& tasks) {
  Json::Value data(Json::objectValue);
  // Made an array before the loop, so that no tasks give an empty array and not a missing member.
  // EmptyList needs the first to count as a success, while NoProcessArray needs the second to
  // count as a failure.
  Json::Value& list = data["process"] = Json::Value(Json::arrayValue);
  // Counts up so that threads of one command still differ in pid: three tasks get 100, 101 and
  // 102.
  int pid = 100;
  for (const Task& task : tasks) {
    Json::Value row(Json::objectValue);
    row["pid"] = pid++;
    row["command"] = task.command;
    row["status"] = task.status;
    row["cpu"] = task.cpu;
    row["mem"] = task.mem;
    row["mem_shared"] = task.shared;
    list.append(row);
  }
  return data;
}

struct Exposition {
  // Values stay text, so a comparison also fixes how a number is written: "1.250000" is not equal
  // to "1.25".
  std::map<std::string, std::string> samples;  // series -> value
  std::vector<std::string> problems;           // what breaks the format's rules
};

// Reads `text` as the format requires: every family's HELP and TYPE once,
// before its samples, every line ended, no series twice.
Exposition parse(const std::string& text) {
  Exposition result;
  std::map<std::string, int> help;
  std::map<std::string, int> type;
  // Looked at on the whole text, because getline returns the last line alike with or without its
  // newline. Empty text passes.
  if (!text.empty() && text.back() != '\n') result.problems.emplace_back("unterminated last line");
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
      // Both prefixes are 7 characters long, so the rest begins with the family's name, which ends
      // at the next space.
      const std::string rest = line.substr(7);
      const std::string name = rest.substr(0, rest.find(' '));
      // The third character tells the two headers apart: H of HELP, T of TYPE.
      ++(line[2] == 'H' ? help : type)[name];
      continue;
    }
    // The last space, not the first: a label value may contain spaces, and the number after it
    // does not.
    const std::size_t space = line.rfind(' ');
    if (space == std::string::npos) {
      result.problems.emplace_back("no value: " + line);
      continue;
    }
    const std::string series = line.substr(0, space);
    // A series without labels has no brace; find then gives npos and substr keeps the whole text
    // as the name.
    const std::string name = series.substr(0, series.find('{'));
    // The counts are those up to this line, so a header that follows its sample is still 0 here,
    // and one written twice before it is 2. Looking up an unknown name adds it to help with 0, so
    // the loop at the end reports it as well.
    if (help[name] != 1 || type[name] != 1)
      result.problems.emplace_back("no header before " + line);
    // emplace keeps the first value and returns false for a second one, which is how a repeated
    // series shows.
    if (!result.samples.emplace(series, line.substr(space + 1)).second)
      result.problems.emplace_back("series twice: " + series);
  }
  // Catches a HELP repeated after the family's last sample or in a family without samples, which
  // the check at each sample cannot see.
  for (const auto& [name, count] : help) {
    if (count != 1)
      result.problems.emplace_back(name + " has HELP " + std::to_string(count) + " times");
  }
  return result;
}

// Formats the tasks as a successful call. The outcome holds only a pointer to the payload, so data
// has to live until FormatMetrics returns.
std::string format(const std::vector<Task>& tasks, std::size_t maxCommands = 500) {
  const Json::Value data = payload(tasks);
  kelp_webd::ListOutcome outcome;
  outcome.success = true;
  outcome.data = &data;
  // A fraction that binary holds exactly, so six decimals give 1.250000 without any rounding.
  outcome.seconds = 1.25;
  return kelp_webd::FormatMetrics(outcome, maxCommands);
}

// U+FFFD as written: EF BF BD.
const std::string R = "\xEF\xBF\xBD";

struct FormatCase {
  const char* name;
  std::vector<Task> tasks;
  std::size_t maxCommands;
  std::map<std::string, std::string> expected;  // series that must be there, with their values
  std::set<std::string> absent;                 // series that must not
};
// GoogleTest finds this overload by argument-dependent lookup and shows the row's name in place of
// a dump of its bytes.
void PrintTo(const FormatCase& row, std::ostream* out) {
  *out << row.name;
}

// In CutMergesTheRestIntoOther the bound is 2. Names rank by summed cpu, then by largest mem, so
// busy (50) and big (10, 999 KiB) stay, while small (10 + 0, 5 KiB) and bulky (0, 1000 KiB) merge.
// Together they have 2 + 1 = 3 threads, cpu 10 / 1000 = 0.01, resident 1000 * 1024 = 1024000 and
// shared 3 * 1024 = 3072, each maximum taken on its own. The dropped count is of names, here 2,
// not of threads. R must stay defined above the table, as objects in one file are initialized in
// order.
const FormatCase kFormatCases[] = {
    {"GroupsThreadsByName",
     {{"db", "S", 10, 100, 50}, {"db", "R", 5, 200, 20}, {"sh", "S", 0, 8, 4}},
     500,
     {{"kelp_list_success", "1"},
      {"kelp_list_duration_seconds", "1.250000"},
      {"kelp_list_tasks", "3"},
      {R"(kelp_tasks{state="S"})", "2"},
      {R"(kelp_tasks{state="R"})", "1"},
      {R"(kelp_command_threads{command="db"})", "2"},
      {R"(kelp_command_cpu_ratio{command="db"})", "0.015"},
      // The largest member's, not the sum: both threads report one process.
      {R"(kelp_command_resident_bytes{command="db"})", "204800"},
      {R"(kelp_command_shared_bytes{command="db"})", "51200"},
      {R"(kelp_command_threads{command="sh"})", "1"},
      {R"(kelp_command_cpu_ratio{command="sh"})", "0"},
      {"kelp_command_names_dropped", "0"}},
     {R"(kelp_command_threads{command="other"})"}},
    {"CpuRatioIsExactThousandths",
     {{"one", "R", 1000, 1, 1}, {"half", "R", 1500, 1, 1}, {"tiny", "R", 7, 1, 1}},
     500,
     {{R"(kelp_command_cpu_ratio{command="one"})", "1"},
      {R"(kelp_command_cpu_ratio{command="half"})", "1.5"},
      {R"(kelp_command_cpu_ratio{command="tiny"})", "0.007"}},
     {}},
    {"EscapesQuoteBackslashNewline",
     {{"a\"b\\c\nd", "S", 0, 1, 1}},
     500,
     {{R"(kelp_command_threads{command="a\"b\\c\nd"})", "1"}},
     {}},
    {"LeadByteThenAsciiBecomesReplacement",
     {{"x\xc3\x41", "S", 0, 1, 1}},
     500,
     {{"kelp_command_threads{command=\"x" + R + "A\"}", "1"}},
     {}},
    {"ValidUtf8Kept",
     {{"caf\xc3\xa9\xf0\x9f\x98\x80", "S", 0, 1, 1}},
     500,
     {{"kelp_command_threads{command=\"caf\xc3\xa9\xf0\x9f\x98\x80\"}", "1"}},
     {}},
    {"TruncatedAndStrayBytesEachReplaced",
     {{"\x80z\xe2\x82", "S", 0, 1, 1}},
     500,
     {{"kelp_command_threads{command=\"" + R + "z" + R + R + "\"}", "1"}},
     {}},
    {"MarkupKeptAsText",
     {{"<b>x</b>", "S", 0, 1, 1}},
     500,
     {{R"(kelp_command_threads{command="<b>x</b>"})", "1"}},
     {}},
    {"StateLetterEscapedLikeAName",
     {{"a", "\"", 0, 1, 1}},
     500,
     {{R"(kelp_tasks{state="\""})", "1"}},
     {}},
    {"StatesThatDecodeAlikeAreOneSeries",
     {{"a", "\xff", 0, 1, 1}, {"a", "\xfe", 0, 1, 1}, {"a", R, 0, 1, 1}},
     500,
     {{"kelp_tasks{state=\"" + R + "\"}", "3"}},
     {}},
    {"CutMergesTheRestIntoOther",
     {{"busy", "R", 50, 1, 1},
      {"big", "S", 10, 999, 9},
      {"small", "S", 10, 5, 3},
      {"small", "S", 0, 5, 3},
      {"bulky", "S", 0, 1000, 2}},
     2,
     {{R"(kelp_command_threads{command="busy"})", "1"},
      {R"(kelp_command_threads{command="big"})", "1"},
      {R"(kelp_command_threads{command="other"})", "3"},
      {R"(kelp_command_cpu_ratio{command="other"})", "0.01"},
      // The largest member of the merged names, as for any one name.
      {R"(kelp_command_resident_bytes{command="other"})", "1024000"},
      {R"(kelp_command_shared_bytes{command="other"})", "3072"},
      {"kelp_command_names_dropped", "2"},
      {"kelp_list_tasks", "5"}},
     {R"(kelp_command_threads{command="small"})", R"(kelp_command_threads{command="bulky"})"}},
    {"TiesRankByRssThenName",
     {{"b", "S", 5, 10, 1}, {"a", "S", 5, 10, 1}, {"c", "S", 5, 11, 1}},
     2,
     {{R"(kelp_command_threads{command="c"})", "1"},
      {R"(kelp_command_threads{command="a"})", "1"},
      {"kelp_command_names_dropped", "1"}},
     {R"(kelp_command_threads{command="b"})"}},
    {"RealOtherJoinsTheMergedRestWhereverItRanks",
     {{"other", "R", 100, 50, 5}, {"x", "S", 3, 1, 1}, {"y", "S", 2, 1, 1}, {"z", "S", 1, 70, 1}},
     2,
     {{R"(kelp_command_threads{command="x"})", "1"},
      {R"(kelp_command_threads{command="y"})", "1"},
      {R"(kelp_command_threads{command="other"})", "2"},
      {R"(kelp_command_cpu_ratio{command="other"})", "0.101"},
      {R"(kelp_command_resident_bytes{command="other"})", "71680"},
      {"kelp_command_names_dropped", "1"}},
     {R"(kelp_command_threads{command="z"})"}},
    {"RealOtherWithinTheBoundIsItself",
     {{"other", "R", 100, 50, 5}, {"x", "S", 3, 1, 1}},
     2,
     {{R"(kelp_command_threads{command="other"})", "1"},
      {R"(kelp_command_cpu_ratio{command="other"})", "0.1"},
      {"kelp_command_names_dropped", "0"}},
     {}},
    {"BoundZeroMergesEveryName",
     {{"a", "S", 1, 1, 1}, {"b", "S", 1, 1, 1}},
     0,
     {{R"(kelp_command_threads{command="other"})", "2"}, {"kelp_command_names_dropped", "2"}},
     {R"(kelp_command_threads{command="a"})"}},
    {"EmptyList",
     {},
     500,
     {{"kelp_list_success", "1"}, {"kelp_list_tasks", "0"}, {"kelp_command_names_dropped", "0"}},
     {}},
};

class MetricsFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(MetricsFormatTest, WritesTheExpectedSeries) {
  const FormatCase& c = GetParam();
  const std::string text = format(c.tasks, c.maxCommands);
  const Exposition exposition = parse(text);
  // Checked for every row, so each odd name or state letter also proves that its escaping leaves
  // the lines readable.
  EXPECT_TRUE(exposition.problems.empty()) << testing::PrintToString(exposition.problems) << text;
  // Only the listed series are compared; one that the row does not mention may be present without
  // failing it.
  for (const auto& [series, value] : c.expected) {
    const auto found = exposition.samples.find(series);
    if (found == exposition.samples.end()) {
      // Does not end the test, so one run shows every missing series of the row.
      ADD_FAILURE() << "no " << series << " in\n" << text;
    } else {
      EXPECT_EQ(found->second, value) << series;
    }
  }
  // In RealOtherJoinsTheMergedRestWhereverItRanks, other has the highest cpu but uses up none of
  // the 2 places: x and y stay, and z is merged and must be absent.
  for (const std::string& series : c.absent)
    EXPECT_EQ(exposition.samples.count(series), 0U) << series << " in\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, MetricsFormatTest, testing::ValuesIn(kFormatCases), CaseName());

TEST(MetricsFamilyTest, EveryFamilyHasHelpAndGaugeType) {
  // The added newline lets the first line match too, as both searches below anchor on the newline
  // before a header.
  const std::string text = "\n" + format({{"a", "S", 1, 1, 1}});
  for (const char* family :
       {"kelp_list_success", "kelp_list_duration_seconds", "kelp_list_tasks", "kelp_tasks",
        "kelp_command_threads", "kelp_command_cpu_ratio", "kelp_command_resident_bytes",
        "kelp_command_shared_bytes", "kelp_command_names_dropped"}) {
    EXPECT_NE(text.find(std::string("\n# HELP ") + family + " "), std::string::npos) << family;
    // Ending the pattern with a newline makes the type exactly gauge, not a longer word that
    // starts so.
    EXPECT_NE(text.find(std::string("\n# TYPE ") + family + " gauge\n"), std::string::npos)
        << family;
  }
}

// A failed call, or a payload that is not a well-formed list, gives the
// failure and the duration only: never part of a list.
struct FailureCase {
  const char* name;
  // Copied into the outcome. Only CallFailed clears it, and its payload is well formed, so there
  // the flag alone must cause the failure.
  bool success;
  // Passed by address, so NoPayload means a JSON null and not a null pointer.
  Json::Value data;
};
void PrintTo(const FailureCase& row, std::ostream* out) {
  *out << row.name;
}

// Damages the second of two tasks. The first stays well formed, so a formatter that wrote tasks
// before checking them all would leave traces of it in the text.
Json::Value withTask(const char* member, const Json::Value& value) {
  Json::Value data = payload({{"a", "S", 1, 1, 1}, {"b", "S", 1, 1, 1}});
  data["process"][1][member] = value;
  return data;
}

// Removes the member altogether, which differs from setting it to null or to a wrong type as
// withTask can.
Json::Value withoutMember(const char* member) {
  Json::Value data = payload({{"a", "S", 1, 1, 1}, {"b", "S", 1, 1, 1}});
  data["process"][1].removeMember(member);
  return data;
}

// In MemTooLargeForBytes, 2^60 KiB still fits the 64-bit member, but times 1024 it is 2^70 bytes,
// which does not. The row therefore tests the conversion, not the reading of the number.
const FailureCase kFailureCases[] = {
    {"CallFailed", false, payload({{"a", "S", 1, 1, 1}})},
    {"NoPayload", true, Json::Value()},
    {"NoProcessArray", true, Json::Value(Json::objectValue)},
    {"ProcessNotArray", true,
     [] {
       Json::Value data(Json::objectValue);
       data["process"] = "list";
       return data;
     }()},
    {"TaskNotObject", true,
     [] {
       Json::Value data(Json::objectValue);
       // Appending to the null value that the lookup creates turns it into an array, so only its
       // element is wrong here.
       data["process"].append("task");
       return data;
     }()},
    {"CommandMissing", true, withoutMember("command")},
    {"CommandNotString", true, withTask("command", 7)},
    {"StatusMissing", true, withoutMember("status")},
    {"CpuNegative", true, withTask("cpu", -1)},
    {"CpuNotNumber", true, withTask("cpu", "1")},
    {"CpuFraction", true, withTask("cpu", 1.5)},
    {"MemTooLargeForBytes", true, withTask("mem", Json::Value::UInt64{1} << 60)},
    {"SharedMissing", true, withoutMember("mem_shared")},
};

class MetricsFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(MetricsFailureTest, GivesFailureAndDurationOnly) {
  const FailureCase& c = GetParam();
  kelp_webd::ListOutcome outcome;
  outcome.success = c.success;
  outcome.data = &c.data;
  outcome.seconds = 0.5;
  const std::string text = kelp_webd::FormatMetrics(outcome, 500);
  const Exposition exposition = parse(text);
  EXPECT_TRUE(exposition.problems.empty()) << testing::PrintToString(exposition.problems);
  // The complete map, unlike the expected lists of FormatCase: any further series fails the row.
  const std::map<std::string, std::string> expected = {{"kelp_list_success", "0"},
                                                       {"kelp_list_duration_seconds", "0.500000"}};
  EXPECT_EQ(exposition.samples, expected) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, MetricsFailureTest, testing::ValuesIn(kFailureCases), CaseName());

// The answer when memory runs out is the failure as a failed call gives it,
// without the duration.
TEST(MetricsUnansweredTest, IsTheFailedCallsExpositionWithoutTheDuration) {
  const std::string unanswered = kelp_webd::kUnansweredExposition;
  const Exposition exposition = parse(unanswered);
  EXPECT_TRUE(exposition.problems.empty()) << testing::PrintToString(exposition.problems);
  // A whole-map comparison again, so a duration or any other sample here would fail.
  EXPECT_EQ(exposition.samples, (std::map<std::string, std::string>{{"kelp_list_success", "0"}}));
  // Left as constructed: the comparison below relies on a default outcome being a failed call.
  kelp_webd::ListOutcome failed;
  const std::string text = kelp_webd::FormatMetrics(failed, 500);
  // Compares only the first unanswered.size() characters, so the fixed text must match the start
  // of a formatted failure byte for byte, headers included. The success family therefore has to be
  // written first.
  EXPECT_EQ(text.compare(0, unanswered.size(), unanswered), 0) << text;
}

}  // namespace
