// Checks of a "process" array as GetProcess writes it for the real /proc,
// where the tasks are not known in advance:
//
//   const ListedTasks listed = checkProcessList(value, "round 2, caller 5");
//   expectListsEveryThread(listed, child, "kelp-worker", "round 2, caller 5");
//
// Every fault is added as a test failure that names the context; at most a
// few faults of one kind are spelled out, so that a list of thousands of
// elements stays readable.
#ifndef KELP_TESTS_SUPPORT_PROCESS_LIST_H_
#define KELP_TESTS_SUPPORT_PROCESS_LIST_H_

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>

#include "tests/support/child_process.h"

// One call of GetProcess on whatever /proc is in place, checked to leave as
// many descriptors open as it found.
Json::Value listWithoutLeaks();

// One element of the array, once its members are known to be well-formed.
struct ListedTask {
  std::string status;
  std::string command;
  int cpu = 0;
  int mem = 0;
  int memShared = 0;
  int times = 1;  // the elements with this task id; the first one is kept
};

// Task id -> its element.
using ListedTasks = std::map<int32_t, ListedTask>;

// Checks that `value` is an object whose member "process" is an array, that
// every element is an object with exactly the members pid, status, command,
// cpu, mem and mem_shared, the numbers JSON integers and the texts JSON
// strings, that pid is positive, status one state letter, cpu within 0 to
// 1000 and the memory figures not negative. Returns the well-formed
// elements by task id, each with how many elements had its id: a machine's
// ids are reused, so only the tasks a test knows must appear once.
ListedTasks checkProcessList(const Json::Value& value, const std::string& context);

// Checks that every thread of `child` is listed once, the main thread under
// the child's executable name and every other one under `threadName`.
void expectListsEveryThread(const ListedTasks& listed, const ChildProcess& child,
                            const std::string& threadName, const std::string& context);

#endif  // KELP_TESTS_SUPPORT_PROCESS_LIST_H_
