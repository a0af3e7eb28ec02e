#include "tests/support/fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

std::atomic<FixtureMisuseHook> gMisuseHook{nullptr};

// Without a hook this aborts. With one it returns, so callers must leave their object in a usable
// state after a report.
void reportMisuse(const std::string& what) {
  if (const FixtureMisuseHook hook = gMisuseHook.load()) {
    hook(what);
    return;
  }
  std::fprintf(stderr, "fixture misused: %s\n", what.c_str());
  std::abort();
}

bool isTaskFile(const std::string& file) {
  return file == "stat" || file == "statm" || file == "exe" || file == "cmdline";
}

bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Creates missing parent folders, so writing a file brings back a task folder that was removed
// before.
void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check below also sees errors that appear only then, such as
  // a full disk.
  out.close();
  if (!out) throw std::runtime_error("cannot write fixture file " + path);
}

}  // namespace

void setFixtureMisuseHook(FixtureMisuseHook hook) {
  gMisuseHook.store(hook);
}

TaskFiles::TaskFiles(Fixture& fixture, int32_t tid, int32_t pid)
    : fixture_(fixture), tid_(tid), pid_(pid) {
  // The folder alone makes the task appear in a directory listing, even before it has any file.
  fs::create_directories(directory());
}

std::string TaskFiles::directory() const {
  return fixture_.root() + "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(tid_);
}

void TaskFiles::write(const std::string& file, const std::string& bytes) {
  writeFile(directory() + "/" + file, bytes);
}

TaskFiles& TaskFiles::stat(const std::string& text) {
  write("stat", text);
  return *this;
}

TaskFiles& TaskFiles::statm(const std::string& text) {
  write("statm", text);
  return *this;
}

TaskFiles& TaskFiles::cmdline(const std::string& bytes) {
  write("cmdline", bytes);
  return *this;
}

TaskFiles& TaskFiles::exe(const std::string& target) {
  const fs::path link = directory() + "/exe";
  fs::create_directories(link.parent_path());
  // create_symlink fails on an existing name, so an earlier link has to go first. The target need
  // not exist, as a link only stores its text.
  fs::remove(link);
  fs::create_symlink(target, link);
  return *this;
}

TaskFiles& TaskFiles::fail(const std::string& file, int error) {
  if (!isTaskFile(file)) {
    reportMisuse("TaskFiles::fail: unknown task file \"" + file + "\"");
    return *this;
  }
  // Must match the form resolve() looks up: no leading slash, and the owning process in front, as
  // in "proc/5/task/7/stat" for thread 7 of process 5.
  const std::string key =
      "proc/" + std::to_string(pid_) + "/task/" + std::to_string(tid_) + "/" + file;
  std::lock_guard<std::mutex> lock(fixture_.mutex_);
  fixture_.failFiles_[key] = error;
  return *this;
}

TaskFiles& TaskFiles::drop(const std::string& file) {
  if (!isTaskFile(file)) {
    reportMisuse("TaskFiles::drop: unknown task file \"" + file + "\"");
    return *this;
  }
  // Removing a file that is not there is no error. An error registered with fail() stays in force.
  fs::remove(directory() + "/" + file);
  return *this;
}

// Deletes the folder only. The fixture still knows the task and its owner, so a later write makes
// it reappear.
void TaskFiles::remove() {
  fs::remove_all(directory());
}

Fixture::Fixture() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelp-proc-fixture-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a fixture folder: " + std::string(strerror(errno)));
  }
  root_ = pattern;
  fs::create_directories(root_ + "/proc");
  active_ = standins::activate(this);
  if (!active_) reportMisuse("another Fixture is active; this one reaches no stand-in");
}

Fixture::~Fixture() {
  if (active_) standins::deactivate(this);
  std::error_code ignored;
  // The overload with an error code does not throw on a file system error, which in a destructor
  // would end the program.
  fs::remove_all(root_, ignored);
}

