/*
 * Reads the calling thread's CPU clock and turns a call's measured durations into one header
 * value, leaving out those that were not taken.
 */
#include "platform/server/routes/answer_timing.h"

#include <time.h>

#include <cstdio>
#include <utility>

namespace kelp_webd {

std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return std::chrono::nanoseconds(0);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::string ServerTimingValue(const AnswerTiming& timing) {
  const std::pair<const char*, std::chrono::nanoseconds> metrics[] = {
      {"handler", timing.handler},
      {"write", timing.write},
      {"gzip", timing.gzip},
      {"total", timing.total},
  };
  std::string value;
  for (const auto& [name, time] : metrics) {
    if (time.count() < 0) continue;
    // Microseconds as a decimal of milliseconds: no rounding through a double.
    const long long micros = static_cast<long long>(time.count() / 1000);
    char text[64];
    // The separator depends on what is already written, so a skipped first metric leaves no
    // leading comma. 4250999 ns becomes 4250 micros and prints as 4.250.
    std::snprintf(text, sizeof text, "%s%s;dur=%lld.%03lld", value.empty() ? "" : ", ", name,
                  micros / 1000, micros % 1000);
    value += text;
  }
  return value;
}

}  // namespace kelp_webd
