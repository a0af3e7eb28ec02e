#include "bench/heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

// The C library's own allocator under its internal names. Replacing malloc,
// free, calloc, realloc and the aligned forms together is what the C library
// supports; each replacement forwards to the original and only counts.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* block);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// Relaxed atomics: the benchmark measures on one thread, but the C++ runtime
// may allocate on another, and a count must never be torn.
std::atomic<bool> gCounting{false};
std::atomic<int64_t> gHeld{0};
std::atomic<int64_t> gPeak{0};
std::atomic<int64_t> gAllocations{0};

int64_t usable(void* block) {
  return static_cast<int64_t>(malloc_usable_size(block));
}

void raise(int64_t bytes) {
  const int64_t held = gHeld.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  int64_t peak = gPeak.load(std::memory_order_relaxed);
  while (held > peak && !gPeak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
  }
}

void* added(void* block) {
  if (block != nullptr && gCounting.load(std::memory_order_relaxed)) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    raise(usable(block));
  }
  return block;
}

void removed(void* block) {
  if (block != nullptr && gCounting.load(std::memory_order_relaxed)) {
    gHeld.fetch_sub(usable(block), std::memory_order_relaxed);
  }
}

}  // namespace

namespace heap_counter {

void start() {
  gHeld.store(0);
  gPeak.store(0);
  gAllocations.store(0);
  gCounting.store(true);
}

int64_t heldBytes() {
  return gHeld.load();
}

Usage stop() {
  gCounting.store(false);
  Usage usage;
  usage.peakBytes = gPeak.load();
  usage.allocations = gAllocations.load();
  return usage;
}

}  // namespace heap_counter

// The C library's names and signatures.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

void* malloc(size_t size) {
  return added(__libc_malloc(size));
}

void free(void* block) {
  removed(block);
  __libc_free(block);
}

void* calloc(size_t count, size_t size) {
  return added(__libc_calloc(count, size));
}

void* realloc(void* block, size_t size) {
  if (!gCounting.load(std::memory_order_relaxed)) return __libc_realloc(block, size);
  const int64_t before = block != nullptr ? usable(block) : 0;
  void* moved = __libc_realloc(block, size);
  if (moved == nullptr) {
    // realloc(block, 0) frees the block; a failed growth keeps it.
    if (size == 0 && block != nullptr) gHeld.fetch_sub(before, std::memory_order_relaxed);
    return nullptr;
  }
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  gHeld.fetch_sub(before, std::memory_order_relaxed);
  raise(usable(moved));
  return moved;
}

void* memalign(size_t alignment, size_t size) {
  return added(__libc_memalign(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size) {
  return added(__libc_memalign(alignment, size));
}

int posix_memalign(void** result, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = added(__libc_memalign(alignment, size));
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}

void* valloc(size_t size) {
  return added(__libc_memalign(4096, size));
}

void* pvalloc(size_t size) {
  return added(__libc_memalign(4096, (size + 4095) & ~size_t{4095}));
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
