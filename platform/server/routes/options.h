// What a server is started with.
#ifndef KELP_PLATFORM_SERVER_ROUTES_OPTIONS_H_
#define KELP_PLATFORM_SERVER_ROUTES_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kelp/webapi.h"
#include "platform/server/http/limits.h"

namespace kelp_webd {

struct ServerOptions {
  std::string address = "127.0.0.1";       // an IPv4 or IPv6 literal (no brackets)
  uint16_t port = 8080;                    // 0: any free port
  std::string token;                       // what "Authorization: Bearer" must carry
  std::string wwwRoot;                     // the page's folder; unreadable: no files served
  std::vector<KELP::APIMethodEntry> rows;  // the method rows of every loaded module
  Limits limits;
};

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_ROUTES_OPTIONS_H_