TaskFiles& Fixture::task(int32_t tid) {
  {
    // The lock ends with this block because the two-argument overload takes the same mutex again.
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = tasks_.find(tid);
    if (found != tasks_.end()) return *found->second;
  }
  return task(tid, tid);
}

TaskFiles& Fixture::task(int32_t tid, int32_t pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = tasks_.find(tid);
  if (found != tasks_.end()) {
    if (found->second->pid() != pid) {
      // A hook called from here runs with mutex_ held, so it must not call a locking method of
      // this fixture. The task keeps its first process.
      reportMisuse("task " + std::to_string(tid) + " belongs to process " +
                   std::to_string(found->second->pid()) + ", not " + std::to_string(pid));
    }
    return *found->second;
  }
  auto& files = tasks_[tid];
  files = std::make_unique<TaskFiles>(*this, tid, pid);
  // resolve() reads this map to find the folder that holds a thread's files.
  owners_[tid] = pid;
  return *files;
}

Fixture& Fixture::cpu(const std::string& text) {
  writeFile(root_ + "/proc/stat", text);
  return *this;
}

Fixture& Fixture::failPath(const std::string& path, int error) {
  // The path is compared exactly as the caller requests it, so it needs its leading "/proc/..."
  // form, unlike the keys of TaskFiles::fail.
  if (!standins::isRedirectedPath(path.c_str())) {
    reportMisuse("failPath: " + path + " never reaches the fixture");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  failPaths_[path] = error;
  return *this;
}

Fixture& Fixture::removeProc() {
  // Known tasks stay registered, so task() returns them without recreating their folders; only
  // writing a file does.
  fs::remove_all(root_ + "/proc");
  return *this;
}

Fixture& Fixture::emptyProc() {
  fs::remove_all(root_ + "/proc");
  fs::create_directories(root_ + "/proc");
  return *this;
}

Fixture& Fixture::extraEntry(const std::string& name) {
  fs::create_directories(root_ + "/proc/" + name);
  return *this;
}

Fixture& Fixture::between(std::function<void()> step) {
  std::lock_guard<std::mutex> lock(mutex_);
  // There is one step at a time: a later call replaces it, and it runs again at each
  // betweenSamples().
  between_ = std::move(step);
  return *this;
}

std::vector<std::string> Fixture::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool Fixture::requested(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(requests_.begin(), requests_.end(), [&path](const std::string& request) {
    // An entry is the call's name, a space and the path. Only the first space separates them: for
    // "opendir /proc" the comparison starts at index 8.
    return request.compare(request.find(' ') + 1, std::string::npos, path) == 0;
  });
}

void Fixture::clearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

int Fixture::resolve(const char* path, const char* call, std::string& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string requested(path);
  // Logged before the error lookups, so requests that are made to fail are recorded too.
  requests_.push_back(std::string(call) + " " + requested);

  auto failed = failPaths_.find(requested);
  if (failed != failPaths_.end()) return failed->second;

  // "/proc/<any>/task/<tid>[/...]" of a known thread: its files are kept
  // under its own process.
  std::string relative = requested.substr(1);
  const std::string prefix = "/proc/";
  const size_t anyEnd = requested.find('/', prefix.size());
  // Only a numeric process is rewritten; "/proc/self/task/..." keeps its path. For
  // "/proc/12/task/7/stat" with thread 7 owned by process 5, anyEnd is 8, the id spans index 14 up
  // to 15, and relative becomes "proc/5/task/7/stat".
  if (anyEnd != std::string::npos && requested.compare(anyEnd, 6, "/task/") == 0 &&
      allDigits(requested.substr(prefix.size(), anyEnd - prefix.size()))) {
    const size_t tidBegin = anyEnd + 6;
    // Without a further slash find() gives npos; the minimum turns that into the end of the path,
    // leaving an empty rest.
    const size_t tidEnd = std::min(requested.find('/', tidBegin), requested.size());
    const std::string tid = requested.substr(tidBegin, tidEnd - tidBegin);
    // At most nine digits keep the value within int32_t, so the cast cannot overflow.
    if (allDigits(tid) && tid.size() < 10) {
      auto owner = owners_.find(static_cast<int32_t>(std::stol(tid)));
      if (owner != owners_.end()) {
        relative =
            "proc/" + std::to_string(owner->second) + "/task/" + tid + requested.substr(tidEnd);
      }
    }
  }

  auto failedFile = failFiles_.find(relative);
  if (failedFile != failFiles_.end()) return failedFile->second;
  target = root_ + "/" + relative;
  return 0;
}

void Fixture::betweenSamples() {
  std::function<void()> step;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock but run after it is released, since the step may call locking methods
    // such as task().
    step = between_;
  }
  if (step) step();
}

