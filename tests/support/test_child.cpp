// The process that live tests start, with threads, names, load and memory
// that the tests know in advance:
//
//   kelp_test_child [--threads N] [--name NAME] [--spin] [--touch-kib K]
//                   [--exit-after-ms MS] [--stack-kib K] [--uninterruptible N]
//                   [--churn N] [--churn-limit TASKS] [--churn-name NAME]
//
//   --threads N       N threads in all, the main thread included (default 1)
//   --name NAME       the command name of every thread but the main one
//                     (cut to the kernel's 15 bytes)
//   --spin            one extra thread that keeps one CPU busy; it is listed
//                     last and is named like the others
//   --touch-kib K     allocates K KiB and writes every byte of it, so that the
//                     resident size grows by that much
//   --exit-after-ms MS  exits by itself MS ms after the ready line
//   --stack-kib K     gives every thread but the main one a stack of K KiB
//                     (at least 64), so that thousands of idle threads fit
//                     without reserving the default 8 MiB each
//   --uninterruptible N  N more threads (named like the others, listed after
//                     them) that each stay in state D: each starts a process
//                     that shares its memory and waits, as vfork's caller
//                     does, until that process ends; the process, of the
//                     same name, sleeps until the child is to exit, which
//                     kills and reaps it first
//   --churn N         N more threads (named like the others, listed after
//                     them and before a spinner) that each keep starting and
//                     ending short-lived tasks, four threads named
//                     "kelp-churned-th" and one forked process named
//                     "kelp-churned" at a time, each living from 0 to 2 ms,
//                     until TASKS of them have been started in all (default
//                     20000; the churners then idle) or the child is to exit
//   --churn-name NAME  the name of the short-lived threads and processes in
//                     place of "kelp-churned-th" and "kelp-churned" (cut to
//                     15 bytes)
//
// When every thread exists, and every thread of --threads sleeps in its
// wait, it writes "ready <pid> <tid>...\n" (the main thread first, its tid
// being the pid) and waits until its standard input closes or the exit
// timer fires. With --churn it then stops the churners, reaps what they
// started and writes "churned <threads> <processes> <failed>\n": the
// short-lived threads and processes that ran, and the starts that failed.
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Options {
  long threads = 1;
  std::string name;
  bool spin = false;
  long touchKib = 0;
  long exitAfterMs = -1;
  long stackKib = 0;  // 0: the C library's default
  long uninterruptible = 0;
  long churners = 0;
  long churnLimit = 20000;
  std::string churnName;  // empty: "kelp-churned-th" and "kelp-churned"
};

std::mutex gMutex;
std::condition_variable gStarted;
std::vector<pid_t> gTids;  // in the order of the threads' creation
std::string gName;
// The names of the short-lived threads and processes.
std::string gChurnedThreadName = "kelp-churned-th";
std::string gChurnedProcessName = "kelp-churned";
size_t gStackBytes = 0;  // 0: the C library's default

// The churners' shared state: the budget of tasks to start, what ran, and
// how many churners are still at work.
long gChurnLimit = 0;
std::atomic<bool> gStopChurning{false};
std::atomic<long> gChurnStarts{0};
std::atomic<long> gChurnedThreads{0};
std::atomic<long> gChurnedProcesses{0};
std::atomic<long> gChurnFailures{0};
// Signalled when the churners are to stop and when one of them has ended.
std::condition_variable gChurnerEnded;
long gChurnersRunning = 0;  // guarded by gMutex

// Keeps the touched memory reachable, so that it is neither freed nor
// optimised away.
volatile char* gTouched = nullptr;
volatile unsigned long gSpinCount = 0;

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr,
               "kelp_test_child: %s\nusage: kelp_test_child [--threads N] [--name NAME] [--spin] "
               "[--touch-kib K] [--exit-after-ms MS] [--stack-kib K] [--uninterruptible N] "
               "[--churn N] "
               "[--churn-limit TASKS] [--churn-name NAME]\n",
               problem);
  std::exit(2);
}

