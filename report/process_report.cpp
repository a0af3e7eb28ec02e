#include "report/process_report.h"

#include <unistd.h>

#include <array>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>

namespace process_report {
namespace {

constexpr uint64_t kScale = 1000;
constexpr uint64_t kCap = 1000;
// Used when the machine's total did not advance, so that no share divides
// by zero; 100 is one second of one CPU at the usual clock tick rate.
constexpr uint64_t kFallbackDelta = 100;
// Memory is reported in KiB from 4 KiB pages, whatever the running system's
// page size: the web UI expects the same unit from every appliance.
constexpr uint32_t kKiBPerPage = 4;

// The members of every element of the array.
enum class Member { kPid, kStatus, kCommand, kCpu, kMem, kMemShared };
struct MemberName {
  Member member;
  const char* name;
};
constexpr MemberName kMembers[] = {
    {Member::kPid, "pid"}, {Member::kStatus, "status"}, {Member::kCommand, "command"},
    {Member::kCpu, "cpu"}, {Member::kMem, "mem"},       {Member::kMemShared, "mem_shared"},
};
constexpr size_t kMemberCount = std::size(kMembers);

int32_t pagesToKiB(int32_t pages) {
  return static_cast<int32_t>(static_cast<uint32_t>(pages) * kKiBPerPage);
}

// An element with every member present and null, and the order in which
// the object holds its members. Each element starts as a copy of it: a member
// added to an object copies its key twice, a copy of the whole object copies
// each key once. The copy's members are then assigned in the object's own
// order, without looking any key up.
class ItemPrototype {
 public:
  ItemPrototype() : value_(Json::objectValue) {
    for (const MemberName& member : kMembers)
      value_[member.name] = Json::Value();
    size_t position = 0;
    for (auto held = value_.begin(); held != value_.end(); ++held) {
      const std::string name = held.name();
      for (const MemberName& member : kMembers) {
        if (name == member.name) order_[position] = member.member;
      }
      ++position;
    }
  }

  const Json::Value& value() const { return value_; }
  // The member that the object holds at `position`.
  Member at(size_t position) const { return order_[position]; }

 private:
  Json::Value value_;
  std::array<Member, kMemberCount> order_{};
};

void writeTask(const TaskInfo& task, const ItemPrototype& prototype, std::string& status,
               Json::Value& item) {
  size_t position = 0;
  for (Json::Value& member : item) {
    switch (prototype.at(position++)) {
      case Member::kPid:
        member = task.pid;
        break;
      case Member::kStatus:
        if (task.cpu > 0) {
          member = "R";
        } else {
          status.assign(1, task.status);
          member = status;
        }
        break;
      case Member::kCommand:
        member = task.command;
        break;
      case Member::kCpu:
        member = task.cpu;
        break;
      case Member::kMem:
        member = task.mem;
        break;
      case Member::kMemShared:
        member = task.memShared;
        break;
    }
  }
}

}  // namespace

bool collectTaskInfoList(TaskInfoList& list) {
  return process_lib::forEachTask(
      +[](int32_t tid, TaskInfoList& tasks) {
        TaskInfo info;
        info.pid = tid;
        if (process_lib::getTaskInfo(info)) tasks.push_back(std::move(info));
      },
      list);
}

void computeTaskUsage(TaskInfoList& list, TickMap& map, uint64_t firstTotal, uint64_t secondTotal) {
  const uint64_t delta = secondTotal > firstTotal ? secondTotal - firstTotal : kFallbackDelta;
  // The list is in collection order, the map's own order nearly everywhere:
  // each lookup starts where the last one ended and is then found at once.
  TickMap::iterator next = map.begin();
  for (TaskInfo& task : list) {
    // A task without a first sample started inside the window: all its time
    // counts as used there. As with map[pid], a missing id is entered as 0.
    const TickMap::iterator entry = map.try_emplace(next, task.pid, 0);
    next = std::next(entry);
    const uint32_t firstTicks = static_cast<uint32_t>(entry->second);
    // A count that went down wraps to a huge difference and ends above the cap.
    const uint32_t difference = task.ticks - firstTicks;
    // Scaled in 64 bits: 32 bits would wrap above 4294967 ticks and turn a
    // long busy window into a small false share.
    const uint64_t quotient = uint64_t{difference} * kScale / delta;
    task.cpu = quotient > kCap ? 0 : static_cast<int32_t>(quotient);
    task.mem = pagesToKiB(task.residentPages);
    task.memShared = pagesToKiB(task.sharedPages);
  }
}

bool compareTaskUsage(const TaskInfo& a, const TaskInfo& b) {
  if (a.cpu != b.cpu) return a.cpu > b.cpu;
  return a.mem > b.mem;
}

}  // namespace process_report

void GetProcess(Json::Value& value) {
  using namespace process_report;
  Json::Value array(Json::arrayValue);
  std::string status;
  uint64_t firstTotal = 0;
  uint64_t secondTotal = 0;
  TaskInfoList list;
  {
    TickMap map;
    bool sampled = false;
    if (process_lib::getTotalCpuTick(firstTotal)) sampled = process_lib::getProcessTickMap(map);
    sleep(1);
    if (sampled && collectTaskInfoList(list) && process_lib::getTotalCpuTick(secondTotal)) {
      computeTaskUsage(list, map, firstTotal, secondTotal);
      list.sort(compareTaskUsage);
    }
  }
  // Each element is built in place in the array, from a copy of the
  // prototype; no finished element is copied again. A record is released as
  // soon as its element is written, so that the list and the whole array are
  // never held at once.
  const ItemPrototype prototype;
  while (!list.empty()) {
    writeTask(list.front(), prototype, status, array.append(prototype.value()));
    list.pop_front();
  }
  value["process"] = std::move(array);
}
