// The readers of the process file system against fake /proc trees.
#include "process_lib/process_lib.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/fixture.h"
#include "tests/support/standins.h"

using process_lib::forEachNumericEntry;
using process_lib::forEachTask;
using process_lib::getProcessTickMap;
using process_lib::getTaskInfo;
using process_lib::getTotalCpuTick;
using process_lib::TaskInfo;
using process_lib::TickMap;

namespace {

using namespace std::string_literals;

// The second and third numbers are the ones the tests look for, 156 as residentPages and 98 as
// sharedPages. All neighbours differ from them, so reading one column too far left or right gives
// a wrong figure.
constexpr char kStatm[] = "812 156 98 0 0 0 0\n";
constexpr char kLongName[] = "fifteen-bytes-x";  // 15 bytes: replaced from exe
// The last component is what a name of 15 bytes or more turns into, "long-daemon-name". Where a
// test uses a shorter name, this text must not turn up in the result.
constexpr char kDaemon[] = "/opt/tool/bin/long-daemon-name";

// The first `count` blank-separated fields of a line without blanks in its
// name, ended by a newline.
std::string firstFields(const std::string& line, size_t count) {
  std::istringstream words(line);
  std::string word;
  std::string cut;
  // The count is tested before the next word is taken, so a line with fewer words is returned
  // whole. Runs of blanks shrink to one, and a name with a blank in it would count as several
  // fields.
  for (size_t i = 0; i < count && words >> word; ++i)
    cut += (i == 0 ? "" : " ") + word;
  return cut + "\n";
}

// Changes the first occurrence only. `from` must occur in the text: otherwise find gives npos and
// replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// A record as the second pass prepares it, with marks in the fields that
// getTaskInfo must leave alone.
TaskInfo preparedRecord(int32_t tid) {
  // The command, status and ticks are left as TaskInfo's own initial values. The test of an
  // unopenable stat relies on this when it expects an empty command and zeros after the failure.
  TaskInfo info;
  info.pid = tid;
  info.cpu = -7;
  info.mem = -8;
  info.memShared = -9;
  // No page count in the tables is negative, so a -1 still present after the call shows that the
  // reader did not write the field.
  info.residentPages = -1;
  info.sharedPages = -1;
  return info;
}

// The two page counts are left out because getTaskInfo fills them in itself. The checks are
// EXPECTs, so one run reports every field that was overwritten.
void expectCallerFieldsKept(const TaskInfo& info, int32_t tid) {
  EXPECT_EQ(info.pid, tid);
  EXPECT_EQ(info.cpu, -7);
  EXPECT_EQ(info.mem, -8);
  EXPECT_EQ(info.memShared, -9);
}

// Every row starts with an empty log and must leave as many descriptors open
// as it found, whichever way the reader went.
template <class Row>
class ReaderTest : public ::testing::TestWithParam<Row> {
 protected:
  // The count is taken before the test body builds its Fixture, and TearDown runs after that local
  // Fixture is destroyed, so both counts see the same surroundings. If the ASSERT fails, the body
  // is skipped, since a count that is not positive could prove nothing.
  void SetUp() override {
    standins::clearMessages();
    fds_ = openFdCount();
    ASSERT_GT(fds_, 0);
  }
  void TearDown() override {
    EXPECT_EQ(openFdCount(), fds_) << "a stream or directory was left open";
  }

  int fds_ = -1;
};

// ---------------------------------------------------------------------------
// getTaskInfo: the stat line

struct StatRow {
  std::string name;
  std::string stat;
  // When this is false the four expectations below are fillers: the test compares them only for
  // accepted lines.
  bool ok;
  std::string command;
  char status;
  // The sum of user and system time modulo 2 to the 32, as the record holds it in 32 unsigned
  // bits.
  uint32_t ticks;
  uint32_t vsize;
};
// GoogleTest finds this overload through the row's namespace, so it has to stay beside the type.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const StatRow& row, std::ostream* out) {
  *out << row.name;
}

class TaskStatLine : public ReaderTest<StatRow> {};

