// Readers of the Linux process file system: one task's record, the machine's
// total CPU ticks, the first per-task CPU sample, and the one directory walker
// they share. Nothing here is exported from the module's shared object.
#ifndef KELP_PROCESS_LIB_PROCESS_LIB_H_
#define KELP_PROCESS_LIB_PROCESS_LIB_H_

#include <cstdint>
#include <map>
#include <string>

namespace process_lib {

// One thread of one process, as the process list reports it.
struct TaskInfo {
  int32_t pid = 0;            // task id; equals the process id for a main thread
  std::string command;        // command name
  char status = 0;            // state letter, stat field 3
  int32_t cpu = 0;            // share of all CPU time over the window, tenths of a percent
  uint32_t ticks = 0;         // utime + stime at the second sample, modulo 2^32
  int32_t mem = 0;            // resident memory, KiB
  int32_t memShared = 0;      // shared memory, KiB
  int32_t residentPages = 0;  // statm field 2
  int32_t sharedPages = 0;    // statm field 3
  uint32_t vsize = 0;         // stat field 23, bytes; never reported
};

// Task id -> utime + stime at the first sample (modulo 2^32, read as signed).
using TickMap = std::map<int32_t, int32_t>;

// Called with the id of each numeric entry and the walk's context.
using EntryVisitor = void (*)(int32_t id, void* context);

// Hands every entry of `path` whose name begins with a decimal digit to
// `visitor` as a base-10 id. True when the listing was read to its end or the
// directory does not exist; false, with one message logged, when it exists
// but cannot be opened.
bool forEachNumericEntry(const char* path, EntryVisitor visitor, void* context);

// Hands the id of every task of every process under /proc to `visitor`. A
// process whose task directory cannot be read is skipped. The result is that
// of the walk of /proc itself, as for forEachNumericEntry.
bool forEachTask(EntryVisitor visitor, void* context);

namespace detail {
// A typed visitor and its context as an EntryVisitor: call() hands each id to
// `visitor` with `*context`.
template <class Context>
struct BoundVisitor {
  void (*visitor)(int32_t id, Context& context);
  Context* context;
  static void call(int32_t id, void* bound) {
    BoundVisitor* self = static_cast<BoundVisitor*>(bound);
    self->visitor(id, *self->context);
  }
};
}  // namespace detail

// Typed forms of the walks: `visitor` receives the context as a reference.
template <class Context>
bool forEachNumericEntry(const char* path, void (*visitor)(int32_t id, Context& context),
                         Context& context) {
  detail::BoundVisitor<Context> bound{visitor, &context};
  return forEachNumericEntry(path, &detail::BoundVisitor<Context>::call, &bound);
}

template <class Context>
bool forEachTask(void (*visitor)(int32_t id, Context& context), Context& context) {
  detail::BoundVisitor<Context> bound{visitor, &context};
  return forEachTask(&detail::BoundVisitor<Context>::call, &bound);
}

// Fills command, status, ticks, vsize, residentPages and sharedPages of the
// task named by info.pid from its stat, statm, exe and cmdline. False when the
// task could not be read completely; logs nothing.
bool getTaskInfo(TaskInfo& info);

// Sets `total` to the sum of the eight counters of the cpu line of /proc/stat.
// False, with one message logged and `total` unchanged, on any failure.
bool getTotalCpuTick(uint64_t& total);

// Records utime + stime of every task under /proc in `map`, keeping the first
// value met for an id. False, with one message logged, when /proc exists but
// cannot be opened.
bool getProcessTickMap(TickMap& map);

}  // namespace process_lib

#endif  // KELP_PROCESS_LIB_PROCESS_LIB_H_
