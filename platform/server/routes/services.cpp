/*
 * Sets up the state the handlers share and picks the form of a shared answer that suits a request.
 */
#include "platform/server/routes/services.h"

#include <strings.h>

#include "platform/server/routes/compress.h"

namespace kelp_webd {

Services::Services(const ServerOptions& serverOptions, StaticFiles& pageFiles)
    : options(serverOptions),
      files(pageFiles),
      calls(serverOptions.limits.calls, serverOptions.limits.callWait),
      lists(MakeListCall(*this)),
      scrapes(MakeScrapeCall(*this)) {}

std::shared_ptr<const std::string> BodyOf(const std::shared_ptr<const SharedAnswer>& shared,
                                          bool gzip) {
  // Points at one string but shares ownership of the whole SharedAnswer, `keep` included.
  return {shared, gzip ? &shared->gzip : &shared->plain};
}

bool WantsGzip(const Request& request) {
  std::string joined;
  bool present = false;
  for (const HeaderLine& field : request.headers) {
    if (strcasecmp(field.name.c_str(), "Accept-Encoding") != 0) continue;
    if (present) joined += ',';
    present = true;
    joined += field.value;
  }
  return present && AcceptsGzip(joined);
}

}  // namespace kelp_webd
