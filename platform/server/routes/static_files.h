// The page's own files, served from one folder and nothing outside it.
#ifndef KELP_PLATFORM_SERVER_ROUTES_STATIC_FILES_H_
#define KELP_PLATFORM_SERVER_ROUTES_STATIC_FILES_H_

#include <cstddef>
#include <string>

namespace kelp_webd {

// The page's folder of an installed or built kelp-webd:
// <folder of the executable>/../share/kelp-webd/www.
std::string DefaultWwwRoot();

// What Read found.
enum class FileStatus {
  kOk,
  kNotFound,  // no such file to serve
  kTooLarge,  // a file to serve, but longer than the limit
};

// The page's folder, opened once; files are looked up below it.
class StaticFiles {
 public:
  // Opens `root`; Ready() tells whether that worked. Files longer than
  // `maxSize` bytes are not served.
  StaticFiles(const std::string& root, std::size_t maxSize);
  ~StaticFiles();
  StaticFiles(const StaticFiles&) = delete;
  StaticFiles& operator=(const StaticFiles&) = delete;

  bool Ready() const { return root_ >= 0; }

  // Reads the regular file that the URL path `path` (still percent-encoded,
  // starting with '/') names, "index.html" standing for a path that ends in
  // '/', whole into `content`, and sets `name` to the file's own name. Each
  // component is opened below the root without following a symlink; empty,
  // ".", ".." and hidden ('.'-prefixed) components, encoded slashes and NULs
  // are refused. Read whole when asked for, the answer is what the file held
  // then, whatever happens to it while it is sent.
  FileStatus Read(const std::string& path, std::string& name, std::string& content) const;

 private:
  int root_ = -1;
  std::size_t maxSize_;
};

// The Content-Type for a file name, by its extension.
const char* ContentTypeFor(const std::string& name);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_ROUTES_STATIC_FILES_H_