TEST_P(TaskStatLine, IsParsedOrRejected) {
  const StatRow& row = GetParam();
  Fixture fx;
  // Statm and exe are valid in every row, so only the stat text can cause a rejection. The longest
  // name in the table, "my (odd) name", has 13 bytes, so the exe name must never replace it.
  fx.task(812).stat(row.stat).statm(kStatm).exe(kDaemon);
  TaskInfo info = preparedRecord(812);
  // A wrong verdict ends the test here. The fields that belong to the caller are then checked for
  // rejected lines as well as for accepted ones.
  ASSERT_EQ(getTaskInfo(info), row.ok);
  expectCallerFieldsKept(info, 812);
  if (row.ok) {
    EXPECT_EQ(info.command, row.command);
    EXPECT_EQ(info.status, row.status);
    EXPECT_EQ(info.ticks, row.ticks);
    EXPECT_EQ(info.vsize, row.vsize);
    EXPECT_EQ(info.residentPages, 156);
    EXPECT_EQ(info.sharedPages, 98);
  }
  // A rejected line is reported by the return value alone; nothing goes to the log.
  EXPECT_TRUE(standins::messages().empty());
}

// A valid line that several rejected rows damage in a single way, by a lost or swapped parenthesis
// or by a cut, so the damage alone explains the rejection. Its name must stay free of blanks for
// firstFields to count correctly.
const std::string kPlain = statLine(812, "plain", 'S', 250, 120, 4096);

// The name runs from the first "(" to the last ")", so inner parentheses belong to it. In the
// wrapping row, 4294967290 + 10 = 4294967300, which less 4294967296 leaves 4. The cut after 22
// fields ends just before the virtual size, field 23 of a stat line, and the whole line is refused
// although name, state and times are there.
INSTANTIATE_TEST_SUITE_P(
    GetTaskInfo, TaskStatLine,
    ::testing::Values(
        StatRow{"NameWithBlanksAndParentheses",
                statLine(812, "my (odd) name", 'S', 250, 120, 5234688), true, "my (odd) name", 'S',
                370, 5234688},
        StatRow{"EmptyName", statLine(812, "", 'R', 1, 2, 4096), true, "", 'R', 3, 4096},
        StatRow{"UtimePlusStimeWrapsModulo2To32", statLine(812, "busy", 'R', 4294967290u, 10, 0),
                true, "busy", 'R', 4, 0},
        // The kernel writes a task's name as the task set it, newline and
        // all: the name still ends at the last ")" of the whole text.
        StatRow{"NameHoldingANewline", statLine(812, "a) R\nb", 'S', 5, 6, 8192), true, "a) R\nb",
                'S', 11, 8192},
        StatRow{"NoOpeningParenthesis", replaced(kPlain, "(", ""), false, "", 0, 0, 0},
        StatRow{"NoClosingParenthesis", replaced(kPlain, ")", ""), false, "", 0, 0, 0},
        StatRow{"ClosingBeforeOpening", replaced(kPlain, "(plain)", ")plain("), false, "", 0, 0, 0},
        StatRow{"EndsAtTheClosingParenthesis", "812 (plain)", false, "", 0, 0, 0},
        StatRow{"TwentyTwoFields", firstFields(kPlain, 22), false, "", 0, 0, 0},
        StatRow{"EmptyFile", "", false, "", 0, 0, 0}),
    CaseName());

// ---------------------------------------------------------------------------
// getTaskInfo: the statm line

struct StatmRow {
  std::string name;
  std::optional<std::string> statm;  // nullopt: no file
  int openError;                     // 0: the open is not failed
  bool ok;
  // For failing rows this is the -1 that preparedRecord put in, not a value read from the file.
  int32_t resident;
  int32_t shared;
};
void PrintTo(const StatmRow& row, std::ostream* out) {
  *out << row.name;
}

class TaskStatm : public ReaderTest<StatmRow> {};

TEST_P(TaskStatm, GivesResidentAndSharedPages) {
  const StatmRow& row = GetParam();
  Fixture fx;
  TaskFiles& task = fx.task(812).stat(statLine(812, "plain", 'S', 1, 1));
  // Without this call the task has no statm file at all, which is a different case from an empty
  // file or one that cannot be opened.
  if (row.statm) task.statm(*row.statm);
  if (row.openError != 0) task.fail("statm", row.openError);
  TaskInfo info = preparedRecord(812);
  // An EXPECT, not an ASSERT, because the page counts below have to be checked after a failure
  // too.
  EXPECT_EQ(getTaskInfo(info), row.ok);
  // Both figures or neither.
  EXPECT_EQ(info.residentPages, row.resident);
  EXPECT_EQ(info.sharedPages, row.shared);
  EXPECT_TRUE(standins::messages().empty());
}

