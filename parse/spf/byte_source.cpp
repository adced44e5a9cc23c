#include <quorvane/parse/spf/byte_source.h>

#include <quorvane/parse/core/bulk_allocator.h>

#include <algorithm>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace quorvane {

namespace detail {

void throw_out_of_range(char const* message) { throw std::out_of_range(message); }

void throw_released(char const* message) { throw std::logic_error(message); }

namespace {

std::size_t mapped_length(std::size_t bytes) noexcept {
  return (bytes + mapped_block_bytes - 1) & ~(mapped_block_bytes - 1);
}

}  // namespace

void* allocate_buffer_block(std::size_t bytes) {
  if (bytes < mapped_block_bytes) return ::operator new(bytes);
  std::size_t const length = mapped_length(bytes);
  if (length < bytes) throw std::bad_alloc();
  // One huge page more than needed, so that an aligned start can be cut out of it: only
  // whole huge pages can be handed back without splitting them.
  std::size_t const reserved = length + mapped_block_bytes;
  void* const raw = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto const start = reinterpret_cast<std::uintptr_t>(raw);
  std::uintptr_t const aligned = (start + mapped_block_bytes - 1) & ~(mapped_block_bytes - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  std::size_t const tail = start + reserved - (aligned + length);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  return reinterpret_cast<void*>(aligned);
}

void free_buffer_block(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < mapped_block_bytes) {
    ::operator delete(p);
    return;
  }
  ::munmap(p, mapped_length(bytes));
}

}  // namespace detail

