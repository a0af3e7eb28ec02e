#include "tests/support/process_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "report/process_report.h"
#include "tests/support/fixture.h"

namespace {

// The executable of the live test child; its main thread's name comes from
// the exe link, since its comm is cut at 15 bytes.
constexpr char kChildName[] = "kelp_test_child";

// The state letters that the kernel's stat files show, the older ones too.
constexpr char kStateLetters[] = "RSDTtXxZPIKW";

// Collects faults and reports the first few of them as one failure.
class Faults {
 public:
  explicit Faults(std::string context) : context_(std::move(context)) {}
  // Reports on destruction, so early returns are covered too. With 25 faults the text gives the
  // count 25, the first ten, then "...".
  ~Faults() {
    if (count_ == 0) return;
    std::ostringstream text;
    text << context_ << ": " << count_ << " fault(s)";
    for (const std::string& fault : shown_)
      text << "\n  " << fault;
    if (count_ > shown_.size()) text << "\n  ...";
    ADD_FAILURE() << text.str();
  }
  Faults(const Faults&) = delete;
  Faults& operator=(const Faults&) = delete;

  void add(const std::string& fault) {
    ++count_;
    if (shown_.size() < kShown) shown_.push_back(fault);
  }

 private:
  static constexpr size_t kShown = 10;
  std::string context_;
  size_t count_ = 0;
  std::vector<std::string> shown_;
};

// Compares the stored type because jsoncpp's isInt() would also accept a real such as 3.0.
bool isInteger(const Json::Value& member) {
  return member.type() == Json::intValue;
}

}  // namespace

Json::Value listWithoutLeaks() {
  // Counted right before and after the call, so anything else opening or closing descriptors
  // meanwhile would upset the comparison.
  const int descriptors = openFdCount();
  EXPECT_GT(descriptors, 0);
  Json::Value value;
  GetProcess(value);
  EXPECT_EQ(openFdCount(), descriptors) << "a stream or directory was left open";
  return value;
}

ListedTasks checkProcessList(const Json::Value& value, const std::string& context) {
  ListedTasks listed;
  Faults faults(context);
  if (!value.isObject() || !value.isMember("process") || !value["process"].isArray()) {
    faults.add("no \"process\" array in " + value.toStyledString());
    return listed;
  }
  const std::vector<std::string> members{"command", "cpu", "mem", "mem_shared", "pid", "status"};
  for (const Json::Value& element : value["process"]) {
    // Only a faulty element is printed.
    const auto text = [&element] { return element.toStyledString(); };
    if (!element.isObject() || element.getMemberNames() != members) {
      faults.add("not the six members: " + text());
      continue;
    }
    if (!isInteger(element["pid"]) || !isInteger(element["cpu"]) || !isInteger(element["mem"]) ||
        !isInteger(element["mem_shared"]) || !element["status"].isString() ||
        !element["command"].isString()) {
      faults.add("a member of the wrong type: " + text());
      continue;
    }
    const int32_t pid = element["pid"].asInt();
    ListedTask task;
    task.status = element["status"].asString();
    task.command = element["command"].asString();
    task.cpu = element["cpu"].asInt();
    task.mem = element["mem"].asInt();
    task.memShared = element["mem_shared"].asInt();
    if (pid <= 0) faults.add("a task id that is not positive: " + text());
    if (task.status.size() != 1 || std::strchr(kStateLetters, task.status[0]) == nullptr) {
      faults.add("not a state letter: " + text());
    }
    if (task.cpu < 0 || task.cpu > 1000) faults.add("a share outside 0 to 1000: " + text());
    if (task.mem < 0 || task.memShared < 0) faults.add("negative memory: " + text());
    // On a busy machine an id that ends during the walk may be taken by a
    // task that the walk meets later: the first element stays, the repeat
    // is counted for the checks of the tasks that a test knows.
    const auto placed = listed.emplace(pid, std::move(task));
    if (!placed.second) ++placed.first->second.times;
  }
  return listed;
}

void expectListsEveryThread(const ListedTasks& listed, const ChildProcess& child,
                            const std::string& threadName, const std::string& context) {
  Faults faults(context + ", child " + std::to_string(child.pid()));
  for (const pid_t tid : child.tids()) {
    const auto found = listed.find(tid);
    const std::string expected = tid == child.pid() ? kChildName : threadName;
    if (found == listed.end()) {
      faults.add("thread " + std::to_string(tid) + " is not listed");
    } else if (found->second.times != 1) {
      faults.add("thread " + std::to_string(tid) + " is listed " +
                 std::to_string(found->second.times) + " times");
    } else if (found->second.command != expected) {
      faults.add("thread " + std::to_string(tid) + " is listed as \"" + found->second.command +
                 "\", not \"" + expected + "\"");
    }
  }
}