// "812 156" is the telling row: the resident count is readable, yet it must not be stored, because
// the shared count is missing. The reader therefore has to parse both before it writes either.
// Every failure here makes getTaskInfo return false, unlike a failure to read exe or cmdline.
INSTANTIATE_TEST_SUITE_P(
    GetTaskInfo, TaskStatm,
    ::testing::Values(StatmRow{"SevenNumbers", std::string(kStatm), 0, true, 156, 98},
                      StatmRow{"LargeCounts", std::string("900000 812345 4321\n"), 0, true, 812345,
                               4321},
                      StatmRow{"OneNumber", std::string("812\n"), 0, false, -1, -1},
                      StatmRow{"TwoNumbers", std::string("812 156\n"), 0, false, -1, -1},
                      StatmRow{"EmptyFile", std::string(""), 0, false, -1, -1},
                      // The task exited after its stat was read.
                      StatmRow{"Missing", std::nullopt, 0, false, -1, -1},
                      StatmRow{"Unopenable", std::string(kStatm), EACCES, false, -1, -1}),
    CaseName());

TEST(GetTaskInfo, UnopenableStatFailsBeforeAnythingIsWritten) {
  // This test does not use ReaderTest, so it counts descriptors itself. The second count is made
  // while fx still exists, so the equality also requires that the Fixture keeps none open.
  const int fds = openFdCount();
  Fixture fx;
  fx.task(812).stat(statLine(812, "plain", 'S', 1, 1)).statm(kStatm).fail("stat", EACCES);
  TaskInfo info = preparedRecord(812);
  EXPECT_FALSE(getTaskInfo(info));
  EXPECT_EQ(info.command, "");
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.ticks, 0u);
  // The stat file comes first and its failure ends the call, so statm is not even tried.
  EXPECT_FALSE(fx.requested("/proc/812/task/812/statm"));
  EXPECT_EQ(openFdCount(), fds);
}

// The record carries only the thread's id, not that of its process, so the same id fills both
// places in the path. Linux resolves /proc/813 for a thread although a listing of /proc shows only
// processes.
TEST(GetTaskInfo, ReadsAThreadThroughItsOwnIdInBothPlaces) {
  Fixture fx;
  // The main thread's figures differ from the worker's, so reading 812 by mistake would show up in
  // the name, state, ticks and pages.
  fx.task(812).stat(statLine(812, "main", 'S', 1, 1)).statm("1 1 1\n");
  fx.task(813, 812).stat(statLine(813, "worker", 'D', 30, 4, 65536)).statm(kStatm);
  TaskInfo info = preparedRecord(813);
  ASSERT_TRUE(getTaskInfo(info));
  EXPECT_EQ(info.command, "worker");
  EXPECT_EQ(info.status, 'D');
  EXPECT_EQ(info.ticks, 34u);
  EXPECT_EQ(info.residentPages, 156);
  EXPECT_TRUE(fx.requested("/proc/813/task/813/stat"));
  EXPECT_TRUE(fx.requested("/proc/813/task/813/statm"));
}

// ---------------------------------------------------------------------------
// getTaskInfo: names of 15 bytes and more, from exe and cmdline

// A name from the exe link: its last component, without the marker that the
// kernel adds once the executable is deleted or replaced.
struct ExeNameRow {
  std::string name;
  std::string statName;
  std::optional<std::string> exe;  // the link's target; nullopt: no link
  int exeError;                    // 0: the readlink is not failed
  std::string command;
  // Whether the link is expected to be asked for, not whether reading it succeeds: it is true for
  // the missing and the unreadable link as well.
  bool readsExe;
};
void PrintTo(const ExeNameRow& row, std::ostream* out) {
  *out << row.name;
}

class TaskExeName : public ReaderTest<ExeNameRow> {};

TEST_P(TaskExeName, IsTakenFromStatOrTheExeLink) {
  const ExeNameRow& row = GetParam();
  Fixture fx;
  TaskFiles& task = fx.task(812).stat(statLine(812, row.statName, 'S', 2, 3)).statm(kStatm);
  // Every row has a command line that would give "worker-a " if it were used. The s suffix
  // matters: it keeps the NUL inside the string, where a conversion from a plain literal would
  // stop at it.
  task.cmdline("/srv/app/worker-a -x\0"s);
  if (row.exe) task.exe(*row.exe);
  if (row.exeError != 0) task.fail("exe", row.exeError);

  TaskInfo info = preparedRecord(812);
  // The name never decides whether the task is read.
  ASSERT_TRUE(getTaskInfo(info));
  EXPECT_EQ(info.command, row.command);
  EXPECT_EQ(info.status, 'S');
  EXPECT_EQ(info.ticks, 5u);
  EXPECT_EQ(info.residentPages, 156);
  EXPECT_EQ(fx.requested("/proc/812/task/812/exe"), row.readsExe);
  // Only an executable named exactly kelpscgi leads to the command line.
  EXPECT_FALSE(fx.requested("/proc/812/task/812/cmdline"));
  EXPECT_TRUE(standins::messages().empty());
}

