// The calling thread's bump cursor behind bulk_allocation, for the library's own hot
// paths (attribute blocks, slot copies): bumping it inline spares them a call through
// the exported entry point and its thread-local lookup. The cursor's state is hidden in
// the library, so only the library's sources include this header; other code calls
// bulk_allocation::try_allocate, whose results these are.
//
// Ownership and threads as for bulk_allocation: the cursor belongs to its thread.
#ifndef QUORVANE_PARSE_CORE_BULK_ALLOCATION_CURSOR_H
#define QUORVANE_PARSE_CORE_BULK_ALLOCATION_CURSOR_H

#include <quorvane/parse/core/bulk_allocator.h>

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_BULK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_BULK_ASAN 1
#endif
#endif

namespace quorvane {
namespace bulk_detail {

struct thread_chunk {
  char* chunk;
  char* cursor;
  char* end;
  std::uint64_t handed_out;
  unsigned depth;
  // Chunks started since the outermost scope opened.
  unsigned started;
  // Whether the outermost scope asked for huge pages.
  bool huge_pages;
};

// Constant-initialised and trivially destructible: no guard on each access, and a
// scope always ends before its thread does.
extern __thread thread_chunk current_chunk;

// The bump once the current chunk is too full: takes a new chunk. Throws std::bad_alloc.
void* allocate_from_new_chunk(thread_chunk& t, std::size_t bytes);

// The bytes an allocation of `bytes` takes: a multiple of the alignment, never 0.
inline std::size_t rounded_size(std::size_t bytes) {
  std::size_t const a = bulk_allocation::alignment;
  return bytes == 0 ? a : (bytes + a - 1) & ~(a - 1);
}

// As bulk_allocation::try_allocate.
inline void* try_allocate(std::size_t bytes) {
#if defined(QUORVANE_BULK_ASAN)
  // Red zones and poisoning live out of line.
  return bulk_allocation::try_allocate(bytes);
#else
  thread_chunk& t = current_chunk;
  if (t.depth == 0 || bytes > bulk_allocation::max_request) return nullptr;
  std::size_t const size = rounded_size(bytes);
  char* const p = t.cursor;
  if (__builtin_expect(static_cast<std::size_t>(t.end - p) < size, 0)) return allocate_from_new_chunk(t, bytes);
  t.cursor = p + size;
  ++t.handed_out;
  return p;
#endif
}

// Whether a scope is open on the calling thread, as bulk_allocation::active.
inline bool active() { return current_chunk.depth != 0; }

// bulk_allocator over the inline bump, for the library's own std::allocate_shared calls
// made while a scope is open.
struct cursor_source {
  static void* try_allocate(std::size_t bytes) { return bulk_detail::try_allocate(bytes); }
};
template <typename T>
using cursor_allocator = basic_chunk_allocator<T, cursor_source>;

}  // namespace bulk_detail
}  // namespace quorvane

#endif
