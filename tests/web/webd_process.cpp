/*
 * Builds a temporary folder tree, starts a server process on it and reads the server's port and
 * token from the first line it prints. The tree decides which program runs and where its pages
 * lie; the server object turns that into a command line and sends stderr to a file inside the
 * tree. The tree must therefore be fully prepared before the server object is made, and must
 * outlive it, since its destructor deletes the folder with the log in it.
 */
#include "tests/web/webd_process.h"

#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

constexpr std::chrono::seconds kStartTimeout{20};

// Makes every parent in turn, then the path itself: "/tmp/t/bin" gives "/tmp", "/tmp/t" and
// "/tmp/t/bin". The search starts at 1 to pass over the leading slash, and mkdir failing on a
// folder that exists is expected.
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
    // FTW_DEPTH reports a folder after its contents, so it is empty by the time rmdir sees it.
    rmdir(path);
  } else {
    unlink(path);
  }
  // Any other value would end the walk and leave the remaining entries in place.
  return 0;
}

// A file that cannot be opened reads as an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

WebTree::WebTree(Binary which) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/kelp_webd_XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  root_ = made;
  makeFolders(www());
  if (which == Binary::kBuilt) return;
  // A copy of the built binary: its RPATH still finds the build's libraries,
  // and /proc/self/exe leads it to this tree's page folder.
  copied_ = true;
  makeFolders(root_ + "/bin");
  std::ifstream in(KELP_WEBD_PATH, std::ios::binary);
  std::ofstream out(binary(), std::ios::binary);
  out << in.rdbuf();
  // Closed before anything runs it: Linux refuses to execute a file that is still open for
  // writing, and the last bytes may still be buffered.
  out.close();
  chmod(binary().c_str(), 0755);
}

std::string WebTree::binary() const {
  return copied_ || launcher_ ? root_ + "/bin/kelp-webd" : KELP_WEBD_PATH;
}

void WebTree::launchThrough(const std::string& script) {
  launcher_ = true;
  writeFile("bin/kelp-webd", script);
  if (chmod(binary().c_str(), 0755) != 0) ADD_FAILURE() << "chmod of the launcher failed";
}

WebTree::~WebTree() {
  // An empty root_ means that mkdtemp failed and there is nothing to remove.
  if (root_.empty()) return;
  nftw(root_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void WebTree::writeFile(const std::string& relative, const std::string& content) const {
  const std::string path = root_ + "/" + relative;
  makeFolders(path.substr(0, path.rfind('/')));
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Each early return leaves ready_ false and the reason in error_, so a caller checks ready()
// before using the port or the token.
Webd::Webd(const WebTree& tree, const std::vector<std::string>& arguments, bool listen) {
  errPath_ = tree.root() + "/stderr.txt";
  std::vector<std::string> words{tree.binary()};
  if (listen) {
    words.emplace_back("--listen");
    words.emplace_back("127.0.0.1:0");
  }
  if (!tree.copied() && std::find(arguments.begin(), arguments.end(), "--www") == arguments.end()) {
    words.emplace_back("--www");
    words.push_back(tree.www());
  }
  words.insert(words.end(), arguments.begin(), arguments.end());

  Process::Options options;
  options.input = Process::Stream::kNull;
  options.error = Process::Stream::kFile;
  options.errorFile = errPath_;
  if (!process_.start(words[0], words, options)) {
    error_ = process_.error();
    return;
  }
  if (!process_.readLine(kStartTimeout, firstLine_)) {
    error_ = "no first line: " + process_.error() + "; stderr: " + errorOutput();
    return;
  }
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

Webd::~Webd() = default;

int Webd::wait(std::chrono::milliseconds timeout) {
  return process_.wait(timeout);
}

int Webd::stop(int signal, std::chrono::milliseconds timeout) {
  // A reaped process is not signalled, because its pid may already belong to another one.
  if (process_.reaped()) return process_.wait(timeout);
  if (!process_.signal(signal)) return -1;
  const int status = process_.wait(timeout);
  if (status != -1) return status;
  process_.kill();
  return -1;
}

std::string Webd::errorOutput() const {
  return readAll(errPath_);
}