// The kernel cuts a task's name to 15 bytes, so a name that long may be incomplete, while one of
// 14 is whole. A readable link always wins, even when its last component is empty; the stat name
// stays only when the link cannot be read. The marker is removed once, from the end and with its
// blank: "odd (deleted) (deleted)" becomes "odd (deleted)".
INSTANTIATE_TEST_SUITE_P(
    GetTaskInfo, TaskExeName,
    ::testing::Values(
        ExeNameRow{"FourteenBytesIsFinal", "fourteen-bytes", kDaemon, 0, "fourteen-bytes", false},
        ExeNameRow{"FifteenBytesTakesTheExeName", kLongName, kDaemon, 0, "long-daemon-name", true},
        ExeNameRow{"SixteenBytesTakesTheExeName", "sixteen-bytes-xx", kDaemon, 0,
                   "long-daemon-name", true},
        ExeNameRow{"UnreadableExeKeepsTheStatName", kLongName, kDaemon, EACCES, kLongName, true},
        // A kernel thread has no exe link.
        ExeNameRow{"NoExeKeepsTheStatName", kLongName, std::nullopt, 0, kLongName, true},
        ExeNameRow{"TargetEndingInSlashGivesEmptyName", kLongName, "/opt/tool/bin/"s, 0, "", true},
        ExeNameRow{"TargetWithoutSlashIsTheWholeName", kLongName, "daemon-binary"s, 0,
                   "daemon-binary", true},
        // The executable was deleted or replaced while the task ran.
        ExeNameRow{"DeletedExecutableLosesTheMarker", kLongName,
                   "/opt/tool/bin/long-daemon-name (deleted)"s, 0, "long-daemon-name", true},
        ExeNameRow{"OnlyOneMarkerIsStripped", kLongName, "/opt/tool/bin/odd (deleted) (deleted)"s,
                   0, "odd (deleted)", true},
        ExeNameRow{"MarkerWithoutItsBlankStays", kLongName, "/opt/tool/bin/odd(deleted)"s, 0,
                   "odd(deleted)", true},
        ExeNameRow{"MarkerOfADeletedFolderStaysInside", kLongName,
                   "/opt/tool (deleted)/bin/daemon"s, 0, "daemon", true},
        ExeNameRow{"ExeOnlyBeginningWithKelpscgi", kLongName, "/usr/bin/kelpscgi2"s, 0, "kelpscgi2",
                   true},
        ExeNameRow{"ExeDifferingFromKelpscgiInCase", kLongName, "/usr/bin/KelpSCGI"s, 0, "KelpSCGI",
                   true},
        // Only the exe name leads to cmdline, not the name in stat.
        ExeNameRow{"KelpscgiInStatOnly", "kelpscgi", "/usr/bin/kelpscgi"s, 0, "kelpscgi", false}),
    CaseName());

// A kelpscgi worker's name from the first word of its command line.
struct CmdlineNameRow {
  std::string name;
  std::string exe;                     // the link's target
  std::optional<std::string> cmdline;  // nullopt: no file
  int cmdlineError;                    // 0: the open is not failed
  // The expected name after all fallbacks: from cmdline if it yields a word, even an empty one,
  // else the exe's name.
  std::string command;
};
void PrintTo(const CmdlineNameRow& row, std::ostream* out) {
  *out << row.name;
}

class TaskCmdlineName : public ReaderTest<CmdlineNameRow> {};

TEST_P(TaskCmdlineName, IsTheFirstWordOfAKelpscgiCommandLine) {
  const CmdlineNameRow& row = GetParam();
  Fixture fx;
  TaskFiles& task = fx.task(812).stat(statLine(812, kLongName, 'S', 2, 3)).statm(kStatm);
  task.exe(row.exe);
  if (row.cmdline) task.cmdline(*row.cmdline);
  if (row.cmdlineError != 0) task.fail("cmdline", row.cmdlineError);

  TaskInfo info = preparedRecord(812);
  // A missing or unopenable cmdline costs only the better name; the task is still read in full and
  // nothing is logged.
  ASSERT_TRUE(getTaskInfo(info));
  EXPECT_EQ(info.command, row.command);
  EXPECT_EQ(info.ticks, 5u);
  EXPECT_EQ(info.residentPages, 156);
  // Holds for the missing file too, since the request counts and not its success.
  EXPECT_TRUE(fx.requested("/proc/812/task/812/cmdline"));
  EXPECT_TRUE(standins::messages().empty());
}

