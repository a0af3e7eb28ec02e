/*
 * Sends a request's bytes unchanged over a loopback socket and turns whatever comes back into a
 * status, headers and a body. Exchange connects, sends and hands the socket to ReadResponse, which
 * gathers bytes until the peer closes, an error occurs or the deadline passes, and then parses
 * them. The end of a response is the close of the connection, not its Content-Length, so a
 * connection kept open runs into the timeout. Failures are reported in the response's error text
 * rather than thrown.
 */
#include "tests/web/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// The lambda takes an unsigned char because tolower is undefined for negative values other than
// EOF.
std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

void parse(const std::string& raw, HttpResponse& response) {
  const std::size_t headEnd = raw.find("\r\n\r\n");
  // Twelve characters are the least that hold "HTTP/1.1 " (nine) and a three-digit status.
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || raw.size() < 12) {
    // A timeout or recv error noted earlier is kept, as it explains why the status line is
    // missing.
    if (response.error.empty()) response.error = "no status line in [" + raw.substr(0, 80) + "]";
    return;
  }
  response.status = std::atoi(raw.substr(9, 3).c_str());
  const std::string head = raw.substr(0, headEnd);
  // Here line is the position of the CRLF before a header, hence the + 2 to reach its text. The
  // last header has no CRLF after it in head, so it runs to the end and the loop stops.
  std::size_t line = head.find("\r\n");
  while (line != std::string::npos && line < head.size()) {
    const std::size_t next = head.find("\r\n", line + 2);
    const std::string text =
        head.substr(line + 2, (next == std::string::npos ? head.size() : next) - line - 2);
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
      std::string value = text.substr(colon + 1);
      while (!value.empty() && value.front() == ' ')
        value.erase(0, 1);
      // A header sent twice keeps its last value.
      response.headers[lowercase(text.substr(0, colon))] = value;
    }
    line = next;
  }
  if (headEnd != std::string::npos) response.body = raw.substr(headEnd + 4);
}

}  // namespace

std::string HttpResponse::header(const std::string& lowercaseName) const {
  const auto found = headers.find(lowercaseName);
  return found == headers.end() ? std::string() : found->second;
}

int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

HttpResponse ReadResponse(int fd, std::chrono::milliseconds timeout) {
  HttpResponse response;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + timeout;
  std::string raw;
  char buffer[65536];
  for (;;) {
    // The time left is worked out anew each round, so a peer that trickles bytes cannot stretch
    // the timeout. A rest below one millisecond rounds to 0 and counts as timed out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      response.error = "timed out";
      break;
    }
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      response.error = std::string("recv: ") + std::strerror(errno);
      break;
    }
    raw.append(buffer, static_cast<std::size_t>(got));
  }
  response.elapsed = Clock::now() - start;
  parse(raw, response);
  return response;
}

HttpResponse Exchange(uint16_t port, const std::string& request,
                      std::chrono::milliseconds timeout) {
  const Clock::time_point start = Clock::now();
  const int fd = ConnectLoopback(port);
  if (fd < 0) {
    HttpResponse failed;
    failed.error = std::string("connect: ") + std::strerror(errno);
    return failed;
  }
  std::size_t sent = 0;
  // One send may take just part of the request, so the loop goes on from the bytes already sent.
  // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the test
  // program.
  while (sent < request.size()) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before all is sent
    sent += static_cast<std::size_t>(n);
  }
  HttpResponse response = ReadResponse(fd, timeout);
  close(fd);
  // Replaces the time ReadResponse measured, so that connecting and sending count too.
  response.elapsed = Clock::now() - start;
  return response;
}

std::string MakeRequest(const std::string& method, const std::string& target,
                        const std::string& token, const std::string& body,
                        const std::string& extraHeaders) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  request += "Connection: close\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  request += extraHeaders;
  // A POST without a body still states Content-Length: 0.
  if (!body.empty() || method == "POST") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return request + "\r\n" + body;
}

std::string ListRequest(const std::string& token) {
  return MakeRequest("GET", "/api?api=KELP.Core.System.Process&version=1&method=list", token);
}
