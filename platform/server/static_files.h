// The page's own files, served from one folder and nothing outside it.
#ifndef KELP_PLATFORM_SERVER_STATIC_FILES_H_
#define KELP_PLATFORM_SERVER_STATIC_FILES_H_

#include <cstdint>
#include <string>

namespace kelp_webd {

// The page's folder of an installed or built kelp-webd:
// <folder of the executable>/../share/kelp-webd/www.
std::string DefaultWwwRoot();

// The page's folder, opened once; files are looked up below it.
class StaticFiles {
 public:
  // Opens `root`; Ready() tells whether that worked.
  explicit StaticFiles(const std::string& root);
  ~StaticFiles();
  StaticFiles(const StaticFiles&) = delete;
  StaticFiles& operator=(const StaticFiles&) = delete;

  bool Ready() const { return root_ >= 0; }

  // Opens the regular file that the URL path `path` (still percent-encoded,
  // starting with '/') names, "index.html" standing for a path that ends in
  // '/'. Each component is opened below the root without following a
  // symlink; empty, ".", ".." and hidden ('.'-prefixed) components, encoded
  // slashes and NULs are refused. Returns a descriptor and sets `name` to the
  // file's own name and `size` to its length, or returns -1 when there is no
  // such file to serve.
  int Open(const std::string& path, std::string& name, uint64_t& size) const;

 private:
  int root_ = -1;
};

// The Content-Type for a file name, by its extension.
const char* ContentTypeFor(const std::string& name);

}  // namespace kelp_webd

#endif  // KELP_PLATFORM_SERVER_STATIC_FILES_H_
