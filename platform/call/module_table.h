// Loading a module and reading its method table.
#ifndef KELP_PLATFORM_HOST_MODULE_TABLE_H_
#define KELP_PLATFORM_HOST_MODULE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kelp/webapi.h"

namespace kelp_host {

// Owns a dlopen handle; closes it on destruction.
class ModuleHandle {
 public:
  // Opens `path` with RTLD_NOW | RTLD_LOCAL. On failure the handle is empty
  // and Error() holds dlerror's text.
  explicit ModuleHandle(const char* path);
  ~ModuleHandle();
  ModuleHandle(const ModuleHandle&) = delete;
  ModuleHandle& operator=(const ModuleHandle&) = delete;

  bool IsLoaded() const { return handle_ != nullptr; }
  void* Get() const { return handle_; }
  const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// A table has at most this many rows before its end row; past that it is
// taken as unterminated rather than read on into unrelated memory.
constexpr std::size_t kMaxTableRows = 1024;

enum class TableStatus {
  kOk,
  kNoSymbol,      // no GetAPITable in the module
  kNullTable,     // GetAPITable returned null
  kUnterminated,  // no all-zero row within kMaxTableRows rows
  kBadRow,        // a row other than the end row has a null name or handler
};

struct Table {
  TableStatus status = TableStatus::kOk;
  std::vector<KELP::APIMethodEntry> rows;  // the method rows, end row excluded, in table order
  std::size_t badRow = 0;                  // index of the offending row for kBadRow
  std::string error;                       // dlerror's text for kNoSymbol
};

// Calls the module's GetAPITable and copies its rows up to the all-zero row.
Table ReadTable(void* module);

// Why `table`, read from the module at `path`, cannot be served, as one line
// without its end; empty when its status is kOk.
std::string DescribeTableProblem(const Table& table, const std::string& path);

}  // namespace kelp_host

#endif  // KELP_PLATFORM_HOST_MODULE_TABLE_H_