constexpr char kKelpscgi[] = "/usr/bin/kelpscgi";

// The word ends at the first blank or NUL. A blank is kept and a NUL is not: "/srv/app/worker-a
// -x" gives "worker-a ", while "/usr/bin/kelpscgi" followed by a NUL gives "kelpscgi". An empty
// file falls back to the exe's name, but a file that starts with a NUL has an empty first word,
// and that is used. The word of 600 letters shows that the name is not cut to a small buffer.
INSTANTIATE_TEST_SUITE_P(
    GetTaskInfo, TaskCmdlineName,
    ::testing::Values(
        CmdlineNameRow{"ArgumentsWithoutBlank", kKelpscgi, "/usr/bin/kelpscgi\0-d\0"s, 0,
                       "kelpscgi"},
        CmdlineNameRow{"FirstWordKeepsItsBlank", kKelpscgi, "/srv/app/worker-a -x\0"s, 0,
                       "worker-a "},
        CmdlineNameRow{"WordWithoutAnyEnd", kKelpscgi, "/srv/app/worker-b"s, 0, "worker-b"},
        CmdlineNameRow{"LongFirstWord", kKelpscgi, "/srv/" + std::string(600, 'w') + " -x\0"s, 0,
                       std::string(600, 'w') + " "},
        CmdlineNameRow{"EmptyCmdline", kKelpscgi, ""s, 0, "kelpscgi"},
        CmdlineNameRow{"MissingCmdline", kKelpscgi, std::nullopt, 0, "kelpscgi"},
        CmdlineNameRow{"UnopenableCmdline", kKelpscgi, "/srv/app/worker-a -x\0"s, EACCES,
                       "kelpscgi"},
        CmdlineNameRow{"CmdlineStartingWithNul", kKelpscgi, "\0/srv/app/worker-a\0"s, 0, ""},
        // A kelpscgi upgraded in place: its running workers' exe is deleted.
        CmdlineNameRow{"DeletedKelpscgi", "/usr/bin/kelpscgi (deleted)", "/srv/app/worker-a -x\0"s,
                       0, "worker-a "},
        CmdlineNameRow{"DeletedKelpscgiWithoutCmdline", "/usr/bin/kelpscgi (deleted)", std::nullopt,
                       0, "kelpscgi"}),
    CaseName());

// ---------------------------------------------------------------------------
// getTotalCpuTick

struct CpuRow {
  std::string name;
  std::optional<std::string> stat;  // /proc/stat; nullopt: no file
  int openError;
  bool ok;
  uint64_t total;
  std::string message;  // the one message expected; empty: none
};
void PrintTo(const CpuRow& row, std::ostream* out) {
  *out << row.name;
}

class TotalCpuTick : public ReaderTest<CpuRow> {};

TEST_P(TotalCpuTick, SumsTheCpuLine) {
  const CpuRow& row = GetParam();
  Fixture fx;
  if (row.stat) fx.cpu(*row.stat);
  if (row.openError != 0) fx.failPath("/proc/stat", row.openError);
  // A mark that no row expects as its sum. After a failure it must still be there, so the function
  // may store its result only once the whole line has been accepted.
  uint64_t total = 424242;
  errno = EINVAL;  // what an earlier call may have left
  EXPECT_EQ(getTotalCpuTick(total), row.ok);
  EXPECT_EQ(total, row.ok ? row.total : 424242u);

  const std::vector<standins::LogEntry> log = standins::logEntries();
  if (row.message.empty()) {
    // The streamed text is evaluated only when the check fails, that is, when the log has an
    // entry, so front() is not called on an empty vector.
    EXPECT_TRUE(log.empty()) << log.front().text;
  } else {
    // Must be an ASSERT: the lines below index the first entry, which does not exist if nothing
    // was logged.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].priority, LOG_ERR);
    EXPECT_EQ(log[0].text, row.message);
  }
}

// The rows append the number of counters that were converted, 3 for "cpu  10 20 30" and 0 when the
// first word is wrong. Messages are compared whole, so the double blank and the number after the
// file name count. That number tells the failures apart: 89 for the open, 96 for no input, 98 for
// the format.
const char kFormatInvalid[] = "process_lib.cpp:98 The file [/proc/stat] format  is invalid, ";

