// kelp-host with the real module on the real /proc: the envelope and the
// process list checked against children whose threads, load and memory are
// known. Each list call takes over a second, so one call
// serves the checks of several children.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/live_host.h"
#include "tests/support/live_child.h"
#include "tests/support/run_command.h"
#include "tests/support/run_name.h"

namespace {

// One row of the --table output.
struct TableRow {
  int pid = 0;
  std::string state;
  double cpuPercent = 0;
  int64_t rss = 0;
  int64_t shr = 0;
  std::string command;
};

TEST(HostLive, TablePrintsTheListInTheModulesOrder) {
  LiveChild spinner({"--spin", "--name", runName("spin")});
  // A name that would break the row and drive the terminal if printed raw.
  LiveChild hostile({"--threads", "2", "--name", runName("\nrow\x1b[1m")});
  // A lead byte without its continuation: decoded as the server writes it.
  LiveChild broken({"--threads", "2", "--name",
                    runName("\xc3"
                            "A")});
  ASSERT_TRUE(spinner.ready() && hostile.ready() && broken.ready());

  const Ticks spinBefore = readTicks(spinner.tids().back());
  const CommandResult run = callList(/*table=*/true);
  const Ticks spinAfter = readTicks(spinner.tids().back());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  std::istringstream lines(run.out);
  std::string header;
  ASSERT_TRUE(std::getline(lines, header));
  std::istringstream headerWords(header);
  std::vector<std::string> columns;
  for (std::string word; headerWords >> word;)
    columns.push_back(word);
  EXPECT_EQ(columns, (std::vector<std::string>{"PID", "S", "%CPU", "RSS", "SHR", "COMMAND"}));

  const std::regex rowPattern(R"(^ *(\d+) (\S) +(-?\d+\.\d) +(\d+) +(\d+) (.*)$)");
  std::vector<TableRow> rows;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, rowPattern)) << "row: [" << line << "]";
    rows.push_back(TableRow{std::stoi(match[1]), match[2], std::stod(match[3]),
                            std::stoll(match[4]), std::stoll(match[5]), match[6]});
  }
  ASSERT_FALSE(rows.empty());

  // Busiest first, then by memory: the host keeps the module's order.
  for (size_t i = 1; i < rows.size(); ++i) {
    const TableRow& before = rows[i - 1];
    const TableRow& after = rows[i];
    EXPECT_TRUE(before.cpuPercent > after.cpuPercent ||
                (before.cpuPercent == after.cpuPercent && before.rss >= after.rss))
        << "row " << i - 1 << " (pid " << before.pid << ") before row " << i << " (pid "
        << after.pid << ")";
  }

  const pid_t spinning = spinner.tids().back();
  size_t found = 0;
  for (const TableRow& row : rows) {
    if (row.pid != spinning) continue;
    ++found;
    EXPECT_EQ(row.state, "R");
    // The share in percent with one decimal: tenths divided by ten.
    EXPECT_GE(row.cpuPercent, spinFloor(spinBefore, spinAfter) / 10.0)
        << "on " << cpuCount() << " CPUs";
    EXPECT_LE(row.cpuPercent, spinCeiling() / 10.0);
    EXPECT_EQ(row.command, runName("spin"));
    EXPECT_GT(row.rss, 0);
  }
  EXPECT_EQ(found, 1u);

  // Every row is one line, however a name reads: the escaped name is there.
  const pid_t named = hostile.tids().back();
  size_t hostileRows = 0;
  for (const TableRow& row : rows) {
    if (row.pid != named) continue;
    ++hostileRows;
    EXPECT_EQ(row.command, runPrefix() + "\\nrow\\x1b[1m");
  }
  EXPECT_EQ(hostileRows, 1u);
  size_t brokenRows = 0;
  for (const TableRow& row : rows) {
    if (row.pid != broken.tids().back()) continue;
    ++brokenRows;
    EXPECT_EQ(row.command, runPrefix() +
                               "\xEF\xBF\xBD"
                               "A");
  }
  EXPECT_EQ(brokenRows, 1u);
}

}  // namespace
