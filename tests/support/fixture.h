// A fake /proc tree, written into a fresh temporary folder, that the
// stand-ins (standins.h) put in place of the real /proc for the lifetime of
// a Fixture:
//
//   Fixture fx;
//   fx.cpu("cpu  10 20 30 40\n");
//   fx.task(812).stat(statLine(812, "my (odd) name", 'S', 250, 120)).statm("812 156 98 0 0 0 0\n");
//   fx.task(813, 812).stat(statLine(813, "worker", 'R', 7, 5));
//   fx.between([&] { fx.task(813).remove(); });
//
// A thread's files live only under its process, in proc/<pid>/task/<tid>, so
// the listing of /proc shows processes only, as the kernel's does; yet
// /proc/<any>/task/<tid>/... reaches them, as the kernel resolves
// /proc/<tid> for every thread id.
#ifndef KELP_TESTS_SUPPORT_FIXTURE_H_
#define KELP_TESTS_SUPPORT_FIXTURE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/standins.h"

class Fixture;

// Hears of a misuse of the tree by the code that lays it out, such as an
// unknown file name or a second tree active at once.
using FixtureMisuseHook = void (*)(const std::string& what);
// Makes `hook` hear every misuse from now on: the tests report a test
// failure, the fuzz targets abort. Without a hook a misuse is printed and
// aborts.
void setFixtureMisuseHook(FixtureMisuseHook hook);

// The files of one task: stat, statm, cmdline and the exe link.
class TaskFiles {
 public:
  TaskFiles(Fixture& fixture, int32_t tid, int32_t pid);

  TaskFiles& stat(const std::string& text);
  TaskFiles& statm(const std::string& text);
  // The exe link; readlink on it yields `target`, which need not exist.
  TaskFiles& exe(const std::string& target);
  // The raw bytes, NULs included.
  TaskFiles& cmdline(const std::string& bytes);
  // Makes the open (or, for "exe", the readlink) of one of "stat", "statm",
  // "exe", "cmdline" fail with `error`, whether the file exists or not.
  TaskFiles& fail(const std::string& file, int error);
  // Removes one of "stat", "statm", "exe", "cmdline" if it is there.
  TaskFiles& drop(const std::string& file);
  // Removes the task's directory: the task has exited.
  void remove();

  int32_t pid() const { return pid_; }

 private:
  std::string directory() const;
  void write(const std::string& file, const std::string& bytes);

  Fixture& fixture_;
  int32_t tid_;
  int32_t pid_;
};

class Fixture : private standins::Redirect {
 public:
  // Creates the tree with an empty proc folder and activates it.
  Fixture();
  // Deactivates the tree and removes it.
  ~Fixture() override;
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  // The main thread of process `tid`, or the thread already made with that id.
  TaskFiles& task(int32_t tid);
  // Thread `tid` of process `pid`.
  TaskFiles& task(int32_t tid, int32_t pid);
  // Writes /proc/stat.
  Fixture& cpu(const std::string& text);
  // Makes opendir, fopen/fopen64 or readlink of exactly this /proc path fail.
  Fixture& failPath(const std::string& path, int error);
  // Removes the proc folder itself: /proc is missing.
  Fixture& removeProc();
  // Makes /proc an empty folder again; a task made before gets its folder
  // back when one of its files is written.
  Fixture& emptyProc();
  // Adds an entry (a folder) of that name to /proc, such as "self" or "1x".
  Fixture& extraEntry(const std::string& name);
  // The step that sleep() runs in place of the wait between the samples.
  Fixture& between(std::function<void()> step);

  // Every /proc path a stand-in was asked for, in order, as "call path",
  // e.g. "fopen64 /proc/812/task/812/stat".
  std::vector<std::string> requests() const;
  // True when some stand-in was asked for exactly `path`.
  bool requested(const std::string& path) const;
  void clearRequests();

  // The temporary folder that stands in for "/".
  const std::string& root() const { return root_; }

 private:
  friend class TaskFiles;

  int resolve(const char* path, const char* call, std::string& target) override;
  void betweenSamples() override;

  std::string root_;
  bool active_ = false;
  mutable std::mutex mutex_;  // guards what the stand-ins read
  std::map<int32_t, std::unique_ptr<TaskFiles>> tasks_;
  std::map<int32_t, int32_t> owners_;     // tid -> pid
  std::map<std::string, int> failPaths_;  // requested /proc path -> errno
  std::map<std::string, int> failFiles_;  // "proc/<pid>/task/<tid>/<file>" -> errno
  std::vector<std::string> requests_;
  std::function<void()> between_;
};

// A full 52-field stat line as the kernel writes it, ending in "\n": field 14
// is utime, 15 stime, 23 vsize; every other field holds a value of its own
// kind that differs from these.
std::string statLine(int32_t tid, const std::string& name, char state, unsigned long long utime,
                     unsigned long long stime, unsigned long long vsize = 0);

// The number of descriptors this process has open, read through the real
// /proc/self/fd (the listing's own descriptor not counted).
int openFdCount();

#endif  // KELP_TESTS_SUPPORT_FIXTURE_H_
