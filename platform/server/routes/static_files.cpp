/*
 * Serves regular files below one folder, held open as a descriptor for the object's lifetime. Read
 * splits and decodes the request path, walks it from that descriptor one component at a time
 * without following symbolic links, then checks the file's kind and size before loading it. The
 * name it hands back is what ContentTypeFor needs to choose the type.
 */
#include "platform/server/routes/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/server/routes/call_params.h"

namespace kelp_webd {

namespace {

struct TypeRow {
  const char* extension;
  const char* type;
};

const TypeRow kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
};

bool endsWith(const std::string& text, const char* suffix) {
  const std::size_t size = std::strlen(suffix);
  // The size test comes first: without it the subtraction would wrap around for a name shorter
  // than the suffix.
  return text.size() >= size && text.compare(text.size() - size, size, suffix) == 0;
}

// Splits a percent-encoded path into decoded components; false when one
// cannot be served.
bool splitPath(const std::string& path, std::vector<std::string>& components) {
  if (path.empty() || path[0] != '/') return false;
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    std::string component;
    if (!DecodeComponent(path.data() + start, path.data() + end, false, component)) return false;
    // Only an empty last component becomes the index: "/" gives "index.html" and "/docs/" gives
    // "docs", "index.html". An empty one in the middle, as in "//a", is refused below.
    if (slash == std::string::npos && component.empty()) component = "index.html";
    // Tested after decoding, so "%2e%2e" is refused like "..", and "%2F" cannot bring a slash into
    // a component. A zero byte would cut the name short at c_str(). The leading dot rules out
    // hidden files too.
    if (component.empty() || component[0] == '.' ||
        component.find_first_of(std::string("/\0", 2)) != std::string::npos) {
      return false;
    }
    components.push_back(component);
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

std::string DefaultWwwRoot() {
  char exe[PATH_MAX];
  const ssize_t size = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (size <= 0) return "";
  // readlink writes no terminating zero, so the string is built from the returned size.
  const std::string path(exe, static_cast<std::size_t>(size));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash) + "/../share/kelp-webd/www";
}

StaticFiles::StaticFiles(const std::string& root, std::size_t maxSize)
    : root_(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), maxSize_(maxSize) {}

StaticFiles::~StaticFiles() {
  // A folder that failed to open leaves -1 here, and Read then answers not found for every path.
  if (root_ >= 0) close(root_);
}

FileStatus StaticFiles::Read(const std::string& path, std::string& name,
                             std::string& content) const {
  if (root_ < 0) return FileStatus::kNotFound;
  std::vector<std::string> components;
  if (!splitPath(path, components)) return FileStatus::kNotFound;
  int dir = root_;
  // Opens all components but the last as directories. Each step closes the directory before it,
  // except `root_`, which later reads still need. O_NOFOLLOW covers only the final name of an
  // open, hence one openat per component.
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    const int next =
        openat(dir, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir != root_) close(dir);
    if (next < 0) return FileStatus::kNotFound;
    dir = next;
  }
  // O_NONBLOCK: opening a FIFO put there must not wait for a writer.
  const int fd =
      openat(dir, components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (dir != root_) close(dir);
  if (fd < 0) return FileStatus::kNotFound;
  struct stat info {};
  // The open also succeeds on a directory, so "/docs" without its slash ends here as not found.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return FileStatus::kNotFound;
  }
  // Must precede the resize below, which allocates the full size at once.
  if (static_cast<uint64_t>(info.st_size) > maxSize_) {
    close(fd);
    return FileStatus::kTooLarge;
  }
  // The length fstat gave, at most: a file that changes while it is read
  // is served as far as it was read, its length what was read.
  content.resize(static_cast<std::size_t>(info.st_size));
  std::size_t size = 0;
  while (size < content.size()) {
    const ssize_t n = read(fd, &content[size], content.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  close(fd);
  content.resize(size);
  // The decoded last component, so a request for "/" yields "index.html" and is typed as HTML.
  name = components.back();
  return FileStatus::kOk;
}

// Extensions are compared case-sensitively: "app.js" is JavaScript, while "APP.JS" gets the
// fallback type.
const char* ContentTypeFor(const std::string& name) {
  for (const TypeRow& row : kTypes) {
    if (endsWith(name, row.extension)) return row.type;
  }
  return "application/octet-stream";
}

}  // namespace kelp_webd
