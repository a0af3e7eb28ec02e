/*
 * Reads a small file whole under a size cap, and takes decimal numbers one by one off the front of
 * a text view.
 */
#include "proc_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelp_webd {

bool ReadProcText(const char* path, size_t limit, std::string& text) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // Checked before appending, so `text` never outgrows `limit`; exactly `limit` bytes still
    // pass.
    if (text.size() + static_cast<size_t>(n) > limit) {
      ok = false;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

bool TakeNumber(std::string_view& text, uint64_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ')
    ++i;
  const size_t start = i;
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // Tests v * 10 + digit <= UINT64_MAX without computing it, since the product could wrap.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  if (i == start) return false;
  // Both arguments change only from here on, so a failed call leaves them untouched.
  value = v;
  text.remove_prefix(i);
  return true;
}

}  // namespace kelp_webd
