// The process list: first CPU sample, one-second wait, collection of every
// task, CPU share and memory, ordering, and the "process" array.
#ifndef KELP_REPORT_PROCESS_REPORT_H_
#define KELP_REPORT_PROCESS_REPORT_H_

#include <cstdint>
#include <list>

#include <json/value.h>

#include "process_lib/process_lib.h"

// Sets value["process"] to one object per task (pid, status, command, cpu,
// mem, mem_shared), busiest first; keeps every other member of `value`, which
// must be null or an object. Blocks about one second. Logs failures and never
// reports them: what cannot be read is left out.
void GetProcess(Json::Value& value);

namespace process_report {

using process_lib::TaskInfo;
using process_lib::TickMap;

// Tasks in collection order until sorted.
using TaskInfoList = std::list<TaskInfo>;

// Appends one record per readable task under /proc. False, with one message
// logged, when /proc exists but cannot be opened.
bool collectTaskInfoList(TaskInfoList& list);

// Sets cpu, mem and memShared of every record from the first-sample ticks in
// `map` and the two machine totals. Ids missing from `map` are entered as 0.
void computeTaskUsage(TaskInfoList& list, TickMap& map, uint64_t firstTotal, uint64_t secondTotal);

// True when `a` is to be listed before `b`: more CPU, then more memory.
bool compareTaskUsage(const TaskInfo& a, const TaskInfo& b);

}  // namespace process_report

#endif  // KELP_REPORT_PROCESS_REPORT_H_
