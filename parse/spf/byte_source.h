// The three byte sources that step text is read from. They share no base class and
// no virtual operation: every reader above them is a template over the source type, so
// a read resolves at compile time.
//   full_buffer_impl        the whole input in memory (read from a file, or fed by the
//                           caller and extended by appending);
//   paged_file_impl         a file read on demand through a bounded LRU cache of pages;
//   pushed_sequential_impl  pages pushed by the caller, freed again from the front.
// All offsets are absolute byte offsets in the input. Sources are normally held by
// std::shared_ptr and shared by every file_reader over them. Nothing here locks: reads
// are const but change the paged cache, so a source and all cursors over it belong to
// one thread at a time.
#ifndef QUORVANE_PARSE_SPF_BYTE_SOURCE_H
#define QUORVANE_PARSE_SPF_BYTE_SOURCE_H

#include <quorvane/parse/core/export.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane {

namespace detail {

// Out of line so that the inline read paths stay small.
[[noreturn]] QUORVANE_PARSE_API void throw_out_of_range(char const* message);
// std::logic_error: a read of bytes a full buffer has released is a reader's fault.
[[noreturn]] QUORVANE_PARSE_API void throw_released(char const* message);

// Multi-byte words are little-endian whatever the host: the byte at the lowest offset
// is the least significant.
inline std::uint32_t load_le32(char const* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline std::uint64_t load_le64(char const* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// True when n bytes from offset do not fit below size; safe against overflow.
inline bool short_of(std::size_t offset, std::size_t n, std::size_t size) noexcept {
  return offset > size || size - offset < n;
}

// An allocator that leaves elements default-initialised (for char: untouched) when a
// vector grows by resize, so a buffer about to be filled by a read is not zeroed first.
template <typename T>
struct uninitialized_allocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = uninitialized_allocator<U>;
  };
  uninitialized_allocator() = default;
  template <typename U>
  uninitialized_allocator(uninitialized_allocator<U> const&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Blocks of at least mapped_block_bytes come from an anonymous mapping of their own,
// aligned to and rounded up to mapped_block_bytes (one huge page), so that the front of
// a large buffer can be given back to the system while the rest is in use; smaller
// blocks come from the heap. Both throw std::bad_alloc when the system has no memory.
constexpr std::size_t mapped_block_bytes = std::size_t(2) << 20;
QUORVANE_PARSE_API void* allocate_buffer_block(std::size_t bytes);
QUORVANE_PARSE_API void free_buffer_block(void* p, std::size_t bytes) noexcept;

// uninitialized_allocator over those blocks: the full buffer's storage.
template <typename T>
struct buffer_allocator : uninitialized_allocator<T> {
  template <typename U>
  struct rebind {
    using other = buffer_allocator<U>;
  };
  buffer_allocator() = default;
  template <typename U>
  buffer_allocator(buffer_allocator<U> const&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_buffer_block(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_buffer_block(p, n * sizeof(T)); }
};

// A run of bytes held contiguously by a source: [bytes, bytes + end - start) are the
// input bytes at offsets [start, end).
struct page_span {
  char const* bytes = nullptr;
  std::size_t start = 0;
  std::size_t end = 0;
};

}  // namespace detail

// Selects the caller-fed constructors of full_buffer_impl.
struct caller_fed_tag {};

// The whole input in one byte vector. push_next_page appends and may reallocate, which
// is why cursors index the vector afresh on every read instead of keeping a pointer.
//
// A buffer read from a path can give back the memory of the bytes a sequential read has
// passed (release_before), so that a model read from a large file does not hold the
// whole file to the end of the read. Released bytes are gone: reading them through the
// source or seeking a cursor to them throws, and data() must not be read below
// released(). Caller-fed buffers never release anything.
class QUORVANE_PARSE_API full_buffer_impl {
 public:
  // Reads the whole file with one read, into memory backed by huge pages where
  // huge_pages asks for them and the system grants them (see advise_large_buffer).
  // Throws std::runtime_error "Failed to open file", "Failed to determine file size"
  // (also for anything but a regular file), "fseeko failed" or "Failed to read file
  // into buffer" (fewer bytes than the size).
  explicit full_buffer_impl(std::string const& path, bool huge_pages = false);
  explicit full_buffer_impl(caller_fed_tag const&);
  full_buffer_impl(std::string const& bytes, caller_fed_tag const&);

  std::size_t size() const noexcept { return size_; }

  // Throws std::out_of_range "get out of range" at or past the end, std::logic_error
  // "get of released bytes" below released().
  char get(std::size_t offset) const {
    if (offset >= size_) detail::throw_out_of_range("get out of range");
    if (offset < released_) detail::throw_released("get of released bytes");
    return bytes_[offset];
  }
  // Little-endian words; std::out_of_range "get_u32 out of range" / "get_u64 out of
  // range" when fewer than 4 / 8 bytes remain, std::logic_error "get of released bytes"
  // when the word starts below released().
  std::uint32_t get_u32(std::size_t offset) const {
    if (detail::short_of(offset, 4, size_)) detail::throw_out_of_range("get_u32 out of range");
    if (offset < released_) detail::throw_released("get of released bytes");
    return detail::load_le32(bytes_.data() + offset);
  }
  std::uint64_t get_u64(std::size_t offset) const {
    if (detail::short_of(offset, 8, size_)) detail::throw_out_of_range("get_u64 out of range");
    if (offset < released_) detail::throw_released("get of released bytes");
    return detail::load_le64(bytes_.data() + offset);
  }

  // Appends; works on a buffer read from a path too (released bytes stay released).
  // Invalidates pointers into it.
  void push_next_page(std::string const& bytes);
  // Nothing to free: the buffer is kept whole.
  void drop_pages(std::size_t) noexcept {}

  // Gives the memory of the whole huge pages before offset back to the system, for a
  // buffer read from a path whose storage is a mapping of its own (files of 2 MiB and
  // more); nothing for any other buffer or below next_release(). For the one reader of
  // the buffer, and only for bytes it will not read again.
  void release_before(std::size_t offset) noexcept;
  // Bytes before this offset are released (0 when none are); a multiple of the huge page.
  std::size_t released() const noexcept { return released_; }
  // The lowest offset from which release_before frees anything; the largest size_t for
  // buffers that never release.
  std::size_t next_release() const noexcept { return next_release_; }

  // The bytes themselves, valid until the next push_next_page; those below released()
  // must not be read.
  char const* data() const noexcept { return bytes_.data(); }

 private:
  // Debug builds only: makes the released front unreadable (guarded) or readable again.
  void guard_released(bool guarded) noexcept;

  std::vector<char, detail::buffer_allocator<char>> bytes_;
  std::size_t size_ = 0;
  std::size_t released_ = 0;
  std::size_t next_release_ = static_cast<std::size_t>(-1);
};

// A file read in pages of a fixed size through an LRU cache of at most max_pages pages.
// The file stays open from construction to destruction and is assumed not to change.
// Page p covers [p * page_size, min((p + 1) * page_size, file size)).
class QUORVANE_PARSE_API paged_file_impl {
 public:
  struct entry {
    std::vector<char> bytes;
    std::list<std::size_t>::iterator lru_position;
  };
  using page_map = std::unordered_map<std::size_t, entry>;

  static constexpr std::size_t default_page_size = 65536;
  static constexpr std::size_t default_max_pages = 64;

  // Uses max(page_size, 512) and max(max_pages, 2); reads no page yet. Throws as the
  // full buffer's path constructor does ("Failed to open file", "Failed to determine
  // file size", "fseeko failed").
  paged_file_impl(std::string const& path, std::size_t page_size = default_page_size,
                  std::size_t max_pages = default_max_pages);
  ~paged_file_impl();
  paged_file_impl(paged_file_impl const&) = delete;
  paged_file_impl& operator=(paged_file_impl const&) = delete;

  std::size_t size() const noexcept { return file_size_; }
  // std::out_of_range "get out of range" at or past the end; std::runtime_error from
  // fetching the page ("fseeko failed", "Short fread on page").
  char get(std::size_t offset) const;
  // In one piece inside a page, else assembled across the page border.
  // std::out_of_range "get_u32 out of range" / "get_u64 out of range".
  std::uint32_t get_u32(std::size_t offset) const;
  std::uint64_t get_u64(std::size_t offset) const;

  // Always throws std::logic_error "push_next_page: backend does not support pushed mode".
  void push_next_page(std::string const& bytes);
  void drop_pages(std::size_t) noexcept {}

  // The bytes of page p, read first when not cached (may evict the least recently used
  // page). The reference lives until that page is evicted. Only for pages inside the file.
  std::vector<char> const& fetchPage_(std::size_t page) const;
  // Moves the entry's page to the front of the LRU list.
  void touch_(page_map::iterator it) const;
  // Drops the least recently used page and counts the eviction; nothing when empty.
  void evict_() const;

  std::string const& path() const noexcept { return path_; }
  std::size_t page_size() const noexcept { return page_size_; }
  std::size_t max_pages() const noexcept { return max_pages_; }
  std::size_t cached_pages() const noexcept { return pages_.size(); }
  // Grows by one per eviction; a cursor holding a page pointer compares it with its
  // snapshot to know whether that pointer may have been freed.
  std::size_t eviction_count() const noexcept { return evictions_; }
  // Cursor support: the page holding offset (< size()), fetched as fetchPage_ does.
  detail::page_span span_at(std::size_t offset) const;

 private:
  struct file_closer {
    void operator()(std::FILE* f) const noexcept;
  };

  std::string path_;
  std::unique_ptr<std::FILE, file_closer> file_;
  std::size_t file_size_ = 0;
  std::size_t page_size_;
  std::size_t max_pages_;
  mutable std::list<std::size_t> lru_;
  mutable page_map pages_;
  mutable std::size_t evictions_ = 0;
};

// One page pushed by the caller: a copy of its bytes, possibly empty.
struct file_reader_page {
  std::vector<char> bytes;
};

// Pages pushed by the caller one after another, of any sizes, kept as pushed (never
// merged into one buffer). Pages wholly before an offset can be freed with drop_pages;
// the size never shrinks, and dropped offsets stay unreadable.
class QUORVANE_PARSE_API pushed_sequential_impl {
 public:
  pushed_sequential_impl() = default;

  // Dropped bytes plus the lengths of all held pages.
  std::size_t size() const noexcept { return size_; }
  // std::out_of_range "pushed backend: position not committed yet" at or past the end,
  // "pushed backend: internal inconsistency" inside a dropped page.
  char get(std::size_t offset) const;
  // std::out_of_range "get_u32 out of range" / "get_u64 out of range", else as get.
  std::uint32_t get_u32(std::size_t offset) const;
  std::uint64_t get_u64(std::size_t offset) const;

  // Appends a copy of the bytes as one more page (an empty page too).
  void push_next_page(std::string const& bytes);
  // The same, taking over the bytes without a copy.
  void push_next_page(std::vector<char>&& bytes);
  // Frees the front pages that end at or before offset; a page the offset falls inside
  // stays, and so does everything behind it.
  void drop_pages(std::size_t offset);

  std::deque<file_reader_page> const& pages() const noexcept { return pages_; }
  std::size_t dropped_bytes() const noexcept { return dropped_; }
  // Grows whenever drop_pages frees a page; cursors compare it with their snapshot.
  std::size_t eviction_count() const noexcept { return drops_; }
  // Cursor support: the held page covering offset; throws as get.
  detail::page_span span_at(std::size_t offset) const;

 private:
  // Index of the held page covering offset (offset must be below size()).
  std::size_t page_index(std::size_t offset) const;

  std::deque<file_reader_page> pages_;
  std::size_t dropped_ = 0;
  // Absolute start offset of every held page, parallel to pages_, so a byte is found by
  // binary search instead of a walk over the pages.
  std::deque<std::size_t> starts_;
  std::size_t size_ = 0;
  std::size_t drops_ = 0;
};

}  // namespace quorvane

#endif