long number(const char* text, long minimum) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < minimum) usage("bad number");
  return value;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--spin") {
      options.spin = true;
    } else if (arg == "--threads" && hasValue) {
      options.threads = number(argv[++i], 1);
    } else if (arg == "--name" && hasValue) {
      options.name = argv[++i];
    } else if (arg == "--touch-kib" && hasValue) {
      options.touchKib = number(argv[++i], 0);
    } else if (arg == "--exit-after-ms" && hasValue) {
      options.exitAfterMs = number(argv[++i], 0);
    } else if (arg == "--stack-kib" && hasValue) {
      // 64 KiB leaves room for the C library's own use of an idle thread.
      options.stackKib = number(argv[++i], 64);
    } else if (arg == "--uninterruptible" && hasValue) {
      options.uninterruptible = number(argv[++i], 1);
    } else if (arg == "--churn" && hasValue) {
      options.churners = number(argv[++i], 1);
    } else if (arg == "--churn-limit" && hasValue) {
      options.churnLimit = number(argv[++i], 1);
    } else if (arg == "--churn-name" && hasValue) {
      options.churnName = argv[++i];
      if (options.churnName.empty()) usage("empty churn name");
    } else {
      usage(("unknown or incomplete argument " + arg).c_str());
    }
  }
  return options;
}

void announce() {
  if (!gName.empty()) pthread_setname_np(pthread_self(), gName.c_str());
  std::lock_guard<std::mutex> lock(gMutex);
  gTids.push_back(gettid());
  gStarted.notify_all();
}

void* idle(void* /*unused*/) {
  announce();
  for (;;)
    pause();
}

void* spin(void* /*unused*/) {
  announce();
  for (;;)
    gSpinCount = gSpinCount + 1;
}

// The processes that hold the --uninterruptible threads in D, by the index
// of their thread, and how many have been reaped; guarded by gMutex but for
// the holder's own store of its id (it runs before its thread can read).
std::vector<pid_t> gHolders;
long gHoldersReaped = 0;
std::condition_variable gHolderReaped;

// The process that holds its starter in D. It shares the starter's memory, so
// it makes system calls only, on a stack of its own; it is killed when its
// starter ends.
int holdStarter(void* slot) {
  syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  *static_cast<pid_t*>(slot) = static_cast<pid_t>(syscall(SYS_getpid));
  for (;;)
    syscall(SYS_pause);
}

// A thread in D for as long as the process it starts lives: CLONE_VFORK
// makes it wait, uninterruptibly, for that process to end or exec. When the
// holder is killed the thread reaps it, and idles.
void* uninterruptible(void* slot) {
  static constexpr size_t kHolderStackBytes = size_t{64} * 1024;
  announce();
  std::vector<char> stack(kHolderStackBytes);
  const int holder =
      clone(holdStarter, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, slot);
  if (holder > 0) waitpid(holder, nullptr, 0);
  {
    std::lock_guard<std::mutex> lock(gMutex);
    ++gHoldersReaped;
    gHolderReaped.notify_all();
  }
  for (;;)
    pause();
}

// Kills the holders and waits until their threads have reaped them, so that
// none is left behind as a zombie of another process.
void releaseHolders() {
  std::unique_lock<std::mutex> lock(gMutex);
  for (const pid_t holder : gHolders)
    if (holder > 0) kill(holder, SIGKILL);
  gHolderReaped.wait(lock, [] { return gHoldersReaped == static_cast<long>(gHolders.size()); });
}

