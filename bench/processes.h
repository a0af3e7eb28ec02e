// Processes that the benchmark starts: the tools a user would run instead of
// the module, each as a whole process, and the child whose idle threads set
// the number of tasks on the machine.
#ifndef KELP_BENCH_PROCESSES_H_
#define KELP_BENCH_PROCESSES_H_

#include <sys/types.h>

#include <string>
#include <vector>

// Runs `argv` (argv[0] a full path) with its standard output and error on
// /dev/null and waits for it. Returns the CPU time, user and system, that
// the process used; throws std::runtime_error when it could not be started
// or did not exit with status 0.
double runTool(const std::vector<std::string>& argv);

// A kelp_test_child with `threads` threads in all (the main one included),
// each idle, with a short name and a small stack. The constructor returns
// once the child reports that every thread exists; the destructor ends it.
class IdleChild {
 public:
  IdleChild(const std::string& path, long threads);
  ~IdleChild();
  IdleChild(const IdleChild&) = delete;
  IdleChild& operator=(const IdleChild&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

#endif  // KELP_BENCH_PROCESSES_H_
