// The tasks of tests/data/task_groups.json, which the page's tests read
// too: the order the module lists them in, and the groups by command that
// the metrics make of them, ranked.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <json/value.h>

#include "json_writer.h"
#include "platform/server/routes/metrics.h"
#include "report/process_report.h"
#include "tests/support/json.h"

namespace {

// The fixture's cases; a failure when there are none, so that no test
// passes on a file that went missing.
Json::Value readCases() {
  std::ifstream file(KELP_TASK_GROUPS_PATH);
  std::ostringstream text;
  text << file.rdbuf();
  Json::Value cases = parseJson(text.str())["cases"];
  if (!cases.isArray() || cases.empty()) ADD_FAILURE() << "no cases in " << KELP_TASK_GROUPS_PATH;
  return cases;
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The command as the module holds it: the raw bytes where the fixture gives
// them, else the name itself.
std::string collected(const Json::Value& task) {
  return task.isMember("raw") ? fromHex(task["raw"].asString()) : task["command"].asString();
}

// "1.5" -> 1500: the metrics' CPU ratio in thousandths, read exactly.
uint64_t thousandths(const std::string& ratio) {
  const std::size_t point = ratio.find('.');
  std::string fraction = point == std::string::npos ? "" : ratio.substr(point + 1);
  fraction.resize(3, '0');
  return std::stoull(ratio.substr(0, point)) * 1000 + std::stoull(fraction);
}

struct Series {
  std::string family;
  std::string command;
  std::string value;
};

// The per-command samples of `text`, in the order written.
std::vector<Series> commandSeries(const std::string& text) {
  std::vector<Series> series;
  std::istringstream lines(text);
  std::string line;
  const std::string label = "{command=\"";
  while (std::getline(lines, line)) {
    const std::size_t open = line.find(label);
    const std::size_t close = line.rfind("\"} ");
    if (line.empty() || line[0] == '#' || open == std::string::npos || close == std::string::npos)
      continue;
    series.push_back({line.substr(0, open),
                      line.substr(open + label.size(), close - open - label.size()),
                      line.substr(close + 3)});
  }
  return series;
}

TEST(TaskGroupsTest, RawBytesAreSentAsTheFixturesName) {
  for (const Json::Value& c : readCases()) {
    for (const Json::Value& task : c["tasks"]) {
      if (!task.isMember("raw")) continue;
      EXPECT_EQ(kelp_call::ReplaceInvalidUtf8(collected(task)), task["command"].asString())
          << c["name"].asString() << " " << task["raw"].asString();
    }
  }
}

TEST(TaskGroupsTest, TheModuleListsBusiestThenLargestThenInCollectionOrder) {
  for (const Json::Value& c : readCases()) {
    SCOPED_TRACE(c["name"].asString());
    process_report::TaskInfoList list;
    for (const Json::Value& task : c["tasks"]) {
      process_report::TaskInfo info;
      info.pid = task["pid"].asInt();
      info.command = collected(task);
      info.status = task["status"].asString().at(0);
      info.cpu = task["cpu"].asInt();
      info.mem = task["mem"].asInt();
      info.memShared = task["mem_shared"].asInt();
      list.push_back(info);
    }
    // The list's own stable sort, as the module orders it.
    list.sort(process_report::compareTaskUsage);
    std::vector<int> order;
    for (const process_report::TaskInfo& info : list)
      order.push_back(info.pid);
    std::vector<int> expected;
    for (const Json::Value& pid : c["order"])
      expected.push_back(pid.asInt());
    EXPECT_EQ(order, expected);
  }
}

TEST(TaskGroupsTest, MetricsGroupAndRankAsTheFixtureSays) {
  for (const Json::Value& c : readCases()) {
    SCOPED_TRACE(c["name"].asString());
    Json::Value data(Json::objectValue);
    Json::Value& list = data["process"] = Json::Value(Json::arrayValue);
    for (const Json::Value& task : c["tasks"]) {
      Json::Value row = task;
      row.removeMember("raw");
      row["command"] = collected(task);
      list.append(row);
    }
    kelp_webd::ListOutcome outcome;
    outcome.success = true;
    outcome.data = &data;
    const std::string text = kelp_webd::FormatMetrics(outcome, kelp_webd::kDefaultMetricsCommands);

    // Each family lists the groups in rank order, each name once.
    std::vector<Series> threads;
    std::vector<Series> cpu;
    std::vector<Series> resident;
    std::vector<Series> shared;
    for (const Series& s : commandSeries(text)) {
      if (s.family == "kelp_command_threads") threads.push_back(s);
      if (s.family == "kelp_command_cpu_ratio") cpu.push_back(s);
      if (s.family == "kelp_command_resident_bytes") resident.push_back(s);
      if (s.family == "kelp_command_shared_bytes") shared.push_back(s);
    }
    const Json::Value& groups = c["groups"];
    ASSERT_EQ(threads.size(), groups.size()) << text;
    ASSERT_EQ(cpu.size(), groups.size()) << text;
    ASSERT_EQ(resident.size(), groups.size()) << text;
    ASSERT_EQ(shared.size(), groups.size()) << text;
    for (Json::ArrayIndex i = 0; i < groups.size(); ++i) {
      const Json::Value& group = groups[i];
      const std::string command = group["command"].asString();
      SCOPED_TRACE(command);
      // The names are chosen to need no escape inside a label.
      ASSERT_EQ(command.find_first_of("\"\\\n"), std::string::npos);
      EXPECT_EQ(threads[i].command, command);
      EXPECT_EQ(cpu[i].command, command);
      EXPECT_EQ(resident[i].command, command);
      EXPECT_EQ(shared[i].command, command);
      EXPECT_EQ(std::stoull(threads[i].value), group["threads"].asUInt64());
      EXPECT_EQ(thousandths(cpu[i].value), group["cpu"].asUInt64());
      EXPECT_EQ(std::stoull(resident[i].value), group["mem"].asUInt64() * 1024);
      EXPECT_EQ(std::stoull(shared[i].value), group["mem_shared"].asUInt64() * 1024);
    }
  }
}

}  // namespace
