// A kelp-webd started from a temporary install tree of its own:
//
//   WebTree tree;                         // TMP/bin/kelp-webd, TMP/share/kelp-webd/www/
//   tree.writeFile("index.html", "<p>");  // a file of the page, inside www/
//   Webd server(tree, {KELP_MODULE_PATH});
//   ASSERT_TRUE(server.ready()) << server.error();
//   Exchange(server.port(), ListRequest(server.token()));
//
// Everything is written inside the temporary folder; the destructor removes
// it without following a symlink.
#ifndef KELP_TESTS_WEB_WEBD_PROCESS_H_
#define KELP_TESTS_WEB_WEBD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/process.h"

class WebTree {
 public:
  WebTree();
  ~WebTree();
  WebTree(const WebTree&) = delete;
  WebTree& operator=(const WebTree&) = delete;

  const std::string& root() const { return root_; }
  std::string binary() const { return root_ + "/bin/kelp-webd"; }
  std::string www() const { return root_ + "/share/kelp-webd/www"; }
  // Writes `content` to `relative` below the root (its folders made).
  void writeFile(const std::string& relative, const std::string& content) const;

 private:
  std::string root_;
};

class Webd {
 public:
  // Starts tree.binary() with `arguments`, after "--listen 127.0.0.1:0"
  // unless `listen` is false, and waits for its first line.
  Webd(const WebTree& tree, const std::vector<std::string>& arguments, bool listen = true);
  ~Webd();
  Webd(const Webd&) = delete;
  Webd& operator=(const Webd&) = delete;

  // True once the first line arrived and named a port and a token.
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  const std::string& firstLine() const { return firstLine_; }
  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  pid_t pid() const { return process_.pid(); }

  // Sends `signal` and waits up to `timeout` for the exit. Returns the wait
  // status, or -1 when it did not exit in time (it is then killed).
  int stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Waits up to `timeout` for an exit the server makes by itself.
  int wait(std::chrono::milliseconds timeout);
  // What it wrote on stderr so far.
  std::string errorOutput() const;

 private:
  Process process_;
  bool ready_ = false;
  std::string error_;
  std::string firstLine_;
  std::string errPath_;
  uint16_t port_ = 0;
  std::string token_;
};

#endif  // KELP_TESTS_WEB_WEBD_PROCESS_H_
