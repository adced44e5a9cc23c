// Bump allocation of the many small objects a bulk read makes (instances' control
// blocks, attribute blocks, the heap copies slots point to), so that reading a large
// file does not pay the general-purpose allocator's slow path for each of them.
//
// Memory comes in chunks of chunk_size bytes aligned to chunk_size, so the chunk of any
// pointer handed out is found by rounding the pointer down. Once a scope has filled a
// few chunks (a large read, not a small one), its further chunks are filled in at once,
// which spares a read the hundreds of thousands of page faults of first touching its
// memory; a scope opened with huge pages asks for them for those chunks (a chunk is the
// size of one). Whether that pays depends on the host: where the kernel compacts memory
// to make each huge page, the read spends more time in the kernel than it saves. Each
// chunk counts its live allocations; a chunk goes back to the system once it is retired
// (it stopped serving allocations) and its count reached zero. A thread allocates from
// its own current chunk, and only while a bulk_allocation_scope is open on that thread:
// code running outside a read (edits, lazy loading) keeps using the heap and never pins
// a chunk.
//
// Ownership: every allocation is owned by whoever asked for it and is given back through
// release(). Threads: allocation is per thread without locking; release() may be called
// from any thread (one atomic decrement).
#ifndef QUORVANE_PARSE_CORE_BULK_ALLOCATOR_H
#define QUORVANE_PARSE_CORE_BULK_ALLOCATOR_H

#include <quorvane/parse/core/export.h>

#include <cstddef>
#include <new>

namespace quorvane {

class QUORVANE_PARSE_API bulk_allocation {
 public:
  static constexpr std::size_t chunk_size = std::size_t(2) << 20;
  // Chunks a scope takes page by page before it fills them in at once.
  static constexpr unsigned small_read_chunks = 2;
  // Requests above this size are not served from chunks (try_allocate returns null).
  static constexpr std::size_t max_request = 16 * 1024;
  // Every allocation is aligned to this; callers may use the low bits of the address.
  static constexpr std::size_t alignment = 8;

  // Whether a scope is open on the calling thread.
  static bool active();

  // `bytes` from the calling thread's current chunk; null when no scope is open on this
  // thread or the request is above max_request. Throws std::bad_alloc when the system
  // has no memory for a new chunk.
  static void* try_allocate(std::size_t bytes);

  // Gives back an allocation of `bytes` (the size asked for) made by try_allocate. Any
  // thread; may return the chunk to the system.
  static void release(void* p, std::size_t bytes) noexcept;

  // Chunks taken from the system and not yet returned, in the whole process.
  static std::size_t chunks_in_use();
};

// For large buffers about to be written through (a file read, an index being filled):
// with `huge_pages`, advises the system to back [p, p + bytes) with huge pages where the
// range covers whole ones; with `fill`, has every page of it made at once instead of on
// first touch. Advice only: nothing happens where the system declines, and the contents
// are unchanged.
QUORVANE_PARSE_API void advise_large_buffer(void const* p, std::size_t bytes, bool huge_pages, bool fill) noexcept;

// Opens bulk allocation on the calling thread for its lifetime. Scopes nest; the
// outermost one decides whether a large read's chunks are asked for as huge pages, and
// retires the thread's current chunk when it ends. Not movable: a scope belongs to the
// thread and the stack frame that opened it.
class QUORVANE_PARSE_API bulk_allocation_scope {
 public:
  explicit bulk_allocation_scope(bool huge_pages = false);
  ~bulk_allocation_scope();
  bulk_allocation_scope(bulk_allocation_scope const&) = delete;
  bulk_allocation_scope& operator=(bulk_allocation_scope const&) = delete;
};

// A standard allocator over the chunks, for std::allocate_shared: the control block
// keeps a copy, so it is released into the chunk it came from, from any thread. Source
// supplies `static void* try_allocate(std::size_t)` with bulk_allocation's contract.
// allocate() throws std::bad_alloc when no scope is open on the calling thread or the
// request is above max_request.
template <typename T, typename Source>
class basic_chunk_allocator {
 public:
  using value_type = T;
  static_assert(alignof(T) <= bulk_allocation::alignment, "chunk allocations are 8-aligned");

  basic_chunk_allocator() noexcept = default;
  template <typename U>
  basic_chunk_allocator(basic_chunk_allocator<U, Source> const&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > bulk_allocation::max_request / sizeof(T)) {
      throw std::bad_alloc();
    }
    void* p = Source::try_allocate(n * sizeof(T));
    if (p == nullptr) {
      throw std::bad_alloc();
    }
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept { bulk_allocation::release(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(basic_chunk_allocator<U, Source> const&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(basic_chunk_allocator<U, Source> const&) const noexcept {
    return false;
  }
};

template <typename T>
using bulk_allocator = basic_chunk_allocator<T, bulk_allocation>;

}  // namespace quorvane

#endif