namespace {

struct file_closer {
  void operator()(std::FILE* f) const noexcept {
    if (f != nullptr) std::fclose(f);
  }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

file_handle open_for_reading(std::string const& path) {
  // Opened without blocking: opening a FIFO for reading would otherwise wait for a
  // writer for ever. Whatever is not a regular file is then refused by measure_size.
  int const fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Failed to open file");
  file_handle f(::fdopen(fd, "rb"));
  if (!f) {
    ::close(fd);
    throw std::runtime_error("Failed to open file");
  }
  // Pages and the whole-file read are large reads of their own; a stdio buffer would
  // only copy them twice and, filled by the size probe, could answer a page from bytes
  // the file no longer holds instead of reporting the short read.
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  return f;
}

// Only a regular file announces a size it then delivers: a directory, for one, reports
// an end offset near 2^63 and reads nothing, so such a stream is refused before any
// buffer is sized from it.
std::size_t measure_size(std::FILE* f) {
  struct stat info;
  if (::fstat(::fileno(f), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw std::runtime_error("Failed to determine file size");
  }
  if (::fseeko(f, 0, SEEK_END) != 0) throw std::runtime_error("Failed to determine file size");
  off_t end = ::ftello(f);
  if (end < 0) throw std::runtime_error("Failed to determine file size");
  if (::fseeko(f, 0, SEEK_SET) != 0) throw std::runtime_error("fseeko failed");
  return static_cast<std::size_t>(end);
}

}  // namespace

// full_buffer_impl

full_buffer_impl::full_buffer_impl(std::string const& path, bool huge_pages) {
  file_handle f = open_for_reading(path);
  std::size_t size = measure_size(f.get());
  bytes_.resize(size);
  // Filled in at once rather than faulted in page by page by the read.
  advise_large_buffer(bytes_.data(), size, huge_pages, true);
  if (size != 0 && std::fread(bytes_.data(), 1, size, f.get()) != size) {
    throw std::runtime_error("Failed to read file into buffer");
  }
  size_ = size;
  // Only a mapping of its own can be handed back in parts.
  if (bytes_.capacity() >= detail::mapped_block_bytes) next_release_ = detail::mapped_block_bytes;
}

full_buffer_impl::full_buffer_impl(caller_fed_tag const&) {}

full_buffer_impl::full_buffer_impl(std::string const& bytes, caller_fed_tag const&)
    : bytes_(bytes.begin(), bytes.end()), size_(bytes.size()) {}

void full_buffer_impl::push_next_page(std::string const& bytes) {
  guard_released(false);
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  size_ = bytes_.size();
  // The storage may have moved: the released front is readable memory again (zeros)
  // and is guarded afresh.
  guard_released(true);
}

void full_buffer_impl::release_before(std::size_t offset) noexcept {
  if (offset < next_release_ || offset > size_) return;
  std::size_t const end = offset & ~(detail::mapped_block_bytes - 1);
  char* const from = bytes_.data() + released_;
  ::madvise(from, end - released_, MADV_DONTNEED);
  released_ = end;
  next_release_ = end + detail::mapped_block_bytes;
  guard_released(true);
}

void full_buffer_impl::guard_released(bool guarded) noexcept {
#ifndef NDEBUG
  // Debug builds make any read of released bytes fault at once instead of reading the
  // zeros the system hands back, so a reader that goes back is caught by every test.
  if (released_ != 0) ::mprotect(bytes_.data(), released_, guarded ? PROT_NONE : PROT_READ | PROT_WRITE);
#else
  (void)guarded;
#endif
}

// paged_file_impl

void paged_file_impl::file_closer::operator()(std::FILE* f) const noexcept {
  if (f != nullptr) std::fclose(f);
}

paged_file_impl::paged_file_impl(std::string const& path, std::size_t page_size,
                                 std::size_t max_pages)
    : path_(path),
      page_size_(std::max<std::size_t>(page_size, 512)),
      max_pages_(std::max<std::size_t>(max_pages, 2)) {
  file_handle f = open_for_reading(path);
  file_size_ = measure_size(f.get());
  file_.reset(f.release());
}

paged_file_impl::~paged_file_impl() = default;

std::vector<char> const& paged_file_impl::fetchPage_(std::size_t page) const {
  auto found = pages_.find(page);
  if (found != pages_.end()) {
    touch_(found);
    return found->second.bytes;
  }
  std::size_t start = page * page_size_;
  if (::fseeko(file_.get(), static_cast<off_t>(start), SEEK_SET) != 0) {
    throw std::runtime_error("fseeko failed");
  }
  std::size_t n = start < file_size_ ? std::min(page_size_, file_size_ - start) : 0;
  std::vector<char> bytes(n);
  // A file that shrank since it was measured delivers fewer bytes than the page needs;
  // nothing of such a page is kept.
  if (n > 0 && std::fread(bytes.data(), 1, n, file_.get()) != n) {
    throw std::runtime_error("Short fread on page");
  }
  if (pages_.size() >= max_pages_) evict_();
  lru_.push_front(page);
  auto inserted = pages_.emplace(page, entry{std::move(bytes), lru_.begin()}).first;
  return inserted->second.bytes;
}

void paged_file_impl::touch_(page_map::iterator it) const {
  lru_.splice(lru_.begin(), lru_, it->second.lru_position);
  it->second.lru_position = lru_.begin();
}

void paged_file_impl::evict_() const {
  if (lru_.empty()) return;
  std::size_t victim = lru_.back();
  lru_.pop_back();
  pages_.erase(victim);
  ++evictions_;
}

char paged_file_impl::get(std::size_t offset) const {
  if (offset >= file_size_) throw std::out_of_range("get out of range");
  std::vector<char> const& bytes = fetchPage_(offset / page_size_);
  std::size_t index = offset % page_size_;
  if (index >= bytes.size()) throw std::out_of_range("offset beyond valid page bytes");
  return bytes[index];
}

namespace {

// Reads an n-byte little-endian word from a source: in one piece when it lies inside
// the page that holds its first byte, else byte by byte through get().
template <typename Word, typename Source>
Word read_word(Source const& source, std::size_t offset) {
  detail::page_span page = source.span_at(offset);
  if (page.end - offset >= sizeof(Word)) {
    char const* p = page.bytes + (offset - page.start);
    if constexpr (sizeof(Word) == 4) {
      return detail::load_le32(p);
    } else {
      return detail::load_le64(p);
    }
  }
  Word value = 0;
  for (std::size_t i = 0; i < sizeof(Word); ++i) {
    value |= static_cast<Word>(static_cast<unsigned char>(source.get(offset + i))) << (8 * i);
  }
  return value;
}

}  // namespace

std::uint32_t paged_file_impl::get_u32(std::size_t offset) const {
  if (detail::short_of(offset, 4, file_size_)) throw std::out_of_range("get_u32 out of range");
  return read_word<std::uint32_t>(*this, offset);
}

std::uint64_t paged_file_impl::get_u64(std::size_t offset) const {
  if (detail::short_of(offset, 8, file_size_)) throw std::out_of_range("get_u64 out of range");
  return read_word<std::uint64_t>(*this, offset);
}

void paged_file_impl::push_next_page(std::string const&) {
  throw std::logic_error("push_next_page: backend does not support pushed mode");
}

detail::page_span paged_file_impl::span_at(std::size_t offset) const {
  std::size_t page = offset / page_size_;
  std::vector<char> const& bytes = fetchPage_(page);
  std::size_t start = page * page_size_;
  return {bytes.data(), start, start + bytes.size()};
}

// pushed_sequential_impl

void pushed_sequential_impl::push_next_page(std::string const& bytes) {
  push_next_page(std::vector<char>(bytes.begin(), bytes.end()));
}

void pushed_sequential_impl::push_next_page(std::vector<char>&& bytes) {
  std::size_t const n = bytes.size();
  pages_.push_back(file_reader_page{std::move(bytes)});
  starts_.push_back(size_);
  size_ += n;
}

void pushed_sequential_impl::drop_pages(std::size_t offset) {
  bool freed = false;
  while (!pages_.empty() && starts_.front() + pages_.front().bytes.size() <= offset) {
    dropped_ += pages_.front().bytes.size();
    pages_.pop_front();
    starts_.pop_front();
    freed = true;
  }
  if (freed) ++drops_;
}

std::size_t pushed_sequential_impl::page_index(std::size_t offset) const {
  if (offset < dropped_ || pages_.empty()) {
    throw std::out_of_range("pushed backend: internal inconsistency");
  }
  // The last page starting at or before offset covers it: an empty page shares its
  // start with the next one, so it is never the last such page below size().
  auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return static_cast<std::size_t>(it - starts_.begin()) - 1;
}

char pushed_sequential_impl::get(std::size_t offset) const {
  if (offset >= size_) throw std::out_of_range("pushed backend: position not committed yet");
  std::size_t i = page_index(offset);
  return pages_[i].bytes[offset - starts_[i]];
}

detail::page_span pushed_sequential_impl::span_at(std::size_t offset) const {
  if (offset >= size_) throw std::out_of_range("pushed backend: position not committed yet");
  std::size_t i = page_index(offset);
  std::vector<char> const& bytes = pages_[i].bytes;
  return {bytes.data(), starts_[i], starts_[i] + bytes.size()};
}

std::uint32_t pushed_sequential_impl::get_u32(std::size_t offset) const {
  if (detail::short_of(offset, 4, size_)) throw std::out_of_range("get_u32 out of range");
  return read_word<std::uint32_t>(*this, offset);
}

std::uint64_t pushed_sequential_impl::get_u64(std::size_t offset) const {
  if (detail::short_of(offset, 8, size_)) throw std::out_of_range("get_u64 out of range");
  return read_word<std::uint64_t>(*this, offset);
}

}  // namespace quorvane
