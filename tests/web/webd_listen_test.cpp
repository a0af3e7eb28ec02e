// What --listen accepts beyond an IPv4 literal, and the line kelp-webd logs
// when it starts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/web/http_client.h"
#include "tests/web/webd_process.h"

namespace {

using std::chrono::seconds;

// Whether this machine can bind IPv6 loopback at all (a container may have
// IPv6 off).
bool HaveIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A system without IPv6 support already fails here; one that has it but no ::1 address fails at
  // the bind.
  if (fd < 0) return false;
  // Zeroed, so the port stays 0 and the kernel picks a free one: the probe cannot fail because
  // some port is taken.
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// Sends a GET of / over IPv6 loopback and returns the status line's code.
int StatusOverIpv6(uint16_t port) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // 0 is no HTTP status, so each failure to connect or send shows up in the caller as a plain
  // mismatch with the expected 404.
  if (fd < 0) return 0;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return 0;
  }
  const std::string request = MakeRequest("GET", "/no-such-file");
  // A partial write counts as a failure and is not continued; the request is a few short lines,
  // which a fresh socket takes in one go.
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return 0;
  }
  const HttpResponse answer = ReadResponse(fd, seconds(10));
  close(fd);
  return answer.status;
}

// `host` is pasted into two regular expressions, which is why the IPv6 row escapes its square
// brackets.
struct ListenCase {
  const char* name;
  const char* listen;
  const char* host;  // as the first line and the start line name it
  bool ipv6;
};

TEST(WebdListen, ServesOnEachFormOfAddressAndLogsWhereWithoutTheToken) {
  const ListenCase cases[] = {
      {"Ipv4", "127.0.0.1:0", "127.0.0.1", false},
      {"Localhost", "localhost:0", "127.0.0.1", false},
      {"Ipv6", "[::1]:0", "\\[::1\\]", true},
  };
  const bool ipv6 = HaveIpv6Loopback();
  for (const ListenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Passes over this row alone; GTEST_SKIP would end the test and mark all of it as skipped.
    if (c.ipv6 && !ipv6) {
      std::cerr << "skipped " << c.name << ": no IPv6 loopback here\n";
      continue;
    }
    // Declared before the process, so it is destroyed after it: the folder that holds the log and
    // the pages outlasts the process object.
    WebTree tree;
    Process server;
    Process::Options options;
    options.input = Process::Stream::kNull;
    options.error = Process::Stream::kFile;
    options.errorFile = tree.root() + "/stderr.txt";
    ASSERT_TRUE(server.start(
        KELP_WEBD_PATH,
        {KELP_WEBD_PATH, "--listen", c.listen, "--www", tree.www(), KELP_WEB_TEST_MODULE_PATH},
        options))
        << server.error();
    std::string first;
    ASSERT_TRUE(server.readLine(seconds(20), first)) << server.error();
    std::smatch match;
    // Group 1 is the port and group 2 the token. The match refers into `first`, which must stay
    // unchanged until both have been read.
    ASSERT_TRUE(std::regex_match(
        first, match, std::regex(std::string("^http://") + c.host + R"(:(\d+)/\?token=(\w+)$)")))
        << first;
    // Each row asks for port 0, so the port really bound is known only from this line.
    const auto port = static_cast<uint16_t>(std::stoi(match[1]));
    const std::string token = match[2];
    const int status =
        c.ipv6 ? StatusOverIpv6(port) : Exchange(port, MakeRequest("GET", "/no-such-file")).status;
    // The path names no file, so a 404 is the sign that an HTTP server answers at that address;
    // the request carries no token.
    EXPECT_EQ(status, 404);

    ASSERT_TRUE(server.signal(SIGTERM));
    // The log is read only after the exit, when nothing more can be added to it.
    EXPECT_EQ(server.wait(seconds(15)), 0);
    std::ifstream in(options.errorFile);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::regex startLine(std::string("(^|\n)kelp-webd [^:\n]+: listening on http://") +
                               c.host + ":" + std::to_string(port) +
                               "/, modules: " + KELP_WEB_TEST_MODULE_PATH + "\n");
    EXPECT_TRUE(std::regex_search(log, startLine)) << log;
    EXPECT_EQ(log.find(token), std::string::npos) << log;
  }
}

// Exit code 2 means the text does not have the form ADDR:PORT or [IPv6]:PORT; 1 means the form is
// right but the host part is no address, as with the g in [::g].
TEST(WebdListen, RefusesAnAddressItCannotReadInOneLine) {
  const struct {
    const char* name;
    const char* listen;
    int exitCode;
    const char* complaint;
  } cases[] = {
      {"Ipv6WithoutBrackets", "::1:0", 2, "[IPv6]:PORT"},
      {"BracketsWithoutPort", "[::1]", 2, "[IPv6]:PORT"},
      {"BracketsAroundIpv4", "[127.0.0.1]:0", 2, "[IPv6]:PORT"},
      {"EmptyBrackets", "[]:0", 2, "[IPv6]:PORT"},
      {"OtherName", "nowhere.invalid:0", 1, "is not an IP address"},
      {"BadIpv6", "[::g]:0", 1, "is not an IP address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebTree tree;
    Webd server(tree, {"--listen", c.listen, KELP_WEB_TEST_MODULE_PATH}, /*listen=*/false);
    EXPECT_FALSE(server.ready());
    const int status = server.wait(seconds(10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << status;
    // Taken after the wait, so both checks below see the same finished output.
    const std::string log = server.errorOutput();
    EXPECT_NE(log.find(c.complaint), std::string::npos) << log;
    // The reason alone: one line, as a service's journal shows it.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
}

}  // namespace
