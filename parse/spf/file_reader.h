// file_reader<R>: the cursor through which every scanner of step text reads one byte
// source R (full_buffer_impl, paged_file_impl or pushed_sequential_impl, see
// byte_source.h).
//
// Contract for scanners:
// - The cursor shares ownership of its source; copies share it too and then move
//   independently (a decoder may decode at an offset through a copy without moving the
//   original). The source dies with its last owner.
// - State is an absolute position, 0 <= position <= size(). size() is read from the
//   source on every call, so bytes pushed after a cursor was made are seen at once.
// - Reading is peek-then-increment: peek()/peek_u32()/peek_u64() never move;
//   increment(n) and seek(offset) move. Nothing reads and moves in one step.
// - Past the data every operation throws std::out_of_range and leaves the position as
//   it was: "peek at EOF", "peek_u32 at EOF", "peek_u64 at EOF", "increment past EOF",
//   "seek out of range". With pushed or caller-fed data this is the ordinary sign that
//   the bytes so far end inside a token: catch it, wait for more, seek back, retry.
//   A paged source may also throw std::runtime_error from a page read, a pushed source
//   std::out_of_range "pushed backend: internal inconsistency" for a dropped offset.
// - Moving exactly to the end is allowed; eof() is position >= size().
// - window() exposes the bytes from the position that lie contiguously in memory (the
//   rest of the buffer, or of the page holding the position) so scanners can run over a
//   token without a call per byte. The pointer is valid until the source next changes:
//   any further read through any cursor of a paged source (it may evict the page), a
//   push into a full buffer (it may reallocate), or drop_pages of a pushed source.
// - release_behind() lets the one reader of a whole buffer read from a path give back
//   what it has passed; a cursor can then no longer seek below the released bytes.
//
// The per-byte operations are inline: the full-buffer cursor indexes the vector, the
// paged and pushed cursors keep a pointer to their current page and only go to the
// source when the position leaves it or the source freed pages since (eviction count).
// Not thread-safe: a source and its cursors belong to one thread at a time.
#ifndef QUORVANE_PARSE_SPF_FILE_READER_H
#define QUORVANE_PARSE_SPF_FILE_READER_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/spf/byte_source.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace quorvane {

// Bytes readable directly from memory at a cursor's position; size 0 at the end.
struct byte_window {
  char const* data = nullptr;
  std::size_t size = 0;
};

template <typename R>
class file_reader {
  static constexpr bool whole_buffer = std::is_same<R, full_buffer_impl>::value;

 public:
  using source_type = R;

  explicit file_reader(std::shared_ptr<R> source) : source_(std::move(source)) {}

  // The byte at the position; std::out_of_range "peek at EOF" at the end.
  char peek() const {
    if constexpr (whole_buffer) {
      R const& s = *source_;
      if (position_ >= s.size()) detail::throw_out_of_range("peek at EOF");
      return s.data()[position_];
    } else {
      if (in_view(1)) return page_bytes_[position_ - page_start_];
      if (position_ >= source_->size()) detail::throw_out_of_range("peek at EOF");
      return slow_peek();
    }
  }

  // The 4 / 8 bytes at the position, little-endian; std::out_of_range "peek_u32 at EOF" /
  // "peek_u64 at EOF" when fewer remain.
  std::uint32_t peek_u32() const {
    if constexpr (whole_buffer) {
      R const& s = *source_;
      if (detail::short_of(position_, 4, s.size())) detail::throw_out_of_range("peek_u32 at EOF");
      return detail::load_le32(s.data() + position_);
    } else {
      if (in_view(4)) return detail::load_le32(page_bytes_ + (position_ - page_start_));
      if (detail::short_of(position_, 4, source_->size())) detail::throw_out_of_range("peek_u32 at EOF");
      return slow_peek_u32();
    }
  }

  std::uint64_t peek_u64() const {
    if constexpr (whole_buffer) {
      R const& s = *source_;
      if (detail::short_of(position_, 8, s.size())) detail::throw_out_of_range("peek_u64 at EOF");
      return detail::load_le64(s.data() + position_);
    } else {
      if (in_view(8)) return detail::load_le64(page_bytes_ + (position_ - page_start_));
      if (detail::short_of(position_, 8, source_->size())) detail::throw_out_of_range("peek_u64 at EOF");
      return slow_peek_u64();
    }
  }

  // std::out_of_range "increment past EOF" when position + n > size().
  void increment(std::size_t n = 1) {
    if (n > source_->size() - position_) detail::throw_out_of_range("increment past EOF");
    position_ += n;
  }

  // std::out_of_range "seek out of range" when offset > size(); std::logic_error "seek
  // into released bytes" below what a whole buffer released. The page view is kept; the
  // next read checks whether it still covers the position.
  void seek(std::size_t offset) {
    if (offset > source_->size()) detail::throw_out_of_range("seek out of range");
    if constexpr (whole_buffer) {
      if (offset < source_->released()) detail::throw_released("seek into released bytes");
    }
    position_ = offset;
  }

  // For a scanner standing between statements that will never read before the position
  // again: a whole buffer read from a path, when this cursor is its only owner, gives
  // the memory of the bytes before the position back to the system. Nothing happens for
  // the other sources, or while a copy of the cursor or anyone else shares the source.
  void release_behind() noexcept {
    if constexpr (whole_buffer) {
      if (position_ >= source_->next_release() && source_.use_count() == 1) source_->release_before(position_);
    }
  }

  std::size_t tell() const noexcept { return position_; }
  std::size_t size() const noexcept { return source_->size(); }
  bool eof() const noexcept { return position_ >= source_->size(); }

  // See the contract above; empty at the end of the data.
  byte_window window() const {
    if constexpr (whole_buffer) {
      R const& s = *source_;
      if (position_ >= s.size()) return {};
      return {s.data() + position_, s.size() - position_};
    } else {
      if (!in_view(1)) {
        if (position_ >= source_->size()) return {};
        cached_refresh_(position_, 1);
      }
      return {page_bytes_ + (position_ - page_start_), page_end_ - position_};
    }
  }

  // Fetches the page holding offset (< size()) into the page view and returns a pointer
  // to the n bytes at offset when they all lie in that page, else null. The full buffer
  // has no pages: it answers from the whole vector.
  char const* cached_refresh_(std::size_t offset, std::size_t n) const;

  R& source() const noexcept { return *source_; }
  std::shared_ptr<R> const& shared_source() const noexcept { return source_; }

 private:
  // The page view covers [position, position + n) and nothing was evicted since it was
  // taken. With no view, start == end == 0 makes the range test fail.
  bool in_view(std::size_t n) const noexcept {
    if constexpr (whole_buffer) {
      return false;
    } else {
      std::size_t const offset = position_ - page_start_;  // huge when before the page
      std::size_t const length = page_end_ - page_start_;
      return offset < length && length - offset >= n &&
             view_evictions_ == source_->eviction_count();
    }
  }

  char slow_peek() const;
  std::uint32_t slow_peek_u32() const;
  std::uint64_t slow_peek_u64() const;

  std::shared_ptr<R> source_;
  std::size_t position_ = 0;
  mutable char const* page_bytes_ = nullptr;
  mutable std::size_t page_start_ = 0;
  mutable std::size_t page_end_ = 0;
  mutable std::size_t view_evictions_ = 0;
};

extern template class QUORVANE_PARSE_API file_reader<full_buffer_impl>;
extern template class QUORVANE_PARSE_API file_reader<paged_file_impl>;
extern template class QUORVANE_PARSE_API file_reader<pushed_sequential_impl>;

}  // namespace quorvane

#endif
