#include "platform/server/routes/memory_return.h"

#include <malloc.h>

#include <utility>

#include "platform/server/routes/sanitized_build.h"

namespace kelp_webd {

namespace {

// A sanitizer's build replaces the C library's malloc with its own, and the
// C library's arenas are never set up: malloc_trim would walk arenas that do
// not exist. There the sanitizer's allocator keeps its own memory.
constexpr bool kCLibraryMalloc = !kSanitizedBuild;

// As many arenas as calls may run at once (Limits::calls) and a few for
// the rest: threads beyond share them, which costs a lock, not memory.
constexpr int kArenas = 4;

struct Trimmed {
  explicit Trimmed(std::shared_ptr<const void> held) : values(std::move(held)) {}
  ~Trimmed() {
    values.reset();
    if (kCLibraryMalloc) malloc_trim(0);
  }
  Trimmed(const Trimmed&) = delete;
  Trimmed& operator=(const Trimmed&) = delete;
  std::shared_ptr<const void> values;
};

}  // namespace

void LimitArenas() {
  if (kCLibraryMalloc) mallopt(M_ARENA_MAX, kArenas);
}

std::shared_ptr<const void> FreeAndTrim(std::shared_ptr<const void> values) {
  return std::make_shared<const Trimmed>(std::move(values));
}

}  // namespace kelp_webd