void sleepMicroseconds(long microseconds) {
  timespec left{0, microseconds * 1000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// A short-lived thread: it lives for the microseconds it is handed.
void* shortLived(void* microseconds) {
  pthread_setname_np(pthread_self(), gChurnedThreadName.c_str());
  sleepMicroseconds(static_cast<long>(reinterpret_cast<uintptr_t>(microseconds)));
  return nullptr;
}

// Each round starts a few short-lived threads and one short-lived process,
// waits for all of them to end, and the rounds go on until the budget is
// spent or the child is to exit.
void* churn(void* /*unused*/) {
  constexpr int kThreadsPerRound = 4;
  constexpr long kLongestLifeMicroseconds = 2000;
  announce();
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, size_t{64} * 1024);
  uint32_t random = static_cast<uint32_t>(gettid());
  const auto lifetime = [&random] {
    random = random * 1664525u + 1013904223u;
    return static_cast<long>((random >> 8) % kLongestLifeMicroseconds);
  };
  while (!gStopChurning.load() &&
         gChurnStarts.fetch_add(kThreadsPerRound + 1) + kThreadsPerRound + 1 <= gChurnLimit) {
    pthread_t threads[kThreadsPerRound];
    bool started[kThreadsPerRound];
    for (int i = 0; i < kThreadsPerRound; ++i) {
      // The thread's one argument carries its lifetime as a value.
      void* life = reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
          static_cast<uintptr_t>(lifetime()));
      started[i] = pthread_create(&threads[i], &attributes, shortLived, life) == 0;
    }
    const long processLifetime = lifetime();
    const pid_t process = fork();
    if (process == 0) {
      // Only system calls here: a sanitizer's wrappers of prctl and the
      // like may wait for a lock that another thread held at the fork.
      syscall(SYS_prctl, PR_SET_NAME, gChurnedProcessName.c_str(), 0, 0, 0);
      timespec left{0, processLifetime * 1000};
      syscall(SYS_nanosleep, &left, nullptr);
      syscall(SYS_exit_group, 0);
      _exit(0);  // not reached
    }
    for (int i = 0; i < kThreadsPerRound; ++i) {
      if (started[i]) {
        pthread_join(threads[i], nullptr);
        gChurnedThreads.fetch_add(1);
      } else {
        gChurnFailures.fetch_add(1);
      }
    }
    int status = 0;
    if (process > 0 && waitpid(process, &status, 0) == process && WIFEXITED(status) &&
        WEXITSTATUS(status) == 0) {
      gChurnedProcesses.fetch_add(1);
    } else {
      gChurnFailures.fetch_add(1);
    }
  }
  pthread_attr_destroy(&attributes);
  // A churner whose budget is spent stays, idle, until the child exits, so
  // that the threads of the ready line are there for the child's lifetime.
  std::unique_lock<std::mutex> lock(gMutex);
  gChurnerEnded.wait(lock, [] { return gStopChurning.load(); });
  --gChurnersRunning;
  gChurnerEnded.notify_all();
  return nullptr;
}

// The state letter of this process's thread `tid`; 0 when it cannot be read.
char stateOf(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  FILE* stat = std::fopen(path, "r");
  if (stat == nullptr) return 0;
  char text[512] = {};
  const size_t got = std::fread(text, 1, sizeof text - 1, stat);
  std::fclose(stat);
  const char* nameEnd = std::strrchr(text, ')');
  return got > 0 && nameEnd != nullptr && nameEnd[1] == ' ' ? nameEnd[2] : '\0';
}

// Returns once each of `tids` is in `state`, so that a test that reads their
// state after the ready line finds it; a thread that is done with its start
// stays in that state from then on. Gives up after 10 s on a machine too busy
// to run them.
void waitUntilIn(const std::vector<pid_t>& tids, char state) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (const pid_t tid : tids) {
    while (stateOf(tid) != state && std::chrono::steady_clock::now() < deadline)
      sleepMicroseconds(1000);
  }
}

void start(void* (*body)(void*), void* argument = nullptr) {
  pthread_t thread;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (gStackBytes > 0) {
    const int refused = pthread_attr_setstacksize(&attributes, gStackBytes);
    if (refused != 0) {
      std::fprintf(stderr, "kelp_test_child: pthread_attr_setstacksize: %s\n",
                   std::strerror(refused));
      std::exit(1);
    }
  }
  const int error = pthread_create(&thread, &attributes, body, argument);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    std::fprintf(stderr, "kelp_test_child: pthread_create: %s\n", std::strerror(error));
    std::exit(1);
  }
  pthread_detach(thread);
}