// Four counters are the least accepted, and those after the eighth are ignored: 1 to 8 add up to
// 36, where all ten would give 55. The cpu0 lines are not added in. In the wrapping row 2 to the
// 64 less 1, plus 2, leaves 1.
INSTANTIATE_TEST_SUITE_P(
    GetTotalCpuTick, TotalCpuTick,
    ::testing::Values(
        CpuRow{"FourCountersTheRestZero", "cpu  10 20 30 40\ncpu0 5 5 5 5\nintr 99\n"s, 0, true,
               100, ""},
        CpuRow{"EightCounters", "cpu  4705 356 584 3699 23 7 11 2\ncpu0 1 1 1 1 1 1 1 1\n"s, 0,
               true, 9387, ""},
        CpuRow{"TenCountersOnlyEightRead", "cpu  1 2 3 4 5 6 7 8 9 10\n"s, 0, true, 36, ""},
        CpuRow{"WrapsModulo2To64", "cpu  18446744073709551615 2 0 0\n"s, 0, true, 1, ""},
        CpuRow{"ThreeCounters", "cpu  10 20 30\n"s, 0, false, 0, kFormatInvalid + "ret=[3]"s},
        CpuRow{"FirstWordNotCpu", "intr 10 20 30 40\n"s, 0, false, 0, kFormatInvalid + "ret=[0]"s},
        // A plain end of input: the message reports the scan's own errno,
        // not what an earlier call left behind.
        CpuRow{"EmptyFile", ""s, 0, false, 0,
               "process_lib.cpp:96 Fail to read input from file [/proc/stat], errno=[0/Success]"},
        CpuRow{"Missing", std::nullopt, 0, false, 0,
               "process_lib.cpp:89 Fail to open file [/proc/stat], "
               "errno=[2/No such file or directory]"},
        CpuRow{"Unopenable", "cpu  10 20 30 40\n"s, EACCES, false, 0,
               "process_lib.cpp:89 Fail to open file [/proc/stat], errno=[13/Permission denied]"}),
    CaseName());

// ---------------------------------------------------------------------------
// forEachNumericEntry and forEachTask

void collect(int32_t id, std::vector<int32_t>& ids) {
  // Appends without removing duplicates, so an id handed on twice would show in the comparison.
  ids.push_back(id);
}

// Directory entries come in no fixed order, so ids are compared only after sorting. The parameter
// is a copy, which leaves the caller's list as it was collected.
std::vector<int32_t> sorted(std::vector<int32_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// "-5" and " 7" would pass as numbers in a usual integer conversion, so the first character has to
// be tested before converting.
TEST(ForEachNumericEntry, HandsOnOnlyEntriesBeginningWithADigit) {
  const int fds = openFdCount();
  standins::clearMessages();
  Fixture fx;
  fx.cpu("cpu  1 2 3 4\n");
  fx.task(812);
  fx.task(9);
  fx.task(813, 812);
  for (const char* name : {"self", "sys", "1x", "acpi", "-5", " 7", "x1"})
    fx.extraEntry(name);
  std::vector<int32_t> ids;
  EXPECT_TRUE(forEachNumericEntry("/proc", collect, ids));
  // "1x" is read as far as its digits go; the thread lives under its process.
  EXPECT_EQ(sorted(ids), (std::vector<int32_t>{1, 9, 812}));
  // The callback appends, so ids from the first walk would otherwise mix with those of the second.
  ids.clear();
  EXPECT_TRUE(forEachNumericEntry("/proc/812/task", collect, ids));
  EXPECT_EQ(sorted(ids), (std::vector<int32_t>{812, 813}));
  EXPECT_TRUE(standins::messages().empty());
  EXPECT_EQ(openFdCount(), fds);
}

TEST(ForEachNumericEntry, MissingDirectoryIsWalkedAsAnEmptyOne) {
  standins::clearMessages();
  Fixture fx;
  fx.task(812);
  std::vector<int32_t> ids;
  // A folder that does not exist counts as a process that has just ended: the walk succeeds, hands
  // on nothing and logs nothing.
  EXPECT_TRUE(forEachNumericEntry("/proc/4242/task", collect, ids));
  fx.removeProc();
  EXPECT_TRUE(forEachNumericEntry("/proc", collect, ids));
  EXPECT_TRUE(ids.empty());
  EXPECT_TRUE(standins::messages().empty());
}

struct UnopenableDirRow {
  std::string name;
  std::string path;
  int error;
  std::string message;
};
void PrintTo(const UnopenableDirRow& row, std::ostream* out) {
  *out << row.name;
}

class UnopenableDirectory : public ReaderTest<UnopenableDirRow> {};

TEST_P(UnopenableDirectory, FailsWithExactlyOneMessage) {
  const UnopenableDirRow& row = GetParam();
  Fixture fx;
  fx.task(812);
  fx.task(813, 812);
  fx.failPath(row.path, row.error);
  std::vector<int32_t> ids;
  // The tree does hold tasks, so an empty list shows that no entry was handed on after the failed
  // open. Only a missing directory is forgiven; other errors return false.
  EXPECT_FALSE(forEachNumericEntry(row.path.c_str(), collect, ids));
  EXPECT_TRUE(ids.empty());
  const std::vector<standins::LogEntry> log = standins::logEntries();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].priority, LOG_ERR);
  EXPECT_EQ(log[0].text, row.message);
}

