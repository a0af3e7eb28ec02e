// Raw HTTP/1.1 over loopback TCP, for tests that must send exactly the bytes
// they mean, malformed ones included.
#ifndef KELP_TESTS_WEB_HTTP_CLIENT_H_
#define KELP_TESTS_WEB_HTTP_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

struct HttpResponse {
  int status = 0;                              // 0: no status line arrived
  std::map<std::string, std::string> headers;  // names lowercased
  std::string body;
  std::string error;  // why the exchange failed, empty when it did not
  std::chrono::steady_clock::duration elapsed{};

  // The header's value, empty when absent.
  std::string header(const std::string& lowercaseName) const;
};

// Connects to 127.0.0.1:`port`; -1 on failure.
int ConnectLoopback(uint16_t port);

// Sends `request` on a new connection and reads until the server closes it
// or `timeout` passes. Requests should say "Connection: close".
HttpResponse Exchange(uint16_t port, const std::string& request,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Reads from `fd` until the peer closes or `timeout` passes; parses what came.
HttpResponse ReadResponse(int fd, std::chrono::milliseconds timeout);

// A request with "Host" and "Connection: close"; `token` (when not empty) as
// "Authorization: Bearer", `extraHeaders` as given (each ending in \r\n).
std::string MakeRequest(const std::string& method, const std::string& target,
                        const std::string& token = "", const std::string& body = "",
                        const std::string& extraHeaders = "");

// The list call of KELP.Core.System.Process v1 as a GET.
std::string ListRequest(const std::string& token);

#endif  // KELP_TESTS_WEB_HTTP_CLIENT_H_
