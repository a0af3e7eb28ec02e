/*
 * Makes, loads and checks the bearer token. MakeToken and ReadTokenFile build their result aside
 * and assign it only on success, so a false return leaves the caller's token as it was and puts
 * the reason in `error`. The 64 hex digits MakeToken produces meet the length and character rules
 * ReadTokenFile enforces. BearerMatches then compares a request's header with such a token; no
 * state is kept between calls.
 */
#include "platform/server/routes/token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kelp_webd {

namespace {

constexpr std::size_t kRandomBytes = 32;

bool isBearerChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '_';
}

}  // namespace

bool MakeToken(std::string& token, std::string& error) {
  unsigned char bytes[kRandomBytes];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
  // carries on from `got` until the array is full.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::string("getrandom failed: ") + std::strerror(errno);
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  token.clear();
  for (const unsigned char byte : bytes) {
    // High half first: byte 0xA7 becomes "a7".
    token += kHex[byte >> 4];
    token += kHex[byte & 0x0F];
  }
  return true;
}

bool ReadTokenFile(const std::string& path, std::string& token, std::string& error) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot open the token file [" + path + "]: " + std::strerror(errno);
    return false;
  }
  // As ssh does with a key: a token that others may read is no secret, and
  // one that others may write is not the owner's.
  struct stat info {};
  // Asking the descriptor, not the path, ties the mode to the very file read below, even if the
  // path is replaced meanwhile.
  if (fstat(fd, &info) != 0) {
    // The message is built before close, which may change errno.
    error = "cannot read the token file [" + path + "]: " + std::strerror(errno);
    close(fd);
    return false;
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    error = "the token file [" + path + "] is open to others (mode " + mode +
            "): it must be readable and writable by its owner only (chmod 600)";
    close(fd);
    return false;
  }
  // One byte past the longest token and its line end tells a longer file.
  char buffer[kMaxTokenChars + 3];
  std::size_t size = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer + size, sizeof buffer - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read the token file [" + path + "]: " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
    // A full buffer holds 259 bytes; less a line end of two, 257 remain, and the length check
    // refuses them.
    if (size == sizeof buffer) break;
  }
  close(fd);
  std::string text(buffer, size);
  // One "\n" or "\r\n" goes; a second newline stays and fails the character check.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.size() < kMinTokenChars || text.size() > kMaxTokenChars) {
    error = "the token in [" + path + "] must be " + std::to_string(kMinTokenChars) + " to " +
            std::to_string(kMaxTokenChars) + " characters long";
    return false;
  }
  for (const char c : text) {
    if (!isBearerChar(c)) {
      error = "the token in [" + path +
              "] may hold only hex or base64url characters (0-9, A-Z, a-z, '-', '_')";
      return false;
    }
  }
  token = text;
  return true;
}

bool BearerMatches(const char* header, const std::string& token) {
  static constexpr char kScheme[] = "Bearer ";
  constexpr std::size_t kSchemeSize = sizeof kScheme - 1;
  if (header == nullptr || strncasecmp(header, kScheme, kSchemeSize) != 0) return false;
  const char* given = header + kSchemeSize;
  const std::size_t givenSize = std::strlen(given);
  // Every byte of the expected token is compared, whatever was given, so
  // that the time taken tells nothing about how much of it matched.
  unsigned difference = givenSize == token.size() ? 0u : 1u;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // Past the end of a shorter value 0 stands in; the length mismatch has already set
    // `difference`, and OR never clears it.
    const unsigned char have = i < givenSize ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned>(have ^ static_cast<unsigned char>(token[i]));
  }
  return difference == 0;
}

}  // namespace kelp_webd
