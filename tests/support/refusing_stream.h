// An output stream that refuses every byte, as a log file on a full disk or a closed pipe
// does, and throws std::ios_base::failure when it goes bad, as a caller who asked for
// exceptions(badbit) gets.
#ifndef QUORVANE_TESTS_SUPPORT_REFUSING_STREAM_H
#define QUORVANE_TESTS_SUPPORT_REFUSING_STREAM_H

#include <ios>
#include <ostream>
#include <streambuf>

namespace quorvane {
namespace test {

template <typename Char>
class refusing_buffer : public std::basic_streambuf<Char> {
  using traits = typename std::basic_streambuf<Char>::traits_type;

 protected:
  typename traits::int_type overflow(typename traits::int_type) override { return traits::eof(); }
  std::streamsize xsputn(Char const*, std::streamsize) override { return 0; }
};

namespace detail {
// Made before the stream that points at it.
template <typename Char>
struct refusing_buffer_holder {
  refusing_buffer<Char> buffer;
};
}  // namespace detail

template <typename Char>
class refusing_stream : private detail::refusing_buffer_holder<Char>, public std::basic_ostream<Char> {
 public:
  refusing_stream() : std::basic_ostream<Char>(&this->buffer) { this->exceptions(std::ios_base::badbit); }
};

}  // namespace test
}  // namespace quorvane

#endif
