// The routes the server answers: one table, one handler file per route.
#ifndef KELP_PLATFORM_SERVER_ROUTES_ROUTES_H_
#define KELP_PLATFORM_SERVER_ROUTES_ROUTES_H_

#include <string>

#include "platform/server/http/answer.h"
#include "platform/server/http/limits.h"
#include "platform/server/http/refusals.h"
#include "platform/server/http/request.h"
#include "platform/server/routes/services.h"

namespace kelp_webd {

// The methods a route takes, one bit each, in the order Allow lists them.
enum MethodBit : unsigned { kGet = 1U << 0, kHead = 1U << 1, kPost = 1U << 2 };

// Answers a request that has arrived whole and been admitted.
using Handler = Answer (*)(const Request& request, Services& services);

struct PathRoute {
  const char* path;  // the exact path; null: any other path, a file of the page's folder
  unsigned methods;  // MethodBit values
  bool needsToken;
  bool takesBody;  // a POST body (a form); every other request must come without one
  Handler handler;
};

// The route of `path`: its own row, or the last row's (the page's files).
const PathRoute& RouteOf(const std::string& path);
// The Allow header of `route`: its methods in their order.
std::string AllowOf(const PathRoute& route);

// Judges a request whose head has arrived, before a byte of its body is
// read: the method (405), a body where the route takes none (400), a body
// over the limit (413), the token (401). kNone when it is to be served.
Refusal Admit(const Request& request, const PathRoute& route, const std::string& token,
              const Limits& limits);

// The handlers, each in a file of its own.
Answer ServeApi(const Request& request, Services& services);
Answer ServeMetrics(const Request& request, Services& services);
Answer ServeMachine(const Request& request, Services& services);
Answer ServeFile(const Request& request, Services& services);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_ROUTES_ROUTES_H_