INSTANTIATE_TEST_SUITE_P(
    ForEachNumericEntry, UnopenableDirectory,
    ::testing::Values(
        UnopenableDirRow{
            "ProcPermissionDenied", "/proc", EACCES,
            "process_lib.cpp:57 Fail to open dir [/proc], errno=[13/Permission denied]"},
        UnopenableDirRow{"TaskDirTooManyOpenFiles", "/proc/812/task", EMFILE,
                         "process_lib.cpp:57 Fail to open dir [/proc/812/task], "
                         "errno=[24/Too many open files]"}),
    CaseName());

// Failures differ by level. An unreadable task folder is logged and skipped, and 950 is still
// visited with a result of true; an unreadable /proc makes the whole walk false.
TEST(ForEachTask, VisitsEveryThreadOfEveryProcess) {
  standins::clearMessages();
  Fixture fx;
  fx.task(812);
  fx.task(813, 812);
  fx.task(900);
  fx.extraEntry("777");  // a process whose task folder has gone
  fx.failPath("/proc/900/task", EACCES);
  fx.task(950);
  std::vector<int32_t> ids;
  EXPECT_TRUE(forEachTask(collect, ids));
  EXPECT_EQ(sorted(ids), (std::vector<int32_t>{812, 813, 950}));
  EXPECT_EQ(
      standins::messages(),
      std::vector<std::string>{
          "process_lib.cpp:57 Fail to open dir [/proc/900/task], errno=[13/Permission denied]"});

  ids.clear();
  standins::clearMessages();
  fx.failPath("/proc", EACCES);
  EXPECT_FALSE(forEachTask(collect, ids));
  EXPECT_TRUE(ids.empty());
  // The failure set for /proc/900/task is still in force, so a single message shows that the walk
  // stopped at /proc.
  EXPECT_EQ(standins::messages().size(), 1u);
}

// ---------------------------------------------------------------------------
// getProcessTickMap

struct TickMapRow {
  std::string name;
  std::function<void(Fixture&)> build;
  // Ids already present keep their value: with 813 at 99, the 12 ticks in the tree are not stored.
  // A caller that wants a fresh sample must therefore pass an empty map.
  TickMap before;  // what the map holds when the pass starts
  bool ok;
  TickMap after;
  std::vector<std::string> messages;
};
void PrintTo(const TickMapRow& row, std::ostream* out) {
  *out << row.name;
}

class ProcessTickMap : public ReaderTest<TickMapRow> {};

TEST_P(ProcessTickMap, RecordsEachTasksTicks) {
  const TickMapRow& row = GetParam();
  Fixture fx;
  row.build(fx);
  TickMap map = row.before;
  EXPECT_EQ(getProcessTickMap(map), row.ok);
  // Compared whole and for failing rows too, so a surplus entry is caught as well as a missing or
  // changed one.
  EXPECT_EQ(map, row.after);
  EXPECT_EQ(standins::messages(), row.messages);
}

// The sums are 250 + 120 = 370, 7 + 5 = 12, 100 + 1 = 101 and 0; a task without ticks still gets
// an entry. The name of 814 has unbalanced parentheses, so its fields are found only by searching
// for the last ")".
void threeThreadsAndAnother(Fixture& fx) {
  fx.task(812).stat(statLine(812, "daemon", 'S', 250, 120));
  fx.task(813, 812).stat(statLine(813, "worker", 'S', 7, 5));
  fx.task(814, 812).stat(statLine(814, "odd ) name (", 'R', 100, 1));
  fx.task(900).stat(statLine(900, "other", 'S', 0, 0));
}

