#include "report/process_report.h"

#include <unistd.h>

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

int32_t pagesToKiB(int32_t pages) {
  return static_cast<int32_t>(static_cast<uint32_t>(pages) * kKiBPerPage);
}

// Every state letter as a string of its own, in constant data. JsonCpp
// neither copies nor frees a constant string, in the value or in the host's
// copy of it; the host keeps a response only while the module is loaded,
// as it keeps the method table's names.
struct StateLetters {
  char text[256][2] = {};
  constexpr StateLetters() {
    for (int byte = 0; byte < 256; ++byte)
      text[byte][0] = static_cast<char>(byte);
  }
};
constexpr StateLetters kStateLetters;

void setState(Json::Value& slot, char status) {
  // A NUL would end a constant string (the reader turns such a line down).
  if (status == '\0') {
    slot = std::string(1, status);
    return;
  }
  slot = Json::StaticString(kStateLetters.text[static_cast<unsigned char>(status)]);
}

// The element of one task. A task that used CPU in the window is reported as
// running, whatever state its stat file gave at the second sample. Member
// names are constant strings too: an element then holds one block of text,
// the command, and the host's copy of the list, its writing and its release
// touch nine blocks a task where they would touch sixteen.
void writeTask(const TaskInfo& task, Json::Value& item) {
  item[Json::StaticString("pid")] = task.pid;
  setState(item[Json::StaticString("status")], task.cpu > 0 ? 'R' : task.status);
  item[Json::StaticString("command")] = task.command;
  item[Json::StaticString("cpu")] = task.cpu;
  item[Json::StaticString("mem")] = task.mem;
  item[Json::StaticString("mem_shared")] = task.memShared;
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
  // Each element is built in place in the array; no finished element is
  // copied again. A record is released as soon as its element is written, so
  // that the list and the whole array are never held at once.
  while (!list.empty()) {
    writeTask(list.front(), array.append(Json::Value(Json::objectValue)));
    list.pop_front();
  }
  value["process"] = std::move(array);
}
