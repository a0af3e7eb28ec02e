// What the route handlers reach beside their request: the server's
// options, the page's folder, and the shared module calls with their bound.
#ifndef KELP_PLATFORM_SERVER_ROUTES_SERVICES_H_
#define KELP_PLATFORM_SERVER_ROUTES_SERVICES_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/server/http/request.h"
#include "platform/server/routes/answer_timing.h"
#include "platform/server/routes/call_gate.h"
#include "platform/server/routes/metrics_scrape.h"
#include "platform/server/routes/options.h"
#include "platform/server/routes/static_files.h"

namespace kelp_webd {

// The answer of one shared call, as every caller that shares it takes it.
struct SharedAnswer {
  std::string plain;
  std::string gzip;  // empty when shorter than kGzipMinimumSize, or not compressed
  AnswerTiming timing;
  // The call's own values, freed with the last answer sent from them.
  std::shared_ptr<const void> keep;
};

struct Services {
  Services(const ServerOptions& serverOptions, StaticFiles& pageFiles);

  const ServerOptions& options;
  StaticFiles& files;
  CallGate calls;
  SharedCall<SharedAnswer> lists;    // /api list calls of the process module
  SharedCall<SharedAnswer> scrapes;  // /metrics scrapes
};

// The shared calls themselves: the list call of the process module as an
// envelope (route_api.cpp) and as an exposition (route_metrics.cpp).
std::function<SharedAnswer()> MakeListCall(Services& services);
std::function<SharedAnswer()> MakeScrapeCall(Services& services);

// Thrown by a call that found no room at the gate: its callers are
// answered 503 with Retry-After.
struct NoRoom {};

// `shared`'s body for a request that does (`gzip`) or does not take gzip,
// as an Answer's shared body.
std::shared_ptr<const std::string> BodyOf(const std::shared_ptr<const SharedAnswer>& shared,
                                          bool gzip);

// Whether the request's Accept-Encoding fields, all of them, admit gzip.
bool WantsGzip(const Request& request);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_ROUTES_SERVICES_H_
