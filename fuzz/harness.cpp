/*
 * Brackets one call of a reader with checks, and aborts through violated() when one fails.
 * Constructing a Call clears the message log and the tree's requests and counts the open
 * descriptors; finish() compares that count and collects the paths that expectPaths() needs, while
 * expectMessages() reads the log directly. Log and tree are shared, so two Calls must not overlap.
 */
#include "fuzz/harness.h"

#include <cstdio>
#include <cstdlib>

#include "tests/support/standins.h"

namespace harness {

namespace {

// A misuse of the tree is a broken rule like any other.
Fixture& makeTree() {
  // Set before the fixture is built, so that a misuse during its construction is reported too.
  setFixtureMisuseHook([](const std::string& what) { violated("fixture misused: " + what); });
  // Destroyed at exit, which removes its folder; after a crash the folder
  // stays, so scripts/fuzz gives the run a TMPDIR of its own.
  static Fixture fixture;
  return fixture;
}

}  // namespace

Fixture& tree() {
  static Fixture& fixture = makeTree();
  return fixture;
}

void violated(const std::string& what) {
  std::fprintf(stderr, "\n==== fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string quoted(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text = "\"";
  for (const char c : bytes) {
    // Where char is signed, byte 0xe9 would be negative and index kHex out of range; unsigned, it
    // gives \xe9.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      text += c;
    } else {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xf];
    }
  }
  return text + "\"";
}

std::string listed(const std::vector<std::string>& texts) {
  std::string list = "[";
  for (size_t i = 0; i < texts.size(); ++i)
    list += (i == 0 ? "" : ", ") + quoted(texts[i]);
  return list + "]";
}

Call::Call(const char* reader) : reader_(reader) {
  standins::clearMessages();
  tree().clearRequests();
  // Counted after tree() has run, so descriptors opened while the tree is first made are not
  // blamed on the reader.
  fds_ = openFdCount();
  if (fds_ < 0) violated("cannot count the open descriptors");
}

// Appends to paths_, so a second call would list the same paths twice.
std::vector<std::string> Call::finish() {
  const int fds = openFdCount();
  if (fds != fds_) {
    violated(std::string(reader_) + " left " + std::to_string(fds - fds_) +
             " descriptor(s) open: it had " + std::to_string(fds_) + ", now " +
             std::to_string(fds));
  }
  // Each request reads "<call> <path>".
  for (const std::string& request : tree().requests())
    paths_.push_back(request.substr(request.find(' ') + 1));
  return paths_;
}

void Call::expectPaths(const std::vector<std::string>& expected) {
  if (paths_ != expected) {
    violated(std::string(reader_) + " asked for " + listed(paths_) + ", expected " +
             listed(expected));
  }
}

void Call::expectMessages(size_t count) {
  const std::vector<std::string> messages = standins::messages();
  if (messages.size() != count) {
    violated(std::string(reader_) + " logged " + listed(messages) + ", expected " +
             std::to_string(count) + " message(s)");
  }
}

}  // namespace harness
