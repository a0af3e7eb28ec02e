// The call thread's CPU time spent on a call, sent with its answer as
// a Server-Timing header: the benchmark reads the module's part and the
// server's own part of the same real call from it.
#ifndef KELP_PLATFORM_SERVER_ROUTES_ANSWER_TIMING_H_
#define KELP_PLATFORM_SERVER_ROUTES_ANSWER_TIMING_H_

#include <chrono>
#include <string>

namespace kelp_webd {

// The calling thread's CPU time so far; zero when it cannot be read.
std::chrono::nanoseconds ThreadCpuTime();

// CPU times of one call on its connection's thread; a negative one was not
// taken (no handler ran, nothing was compressed).
struct AnswerTiming {
  std::chrono::nanoseconds handler{-1};  // the module's handler
  std::chrono::nanoseconds write{-1};    // the envelope written as JSON
  std::chrono::nanoseconds gzip{-1};     // the body compressed
  std::chrono::nanoseconds total{-1};    // from the request's arrival to its answer queued
};

// `timing` as a Server-Timing field value, each duration in milliseconds of
// CPU time: "handler;dur=386.125, write;dur=4.250, total;dur=391.000".
std::string ServerTimingValue(const AnswerTiming& timing);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_ROUTES_ANSWER_TIMING_H_