// Returns when standard input reaches its end or fails, or when `timeoutMs`
// (if not negative) has passed.
void waitForInputEnd(long timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      wait = static_cast<int>(left);
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, wait);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0) {
      char buffer[256];
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got == 0 || (got < 0 && errno != EINTR)) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  gName = options.name.substr(0, 15);
  gStackBytes = static_cast<size_t>(options.stackKib) * 1024;
  if (!options.churnName.empty()) {
    gChurnedThreadName = options.churnName.substr(0, 15);
    gChurnedProcessName = gChurnedThreadName;
  }

  if (options.touchKib > 0) {
    const size_t size = static_cast<size_t>(options.touchKib) * 1024;
    char* block = static_cast<char*>(std::malloc(size));
    if (block == nullptr) usage("cannot allocate the memory to touch");
    std::memset(block, 0x5a, size);
    gTouched = block;
  }

  {
    std::lock_guard<std::mutex> lock(gMutex);
    gTids.push_back(gettid());
  }
  const size_t total =
      static_cast<size_t>(options.threads + options.uninterruptible + options.churners) +
      (options.spin ? 1 : 0);
  for (long i = 1; i < options.threads; ++i) {
    start(idle);
    // One at a time, so that the ready line lists the threads in the order
    // of their creation and the spinner last.
    std::unique_lock<std::mutex> lock(gMutex);
    gStarted.wait(lock, [&] { return gTids.size() == static_cast<size_t>(i) + 1; });
  }
  {
    std::unique_lock<std::mutex> lock(gMutex);
    const std::vector<pid_t> idleThreads(gTids.begin() + 1, gTids.end());
    lock.unlock();
    waitUntilIn(idleThreads, 'S');
  }
  gHolders.assign(static_cast<size_t>(options.uninterruptible), 0);
  for (long i = 0; i < options.uninterruptible; ++i) {
    start(uninterruptible, &gHolders[static_cast<size_t>(i)]);
    std::unique_lock<std::mutex> lock(gMutex);
    gStarted.wait(lock,
                  [&] { return gTids.size() == static_cast<size_t>(options.threads + i) + 1; });
  }
  {
    std::unique_lock<std::mutex> lock(gMutex);
    const std::vector<pid_t> held(gTids.begin() + options.threads, gTids.end());
    lock.unlock();
    waitUntilIn(held, 'D');
  }
  gChurnLimit = options.churnLimit;
  for (long i = 0; i < options.churners; ++i) {
    {
      std::lock_guard<std::mutex> lock(gMutex);
      ++gChurnersRunning;
    }
    start(churn);
    std::unique_lock<std::mutex> lock(gMutex);
    gStarted.wait(lock, [&] {
      return gTids.size() == static_cast<size_t>(options.threads + options.uninterruptible + i) + 1;
    });
  }
  if (options.spin) start(spin);
  {
    std::unique_lock<std::mutex> lock(gMutex);
    gStarted.wait(lock, [&] { return gTids.size() == total; });
    std::string line = "ready " + std::to_string(getpid());
    for (pid_t tid : gTids)
      line += " " + std::to_string(tid);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  waitForInputEnd(options.exitAfterMs);
  if (options.churners > 0) {
    std::unique_lock<std::mutex> lock(gMutex);
    gStopChurning.store(true);
    gChurnerEnded.notify_all();
    gChurnerEnded.wait(lock, [] { return gChurnersRunning == 0; });
    std::printf("churned %ld %ld %ld\n", gChurnedThreads.load(), gChurnedProcesses.load(),
                gChurnFailures.load());
    std::fflush(stdout);
  }
  releaseHolders();
  _exit(0);
}
