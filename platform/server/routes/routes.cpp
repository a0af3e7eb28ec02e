/*
 * Finds the route of a path and judges a request's head against it. One table ties each path to
 * its methods, its token and body rules and its handler; RouteOf picks the row, Admit tests the
 * request against that row, and AllowOf turns the row's method bits into header text.
 */
#include "platform/server/routes/routes.h"

#include <strings.h>

#include <cstring>
#include <iterator>

#include "platform/server/routes/token.h"

namespace kelp_webd {

namespace {

const struct {
  MethodBit bit;
  const char* name;
} kMethodNames[] = {
    {kGet, "GET"},
    {kHead, "HEAD"},
    {kPost, "POST"},
};

// The match is case-sensitive. An unknown method gives 0, which shares no bit with any route, so
// Admit refuses it as not allowed.
unsigned methodBit(const std::string& method) {
  for (const auto& row : kMethodNames) {
    if (method == row.name) return row.bit;
  }
  return 0;
}

// Every path the server answers. A method a route does not take is 405 with
// the route's own methods as Allow; the last row takes every other path.
const PathRoute kRoutes[] = {
    {"/api", kGet | kHead | kPost, true, true, &ServeApi},
    {"/metrics", kGet | kHead, true, false, &ServeMetrics},
    {"/machine", kGet | kHead, true, false, &ServeMachine},
    {nullptr, kGet | kHead, false, false, &ServeFile},
};

}  // namespace

const PathRoute& RouteOf(const std::string& path) {
  for (const PathRoute& route : kRoutes) {
    // The null path matches everything, so its row must stay last: rows after it would never be
    // reached. Matching is exact, so "/api/" goes to the files.
    if (route.path == nullptr || path == route.path) return route;
  }
  return kRoutes[std::size(kRoutes) - 1];
}

std::string AllowOf(const PathRoute& route) {
  std::string allow;
  for (const auto& row : kMethodNames) {
    if ((route.methods & row.bit) == 0) continue;
    if (!allow.empty()) allow += ", ";
    allow += row.name;
  }
  return allow;
}

Refusal Admit(const Request& request, const PathRoute& route, const std::string& token,
              const Limits& limits) {
  const unsigned bit = methodBit(request.method);
  if ((route.methods & bit) == 0) return Refusal::kMethodNotAllowed;
  if (request.HasBody()) {
    // Even on /api, which takes a body, a GET or HEAD that carries one is refused.
    if (!route.takesBody || bit != kPost) return Refusal::kBadRequest;
    // Only a length-framed body has its size judged here; one of exactly `maxBody` bytes passes.
    if (request.framing == BodyFraming::kLength && request.contentLength > limits.maxBody) {
      return Refusal::kContentTooLarge;
    }
  }
  if (route.needsToken) {
    const std::string* authorization = request.Header("Authorization");
    if (authorization == nullptr || !BearerMatches(authorization->c_str(), token)) {
      return Refusal::kUnauthorized;
    }
  }
  return Refusal::kNone;
}

}  // namespace kelp_webd
