// The built kelp-webd serving a temporary page folder of its own:
//
//   WebTree tree;                                            // TMP/share/kelp-webd/www/
//   tree.writeFile("share/kelp-webd/www/index.html", "<p>");
//   Webd server(tree, {KELP_MODULE_PATH});                   // --www TMP/share/kelp-webd/www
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
  // Which kelp-webd a Webd of this tree runs: the built one, given the
  // tree's page folder with --www; or a copy in TMP/bin/, which finds that
  // folder by itself, as an installed one finds its own.
  enum class Binary { kBuilt, kCopied };
  explicit WebTree(Binary which = Binary::kBuilt);
  ~WebTree();
  WebTree(const WebTree&) = delete;
  WebTree& operator=(const WebTree&) = delete;

  const std::string& root() const { return root_; }
  std::string binary() const;
  bool copied() const { return copied_; }
  std::string www() const { return root_ + "/share/kelp-webd/www"; }
  // Writes `content` to `relative` below the root (its folders made).
  void writeFile(const std::string& relative, const std::string& content) const;
  // Makes a Webd of this tree run `script`, written to TMP/bin/kelp-webd,
  // in place of the built kelp-webd; the script is given the arguments
  // the built one would be given.
  void launchThrough(const std::string& script);

 private:
  std::string root_;
  bool copied_ = false;
  bool launcher_ = false;
};

class Webd {
 public:
  // Starts tree.binary() with `arguments`, after "--listen 127.0.0.1:0"
  // unless `listen` is false and after "--www tree.www()" for the built
  // binary unless `arguments` name a folder, and waits for its first line.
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
