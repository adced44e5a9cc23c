#include <quorvane/parse/spf/file_reader.h>

namespace quorvane {

template <typename R>
char const* file_reader<R>::cached_refresh_(std::size_t offset, std::size_t n) const {
  if constexpr (whole_buffer) {
    R const& s = *source_;
    return detail::short_of(offset, n, s.size()) ? nullptr : s.data() + offset;
  } else {
    detail::page_span page = source_->span_at(offset);
    page_bytes_ = page.bytes;
    page_start_ = page.start;
    page_end_ = page.end;
    view_evictions_ = source_->eviction_count();
    return page.end - offset >= n ? page.bytes + (offset - page.start) : nullptr;
  }
}

// The slow paths run after the end-of-data check: the bytes exist but the page view
// does not cover them. A read that crosses into the next page goes through the source,
// which assembles it.
template <typename R>
char file_reader<R>::slow_peek() const {
  char const* p = cached_refresh_(position_, 1);
  return p != nullptr ? *p : source_->get(position_);
}

template <typename R>
std::uint32_t file_reader<R>::slow_peek_u32() const {
  char const* p = cached_refresh_(position_, 4);
  return p != nullptr ? detail::load_le32(p) : source_->get_u32(position_);
}

template <typename R>
std::uint64_t file_reader<R>::slow_peek_u64() const {
  char const* p = cached_refresh_(position_, 8);
  return p != nullptr ? detail::load_le64(p) : source_->get_u64(position_);
}

// Exported through the QUORVANE_PARSE_API of the extern declarations in the header:
// GCC fixes an instantiation's visibility at its first declaration and would ignore
// (and warn about) the attribute repeated here.
template class file_reader<full_buffer_impl>;
template class file_reader<paged_file_impl>;
template class file_reader<pushed_sequential_impl>;

}  // namespace quorvane
