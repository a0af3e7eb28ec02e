#include "tests/web/webd_process.h"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStartTimeout{20};

void makeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
  mkdir(path.c_str(), 0755);
}

int removeEntry(const char* path, const struct stat* /*info*/, int type, FTW* /*ftw*/) {
  // With FTW_PHYS a symlink is reported as itself: unlink removes the link,
  // never what it points to.
  if (type == FTW_DP) {
    rmdir(path);
  } else {
    unlink(path);
  }
  return 0;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

WebTree::WebTree() {
  char pattern[] = "/tmp/kelp_webd_XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  root_ = made;
  makeFolders(root_ + "/bin");
  makeFolders(www());
  // A copy of the built binary: its RPATH still finds the build's libraries,
  // and /proc/self/exe leads it to this tree's page folder.
  std::ifstream in(KELP_WEBD_PATH, std::ios::binary);
  std::ofstream out(binary(), std::ios::binary);
  out << in.rdbuf();
  out.close();
  chmod(binary().c_str(), 0755);
}

WebTree::~WebTree() {
  if (root_.empty()) return;
  nftw(root_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void WebTree::writeFile(const std::string& relative, const std::string& content) const {
  const std::string path = root_ + "/" + relative;
  makeFolders(path.substr(0, path.rfind('/')));
  std::ofstream out(path, std::ios::binary);
  out << content;
}

Webd::Webd(const WebTree& tree, const std::vector<std::string>& arguments, bool listen) {
  errPath_ = tree.root() + "/stderr.txt";
  std::vector<std::string> words{tree.binary()};
  if (listen) {
    words.push_back("--listen");
    words.push_back("127.0.0.1:0");
  }
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    pid_ = -1;
    close(out[0]);
    error_ = std::string("posix_spawn: ") + std::strerror(spawned);
    return;
  }
  const Clock::time_point deadline = Clock::now() + kStartTimeout;
  std::string text;
  while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd wait{out[0], POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  const std::size_t newline = text.find('\n');
  if (newline == std::string::npos) {
    error_ = "no first line; stderr: " + errorOutput();
    return;
  }
  firstLine_ = text.substr(0, newline);
  static const std::regex kLine(R"(^http://127\.0\.0\.1:(\d+)/\?token=([0-9A-Za-z_-]+)$)");
  std::smatch match;
  if (!std::regex_match(firstLine_, match, kLine)) {
    error_ = "first line [" + firstLine_ + "] is not the page's address";
    return;
  }
  port_ = static_cast<uint16_t>(std::stoi(match[1]));
  token_ = match[2];
  ready_ = true;
}

Webd::~Webd() {
  if (pid_ > 0 && !reaped_) stop(SIGKILL);
}

int Webd::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  if (reaped_) return status_;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      status_ = status;
      return status;
    }
    if (Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int Webd::stop(int signal, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  if (reaped_) return status_;
  kill(pid_, signal);
  const int status = wait(timeout);
  if (status != -1) return status;
  kill(pid_, SIGKILL);
  wait(std::chrono::seconds(10));
  return -1;
}

std::string Webd::errorOutput() const {
  return readAll(errPath_);
}