INSTANTIATE_TEST_SUITE_P(
    GetProcessTickMap, ProcessTickMap,
    ::testing::Values(
        TickMapRow{"EveryThreadByItsId",
                   threeThreadsAndAnother,
                   {},
                   true,
                   TickMap{{812, 370}, {813, 12}, {814, 101}, {900, 0}},
                   {}},
        TickMapRow{"SumsFrom2To31AreNegative",
                   [](Fixture& fx) {
                     // The sum is 2147483649, which read as a signed 32-bit number is 2147483649 -
                     // 4294967296 = -2147483647.
                     fx.task(812).stat(statLine(812, "a", 'R', 2147483648u, 1));
                     // Here the sum itself wraps: 4294967295 + 2 leaves 1, a small positive value
                     // again.
                     fx.task(813).stat(statLine(813, "b", 'R', 4294967295u, 2));
                     fx.task(814).stat(statLine(814, "c", 'R', 4294967295u, 0));
                   },
                   {},
                   true,
                   TickMap{{812, -2147483647}, {813, 1}, {814, -1}},
                   {}},
        TickMapRow{"NameHoldingANewline",
                   [](Fixture& fx) { fx.task(812).stat(statLine(812, "x) 1 2\ny", 'S', 7, 5)); },
                   {},
                   true,
                   TickMap{{812, 12}},
                   {}},
        TickMapRow{"UnreadableTasksAreLeftOut",
                   [](Fixture& fx) {
                     fx.task(812).stat(statLine(812, "ok", 'S', 1, 2));
                     // The file exists but opening it reports that it does not, as when a thread
                     // ends between the listing and the read.
                     fx.task(813, 812).stat(statLine(813, "gone", 'S', 1, 2)).fail("stat", ENOENT);
                     fx.task(814, 812);  // no stat file
                     fx.task(815, 812).stat("");
                     fx.task(816, 812).stat("816 (no end S 1 2 3 4 5 6 7 8 9 10 11 12 13\n");
                     // Field 14 is the user time and field 15 the system time, so the cut leaves
                     // half of the sum. The task is left out instead of being recorded with 1
                     // tick.
                     fx.task(817, 812).stat(firstFields(statLine(817, "cut", 'S', 1, 2), 14));
                   },
                   {},
                   true,
                   TickMap{{812, 3}},
                   {}},
        TickMapRow{"KeepsTheValueMetFirst",
                   threeThreadsAndAnother,
                   TickMap{{813, 99}},
                   true,
                   TickMap{{812, 370}, {813, 99}, {814, 101}, {900, 0}},
                   {}},
        TickMapRow{"UnreadableTaskDirectorySkipsTheProcess",
                   [](Fixture& fx) {
                     threeThreadsAndAnother(fx);
                     // All three threads of 812 are lost with their folder, but the pass goes on
                     // to 900 and still returns true.
                     fx.failPath("/proc/812/task", EACCES);
                   },
                   {},
                   true,
                   TickMap{{900, 0}},
                   {"process_lib.cpp:57 Fail to open dir [/proc/812/task], "
                    "errno=[13/Permission denied]"}},
        TickMapRow{"VanishedTaskDirectoryIsSilent",
                   [](Fixture& fx) {
                     threeThreadsAndAnother(fx);
                     // The same loss as with EACCES but without a message, because ENOENT is what
                     // a process that ends during the walk produces. The bare entry 777 takes the
                     // same path through a folder that really is absent.
                     fx.failPath("/proc/812/task", ENOENT);
                     fx.extraEntry("777");
                   },
                   {},
                   true,
                   TickMap{{900, 0}},
                   {}},
        TickMapRow{"NonNumericEntriesAreNoProcesses",
                   [](Fixture& fx) {
                     fx.task(812).stat(statLine(812, "daemon", 'S', 1, 1));
                     fx.cpu("cpu  1 2 3 4\n");
                     fx.extraEntry("self").extraEntry("sys");
                   },
                   {},
                   true,
                   TickMap{{812, 2}},
                   {}},
        TickMapRow{"UnreadableProc",
                   [](Fixture& fx) {
                     threeThreadsAndAnother(fx);
                     // Without the top directory there is no sample at all, so this is the one row
                     // that expects false. A missing /proc, in the next row, counts as an empty
                     // one and succeeds.
                     fx.failPath("/proc", EACCES);
                   },
                   {},
                   false,
                   {},
                   {"process_lib.cpp:57 Fail to open dir [/proc], errno=[13/Permission denied]"}},
        TickMapRow{"MissingProc", [](Fixture& fx) { fx.removeProc(); }, {}, true, {}, {}},
        TickMapRow{"EmptyProc", [](Fixture&) {}, {}, true, {}, {}}),
    CaseName());

}  // namespace
