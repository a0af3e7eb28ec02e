// kelp_web_answer_bench FILE [ROUNDS [CASE,...]]
//
// The steps of a list call's answer that the server does itself, timed on
// the list of a saved answer (FILE, an envelope as kelp-webd sends it): the
// server's JSON writer beside JsonCpp's compact writer on the same response,
// and gzip at levels 1, 6 and the server's own. Every case is timed in each
// of ROUNDS rounds (default 21), the cases one after another within a
// round, in the calling thread's CPU time, each sample repeating its case
// until it lasts 5 ms; the output's allocation and free are inside the
// sample on every side, and so is the C library's consolidation of the
// blocks a case freed (which a later large allocation would otherwise pay).
// With CASEs, only those run (one alone, for a profiler). Prints one line per case:
//
//   CASE MEDIAN_MS MIN_MS MAX_MS OUTPUT_BYTES
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "json_writer.h"
#include "kelp/webapi.h"
#include "platform/server/routes/compress.h"

namespace {

constexpr double kSampleMs = 5.0;

double threadMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A request of a large bin makes the C library merge the small blocks freed
// since into their neighbours first.
void consolidate() {
  std::free(std::malloc(std::size_t{64} * 1024));
}

struct Case {
  Case(std::string caseName, std::function<std::size_t()> go)
      : name(std::move(caseName)), run(std::move(go)) {}

  std::string name;
  std::function<std::size_t()> run;  // one go; returns the output's size
  int repeat = 1;
  std::vector<double> samples;
  std::size_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kelp_web_answer_bench FILE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
  const std::string only = argc > 3 ? "," + std::string(argv[3]) + "," : "";
  std::ifstream file(argv[1]);
  Json::Value envelope;
  Json::CharReaderBuilder reader;
  JSONCPP_STRING errors;
  if (!Json::parseFromStream(reader, file, &envelope, &errors) || !envelope["data"].isObject()) {
    std::fprintf(stderr, "kelp_web_answer_bench: [%s] holds no envelope with data\n", argv[1]);
    return 1;
  }
  KELP::APIResponse response;
  response.SetSuccess(envelope["data"]);
  const std::string body = kelp_call::EnvelopeJson(response);

  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  std::vector<Case> cases;
  cases.emplace_back("writer", [&] { return kelp_call::EnvelopeJson(response).size(); });
  cases.emplace_back("jsoncpp", [&] {
    // JsonCpp's compact writer on the same payload, the envelope's text
    // around it.
    std::string out = "{\"data\":";
    out += Json::writeString(compact, response.Data());
    out += ",\"success\":true}";
    return out.size();
  });
  std::vector<int> levels = {1, 6, kelp_webd::kGzipLevel};
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  for (const int level : levels) {
    cases.emplace_back("gzip-" + std::to_string(level), [&body, level] {
      std::string out;
      kelp_webd::Gzip(body, level, out);
      return out.size();
    });
  }
  if (!only.empty()) {
    cases.erase(std::remove_if(cases.begin(), cases.end(),
                               [&only](const Case& c) {
                                 return only.find("," + c.name + ",") == std::string::npos;
                               }),
                cases.end());
  }
  for (Case& c : cases) {
    const double start = threadMs();
    c.bytes = c.run();
    consolidate();
    const double once = std::max(threadMs() - start, 1e-3);
    c.repeat = std::max(1, static_cast<int>(kSampleMs / once));
  }
  for (int round = 0; round < rounds; ++round) {
    for (Case& c : cases) {
      // One go untimed first: a case does not pay for the heap that the
      // one before it left (trimmed, or to be merged).
      c.run();
      consolidate();
      const double start = threadMs();
      for (int i = 0; i < c.repeat; ++i)
        c.run();
      consolidate();
      c.samples.push_back((threadMs() - start) / c.repeat);
    }
  }
  for (Case& c : cases) {
    std::sort(c.samples.begin(), c.samples.end());
    std::printf("%s %.4f %.4f %.4f %zu\n", c.name.c_str(), c.samples[c.samples.size() / 2],
                c.samples.front(), c.samples.back(), c.bytes);
  }
  return 0;
}
