#include <quorvane/parse/core/bulk_allocator.h>
#include <quorvane/parse/core/bulk_allocation_cursor.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

#if defined(QUORVANE_BULK_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace quorvane {

namespace {

// The live count starts this high while a thread allocates from the chunk, so handing
// out memory needs no atomic step; retiring the chunk takes back what was not used.
constexpr std::uint64_t open_count = std::uint64_t(1) << 62;

struct chunk_header {
  std::atomic<std::uint64_t> live;
};

// The header gets a cache line of its own: frees from other threads write the count.
constexpr std::size_t header_bytes = 64;
static_assert(sizeof(chunk_header) <= header_bytes, "the header fits its line");

#if defined(QUORVANE_BULK_ASAN)
// Poisoned bytes after each allocation keep overflows into the next one reported.
constexpr std::size_t redzone_bytes = 16;
#else
constexpr std::size_t redzone_bytes = 0;
#endif

using bulk_detail::current_chunk;
using bulk_detail::thread_chunk;

std::atomic<std::size_t> chunk_count{0};

void poison(void const* p, std::size_t bytes) {
#if defined(QUORVANE_BULK_ASAN)
  ASAN_POISON_MEMORY_REGION(p, bytes);
#else
  (void)p;
  (void)bytes;
#endif
}

void unpoison(void const* p, std::size_t bytes) {
#if defined(QUORVANE_BULK_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#else
  (void)p;
  (void)bytes;
#endif
}

char* map_chunk(bool large_read, bool huge_pages) {
  std::size_t const size = bulk_allocation::chunk_size;
#if defined(QUORVANE_BULK_ASAN)
  // Heap chunks stay visible to the leak checker, which then also scans the objects in
  // them for pointers to other heap blocks.
  (void)large_read;
  (void)huge_pages;
  auto* p = static_cast<char*>(std::aligned_alloc(size, size));
  if (p == nullptr) throw std::bad_alloc();
  return p;
#else
  // Map twice the size and cut away what lies outside the aligned middle.
  void* raw = ::mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto const start = reinterpret_cast<std::uintptr_t>(raw);
  auto const aligned = (start + size - 1) & ~(std::uintptr_t(size) - 1);
  if (aligned != start) ::munmap(raw, aligned - start);
  std::size_t const tail = start + 2 * size - (aligned + size);
  if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  if (large_read) advise_large_buffer(reinterpret_cast<void*>(aligned), size, huge_pages, true);
  return reinterpret_cast<char*>(aligned);
#endif
}

void unmap_chunk(chunk_header* header) {
  header->~chunk_header();
  chunk_count.fetch_sub(1, std::memory_order_relaxed);
#if defined(QUORVANE_BULK_ASAN)
  unpoison(header, bulk_allocation::chunk_size);
  std::free(header);
#else
  ::munmap(header, bulk_allocation::chunk_size);
#endif
}

void drop_live(chunk_header* header, std::uint64_t count) {
  // Acquire-release as for shared ownership: the last one out sees every other write.
  if (header->live.fetch_sub(count, std::memory_order_acq_rel) == count) {
    unmap_chunk(header);
  }
}

void retire(thread_chunk& t) {
  if (t.chunk == nullptr) return;
  auto* header = reinterpret_cast<chunk_header*>(t.chunk);
  std::uint64_t const unused = open_count - t.handed_out;
  t.chunk = t.cursor = t.end = nullptr;
  t.handed_out = 0;
  drop_live(header, unused);
}

// Out of line so the common path stays a few instructions without saved registers.
[[gnu::noinline]] void start_chunk(thread_chunk& t) {
  retire(t);
  char* chunk = map_chunk(t.started >= bulk_allocation::small_read_chunks, t.huge_pages);
  ++t.started;
  ::new (static_cast<void*>(chunk)) chunk_header{{open_count}};
  chunk_count.fetch_add(1, std::memory_order_relaxed);
  poison(chunk + header_bytes, bulk_allocation::chunk_size - header_bytes);
  t.chunk = chunk;
  t.cursor = chunk + header_bytes;
  t.end = chunk + bulk_allocation::chunk_size;
}

}  // namespace

namespace bulk_detail {

__thread thread_chunk current_chunk = {nullptr, nullptr, nullptr, 0, 0, 0, false};

void* allocate_from_new_chunk(thread_chunk& t, std::size_t bytes) {
  start_chunk(t);
  std::size_t const size = bulk_detail::rounded_size(bytes);
  char* const p = t.cursor;
  t.cursor = p + size + redzone_bytes;
  ++t.handed_out;
  unpoison(p, size);
  return p;
}

}  // namespace bulk_detail

bool bulk_allocation::active() { return bulk_detail::active(); }

void* bulk_allocation::try_allocate(std::size_t bytes) {
#if defined(QUORVANE_BULK_ASAN)
  // The inline bump forwards here under ASan: red zones and poisoning live out of line.
  thread_chunk& t = current_chunk;
  if (t.depth == 0 || bytes > max_request) return nullptr;
  std::size_t const size = bulk_detail::rounded_size(bytes);
  char* const p = t.cursor;
  if (static_cast<std::size_t>(t.end - p) < size + redzone_bytes) return allocate_from_new_chunk(t, bytes);
  t.cursor = p + size + redzone_bytes;
  ++t.handed_out;
  unpoison(p, size);
  return p;
#else
  return bulk_detail::try_allocate(bytes);
#endif
}

void bulk_allocation::release(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
#if defined(QUORVANE_BULK_ASAN)
  // A second release of the same memory touches poisoned bytes and is reported here,
  // before it could hand a chunk back early.
  (void)*static_cast<char volatile*>(p);
#endif
  poison(p, bulk_detail::rounded_size(bytes));
  auto const address = reinterpret_cast<std::uintptr_t>(p);
  drop_live(reinterpret_cast<chunk_header*>(address & ~(std::uintptr_t(chunk_size) - 1)), 1);
}

std::size_t bulk_allocation::chunks_in_use() { return chunk_count.load(std::memory_order_relaxed); }

void advise_large_buffer(void const* p, std::size_t bytes, bool huge_pages, bool fill) noexcept {
  std::uintptr_t const huge = bulk_allocation::chunk_size;
  auto const start = reinterpret_cast<std::uintptr_t>(p);
  std::uintptr_t const first = (start + huge - 1) & ~(huge - 1);
  std::uintptr_t const last = (start + bytes) & ~(huge - 1);
  // Failures are the system declining advice (no huge pages, an older kernel): the pages
  // then come one by one as before.
  if (huge_pages && last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
  if (fill && bytes != 0) {
    std::uintptr_t const page = 4096;
    std::uintptr_t const from = start & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(from), start + bytes - from, MADV_POPULATE_WRITE);
  }
#else
  (void)fill;
#endif
}

bulk_allocation_scope::bulk_allocation_scope(bool huge_pages) {
  if (current_chunk.depth++ == 0) {
    current_chunk.started = 0;
    current_chunk.huge_pages = huge_pages;
  }
}

bulk_allocation_scope::~bulk_allocation_scope() {
  thread_chunk& t = current_chunk;
  if (--t.depth == 0) retire(t);
}

}  // namespace quorvane
