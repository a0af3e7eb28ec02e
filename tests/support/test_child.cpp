// The process that live tests start, with threads, names, load and memory
// that the tests know in advance:
//
//   kelp_test_child [--threads N] [--name NAME] [--spin] [--touch-kib K]
//                   [--exit-after-ms MS]
//
//   --threads N       N threads in all, the main thread included (default 1)
//   --name NAME       the command name of every thread but the main one
//                     (cut to the kernel's 15 bytes)
//   --spin            one extra thread that keeps one CPU busy; it is listed
//                     last and is named like the others
//   --touch-kib K     allocates K KiB and writes every byte of it, so that the
//                     resident size grows by that much
//   --exit-after-ms MS  exits by itself MS ms after the ready line
//
// When every thread exists it writes "ready <pid> <tid>...\n" (the main
// thread first, its tid being the pid) and waits until its standard input
// closes or the exit timer fires.
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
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
};

std::mutex gMutex;
std::condition_variable gStarted;
std::vector<pid_t> gTids;  // in the order of the threads' creation
std::string gName;

// Keeps the touched memory reachable, so that it is neither freed nor
// optimised away.
volatile char* gTouched = nullptr;
volatile unsigned long gSpinCount = 0;

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr,
               "kelp_test_child: %s\nusage: kelp_test_child [--threads N] [--name NAME] [--spin] "
               "[--touch-kib K] [--exit-after-ms MS]\n",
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

void* idle(void*) {
  announce();
  for (;;)
    pause();
}

void* spin(void*) {
  announce();
  for (;;)
    gSpinCount = gSpinCount + 1;
}

void start(void* (*body)(void*)) {
  pthread_t thread;
  const int error = pthread_create(&thread, nullptr, body, nullptr);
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
  const size_t total = static_cast<size_t>(options.threads) + (options.spin ? 1 : 0);
  for (long i = 1; i < options.threads; ++i) {
    start(idle);
    // One at a time, so that the ready line lists the threads in the order
    // of their creation and the spinner last.
    std::unique_lock<std::mutex> lock(gMutex);
    gStarted.wait(lock, [&] { return gTids.size() == static_cast<size_t>(i) + 1; });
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
  _exit(0);
}