std::string statLine(int32_t tid, const std::string& name, char state, unsigned long long utime,
                     unsigned long long stime, unsigned long long vsize) {
  // Fields 4 to 52 after the state; 14, 15 and 23 are filled in below.
  const std::string id = std::to_string(tid);
  // Field n sits at index n - 4, so utime, field 14, is at index 10. Readers of stat count
  // positions, so an entry added or dropped shifts all that follow.
  std::vector<std::string> fields = {
      "1",                     // 4 ppid
      id,                      // 5 pgrp
      id,                      // 6 session
      "0",                     // 7 tty_nr
      "-1",                    // 8 tpgid
      "4194560",               // 9 flags
      "2093",                  // 10 minflt
      "11",                    // 11 cminflt
      "3",                     // 12 majflt
      "1",                     // 13 cmajflt
      std::to_string(utime),   // 14 utime
      std::to_string(stime),   // 15 stime
      "17",                    // 16 cutime
      "9",                     // 17 cstime
      "20",                    // 18 priority
      "0",                     // 19 nice
      "3",                     // 20 num_threads
      "0",                     // 21 itrealvalue
      "6543",                  // 22 starttime
      std::to_string(vsize),   // 23 vsize
      "1384",                  // 24 rss
      "18446744073709551615",  // 25 rsslim
      "94251234500608",        // 26 startcode
      "94251234600000",        // 27 endcode
      "140730000000000",       // 28 startstack
      "0",                     // 29 kstkesp
      "0",                     // 30 kstkeip
      "0",                     // 31 signal
      "0",                     // 32 blocked
      "4096",                  // 33 sigignore
      "81923",                 // 34 sigcatch
      "1",                     // 35 wchan
      "0",                     // 36 nswap
      "0",                     // 37 cnswap
      "17",                    // 38 exit_signal
      "2",                     // 39 processor
      "0",                     // 40 rt_priority
      "0",                     // 41 policy
      "5",                     // 42 delayacct_blkio_ticks
      "0",                     // 43 guest_time
      "0",                     // 44 cguest_time
      "94251234700000",        // 45 start_data
      "94251234710000",        // 46 end_data
      "94251260000000",        // 47 start_brk
      "140730000001000",       // 48 arg_start
      "140730000001050",       // 49 arg_end
      "140730000001050",       // 50 env_start
      "140730000002000",       // 51 env_end
      "0",                     // 52 exit_code
  };
  // The name goes in unescaped, so one with spaces or brackets yields a line that cannot simply be
  // split at spaces: "7 (a b) S 1 7 7 ...".
  std::string line = id + " (" + name + ") " + state;
  for (const std::string& field : fields)
    line += " " + field;
  return line + "\n";
}

int openFdCount() {
  // Uses the real opendir, so that it lists this process's own descriptors and not the fixture's
  // tree.
  DIR* dir = standins::realOpendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  closedir(dir);
  // The open directory stream holds a descriptor that lists itself: with 0, 1 and 2 open the loop
  // counts 4 and the result is 3.
  return count - 1;
}
