// The same step text behind each of the three byte sources, cut so that tokens cross
// page borders: the paged source uses the smallest pages (512 bytes, 2 cached) and the
// pushed source takes the text in pages of 3 bytes (or a size the test chooses). Tests
// of the decoder and the lexer run over all three with TYPED_TEST.
#ifndef QUORVANE_TESTS_PARSE_SPF_LEXER_SOURCES_H
#define QUORVANE_TESTS_PARSE_SPF_LEXER_SOURCES_H

#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/spf/byte_source.h>
#include <quorvane/parse/spf/file_reader.h>
#include <quorvane/parse/spf/spf_lexer.h>

#include "support/expect_throw.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unistd.h>

namespace quorvane_test {

template <typename R>
struct source_maker;

template <>
struct source_maker<quorvane::full_buffer_impl> {
  static std::shared_ptr<quorvane::full_buffer_impl> make(std::string const& bytes, std::size_t = 0) {
    return std::make_shared<quorvane::full_buffer_impl>(bytes, quorvane::caller_fed_tag{});
  }
};

template <>
struct source_maker<quorvane::paged_file_impl> {
  static std::shared_ptr<quorvane::paged_file_impl> make(std::string const& bytes, std::size_t = 0) {
    std::string path = (std::filesystem::temp_directory_path() / "quorvane-lexer-XXXXXX").string();
    int fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    auto source = std::make_shared<quorvane::paged_file_impl>(path, 512, 2);
    std::filesystem::remove(path);  // the open stream keeps the bytes readable
    return source;
  }
};

template <>
struct source_maker<quorvane::pushed_sequential_impl> {
  static std::shared_ptr<quorvane::pushed_sequential_impl> make(std::string const& bytes,
                                                                std::size_t page = 3) {
    auto source = std::make_shared<quorvane::pushed_sequential_impl>();
    for (std::size_t i = 0; i < bytes.size(); i += page) source->push_next_page(bytes.substr(i, page));
    return source;
  }
};

// A cursor over text behind source R, and a lexer over it whose logger keeps records.
// pushed_page sets the page size of the pushed source (3 unless given).
template <typename R>
struct lexer_over {
  using reader = quorvane::file_reader<R>;

  explicit lexer_over(std::string const& text, std::size_t pushed_page = 3)
      : cursor(source_maker<R>::make(text, pushed_page)), lexer(&cursor, log) {
    log.output_format(quorvane::logger::records);
  }

  quorvane::logger log;
  reader cursor;
  quorvane::spf_lexer<reader> lexer;
};

using source_types = ::testing::Types<quorvane::full_buffer_impl, quorvane::paged_file_impl,
                                      quorvane::pushed_sequential_impl>;

// Test names: which source a typed test ran over.
struct source_names {
  template <typename R>
  static std::string GetName(int) {
    if (std::is_same<R, quorvane::full_buffer_impl>::value) return "full_buffer";
    if (std::is_same<R, quorvane::paged_file_impl>::value) return "paged";
    return "pushed";
  }
};

}  // namespace quorvane_test

#endif
