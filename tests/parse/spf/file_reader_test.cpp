/*
 * Runs one set of cursor tests against three byte sources through file_reader: a whole-file
 * buffer, a file read in 512-byte pages with room for two, and caller-pushed pages. Each typed
 * test builds a fresh reader over pattern bytes and checks that peeks, word reads, windows and
 * seeks give the same bytes on every source. Failed moves must also give the same exact
 * out_of_range messages everywhere. Further tests cover one source each: eviction seen through a
 * copied reader, windows ending at page borders, pages pushed or dropped after a reader exists,
 * and a caller-fed buffer growing past its first end.
 */
#include <quorvane/parse/spf/file_reader.h>

#include "support/expect_throw.h"
#include "scratch_files.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using quorvane::caller_fed_tag;
using quorvane::file_reader;
using quorvane::full_buffer_impl;
using quorvane::paged_file_impl;
using quorvane::pushed_sequential_impl;
using quorvane_test::little_endian;
using quorvane_test::pattern_bytes;
using quorvane_test::scratch_dir;
using quorvane::test::throws_exactly;

// Each source built over the same bytes: the whole file, pages of 512 bytes with room
// for two, and pushed pages of uneven sizes (empty ones among them) whose borders fall
// elsewhere than the paged ones.
template <typename R>
struct source_maker;

template <>
struct source_maker<full_buffer_impl> {
  static std::shared_ptr<full_buffer_impl> make(scratch_dir const& dir, std::string const& bytes) {
    // The bytes are written to a file under the fixture's directory, and the buffer source is
    // built from what write returns.
    return std::make_shared<full_buffer_impl>(dir.write("input.ifc", bytes));
  }
};

template <>
struct source_maker<paged_file_impl> {
  static std::shared_ptr<paged_file_impl> make(scratch_dir const& dir, std::string const& bytes) {
    // With 512-byte pages and two slots, the 2000 to 4000 bytes most tests use span four or more
    // pages, so moving around forces evictions.
    return std::make_shared<paged_file_impl>(dir.write("input.ifc", bytes), 512, 2);
  }
};

template <>
struct source_maker<pushed_sequential_impl> {
  static std::shared_ptr<pushed_sequential_impl> make(scratch_dir const&, std::string const& bytes) {
    auto pushed = std::make_shared<pushed_sequential_impl>();
    // Cycling these sizes puts page borders at cumulative offsets 1, 1, 701, 704, 704, 1217, 1224
    // and 2248, then repeats. The zeros push empty pages, and borders such as 701 fall off the 512
    // grid.
    static std::size_t const sizes[] = {1, 0, 700, 3, 0, 513, 7, 1024};
    std::size_t i = 0;
    // The loop stops on i, not k, and substr clamps the last page to the bytes left, so the final
    // page may be short. An empty input pushes no page at all.
    for (std::size_t k = 0; i < bytes.size(); ++k) {
      std::size_t n = sizes[k % (sizeof sizes / sizeof sizes[0])];
      pushed->push_next_page(bytes.substr(i, n));
      i += n;
    }
    return pushed;
  }
};

template <typename R>
class cursor : public ::testing::Test {
 protected:
  file_reader<R> over(std::string const& bytes) {
    // Each call builds a new source over the given bytes, wrapped in a reader returned by value.
    return file_reader<R>(source_maker<R>::make(dir_, bytes));
  }
  scratch_dir dir_;
};

using sources = ::testing::Types<full_buffer_impl, paged_file_impl, pushed_sequential_impl>;
TYPED_TEST_SUITE(cursor, sources);

TYPED_TEST(cursor, reads_every_byte_by_peek_then_increment) {
  std::string const bytes = pattern_bytes(3001);
  auto reader = this->over(bytes);
  EXPECT_EQ(reader.size(), bytes.size());
  std::string seen;
  while (!reader.eof()) {
    seen.push_back(reader.peek());
    reader.increment();
  }
  EXPECT_EQ(seen, bytes);
  EXPECT_EQ(reader.tell(), bytes.size());
  // After the loop tell() equals size(), so both moves must fail with exactly these messages.
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { reader.peek(); }, "peek at EOF"));
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { reader.increment(); }, "increment past EOF"));
}

TYPED_TEST(cursor, words_at_every_offset_match_the_bytes) {
  std::string const bytes = pattern_bytes(1600);
  auto reader = this->over(bytes);
  // o goes up to and including size(), since seeking to the end is legal. With 1600 bytes, offset
  // 1597 is the first whose 32-bit read fails and 1593 the first whose 64-bit read fails.
  for (std::size_t o = 0; o <= bytes.size(); ++o) {
    reader.seek(o);
    if (o + 4 <= bytes.size()) {
      // little_endian builds the expected value from the string itself, so words straddling a
      // paged border such as 510 or a pushed border such as 699 are checked as well.
      ASSERT_EQ(reader.peek_u32(), little_endian(bytes, o, 4)) << o;
    } else {
      ASSERT_TRUE(throws_exactly<std::out_of_range>([&] { reader.peek_u32(); }, "peek_u32 at EOF")) << o;
    }
    if (o + 8 <= bytes.size()) {
      ASSERT_EQ(reader.peek_u64(), little_endian(bytes, o, 8)) << o;
    } else {
      ASSERT_TRUE(throws_exactly<std::out_of_range>([&] { reader.peek_u64(); }, "peek_u64 at EOF")) << o;
    }
    // A word peek, whether it succeeds or throws, must leave the position where seek put it.
    ASSERT_EQ(reader.tell(), o);
  }
}

TYPED_TEST(cursor, windows_tile_the_input) {
  std::string const bytes = pattern_bytes(2500);
  auto reader = this->over(bytes);
  std::string seen;
  // A window gives the bytes readable at the position without leaving the current page. Advancing
  // by its size must tile the input with no gap or overlap, and the window is empty at EOF.
  for (auto w = reader.window(); w.size != 0; w = reader.window()) {
    seen.append(w.data, w.size);
    reader.increment(w.size);
  }
  EXPECT_EQ(seen, bytes);
  EXPECT_TRUE(reader.eof());
}

// Jumps between far-apart offsets: with two cached pages every jump leaves the page a
// cursor holds, and earlier pages get evicted under it.
TYPED_TEST(cursor, seeks_back_and_forth_read_the_right_bytes) {
  std::string const bytes = pattern_bytes(4000);
  auto reader = this->over(bytes);
  // 511/512 and 1023/1024 sit on both sides of paged borders, and 700/701 on both sides of the end
  // of the first large pushed page.
  for (std::size_t o : {3999u, 0u, 2048u, 511u, 512u, 1u, 3000u, 700u, 701u, 1023u, 1024u, 0u}) {
    reader.seek(o);
    EXPECT_EQ(reader.peek(), bytes[o]) << o;
  }
  // Seeking exactly to size() is allowed and lands at EOF.
  reader.seek(4000);
  EXPECT_TRUE(reader.eof());
}

TYPED_TEST(cursor, failed_moves_keep_the_position) {
  std::string const bytes = pattern_bytes(1030);
  auto reader = this->over(bytes);
  // With huge, 1028 plus the count would wrap around size_t, and the move must still be refused.
  std::size_t const huge = std::numeric_limits<std::size_t>::max();
  reader.seek(1028);
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { reader.increment(3); }, "increment past EOF"));
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { reader.increment(huge); }, "increment past EOF"));
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { reader.seek(1031); }, "seek out of range"));
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { reader.seek(huge); }, "seek out of range"));
  // None of the four refused moves changed the position, so two more bytes reach exactly 1030.
  EXPECT_EQ(reader.tell(), 1028u);
  EXPECT_EQ(reader.peek(), bytes[1028]);
  reader.increment(2);
  EXPECT_TRUE(reader.eof());
  EXPECT_EQ(reader.window().size, 0u);
}

TYPED_TEST(cursor, empty_input_is_at_its_end_at_once) {
  auto reader = this->over("");
  EXPECT_EQ(reader.size(), 0u);
  EXPECT_TRUE(reader.eof());
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { reader.peek(); }, "peek at EOF"));
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { reader.peek_u32(); }, "peek_u32 at EOF"));
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { reader.increment(); }, "increment past EOF"));
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { reader.seek(1); }, "seek out of range"));
  // On an empty input, seeking to 0 and moving by 0 are still allowed.
  reader.seek(0);
  reader.increment(0);
  EXPECT_EQ(reader.tell(), 0u);
}

TYPED_TEST(cursor, copies_share_the_source_and_move_alone) {
  std::string const bytes = pattern_bytes(2000);
  auto original = this->over(bytes);
  original.seek(100);
  EXPECT_EQ(original.peek(), bytes[100]);
  // The copy shares the source object, as the address check shows, but its position moves on its
  // own.
  auto copy = original;
  EXPECT_EQ(copy.tell(), 100u);
  EXPECT_EQ(&copy.source(), &original.source());
  copy.seek(1900);
  EXPECT_EQ(copy.peek(), bytes[1900]);
  EXPECT_EQ(original.tell(), 100u);
  EXPECT_EQ(original.peek(), bytes[100]);
}

TEST(paged_cursor, page_evicted_through_a_copy_is_fetched_again) {
  scratch_dir dir;
  std::string const bytes = pattern_bytes(2048);
  // Here the original holds page 0, and the copy loads page 1 at offset 600 and then page 2 at
  // 1300. That evicts one page, yet the original must still read byte 10 and the word starting
  // there.
  auto source = std::make_shared<paged_file_impl>(dir.write("f.ifc", bytes), 512, 2);
  file_reader<paged_file_impl> reader(source);
  reader.seek(10);
  EXPECT_EQ(reader.peek(), bytes[10]);
  auto decoder_copy = reader;
  decoder_copy.seek(600);
  EXPECT_EQ(decoder_copy.peek(), bytes[600]);
  decoder_copy.seek(1300);
  EXPECT_EQ(decoder_copy.peek(), bytes[1300]);
  EXPECT_EQ(source->eviction_count(), 1u);
  EXPECT_EQ(reader.peek(), bytes[10]);
  EXPECT_EQ(reader.peek_u64(), little_endian(bytes, 10, 8));
}

TEST(paged_cursor, window_ends_at_the_page_border) {
  scratch_dir dir;
  std::string const bytes = pattern_bytes(1000);
  file_reader<paged_file_impl> reader(std::make_shared<paged_file_impl>(dir.write("f.ifc", bytes), 512, 2));
  reader.seek(500);
  auto w = reader.window();
  // From 500 the window stops at the 512 border, so it holds 12 bytes. From 512 it holds the
  // remaining 488 of the 1000.
  EXPECT_EQ(std::string(w.data, w.size), bytes.substr(500, 12));
  reader.seek(512);
  w = reader.window();
  EXPECT_EQ(std::string(w.data, w.size), bytes.substr(512));
}

TEST(pushed_cursor, sees_pages_pushed_after_it_was_made) {
  auto pushed = std::make_shared<pushed_sequential_impl>();
  file_reader<pushed_sequential_impl> reader(pushed);
  pushed->push_next_page("ab");
  // Moving by 2 is allowed once 'ab' is pushed, but peek then fails because nothing lies beyond it
  // yet.
  reader.increment(2);
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { reader.peek(); }, "peek at EOF"));
  pushed->push_next_page("cd");
  // The same reader sees the new page without being moved or rebuilt.
  EXPECT_EQ(reader.peek(), 'c');
  reader.seek(0);
  EXPECT_EQ(reader.peek_u32(), little_endian("abcd", 0, 4));
  // Only four bytes exist, so an eight-byte word fails.
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { reader.peek_u64(); }, "peek_u64 at EOF"));
}

// A cursor still holding a dropped page must not read from it.
TEST(pushed_cursor, dropped_page_is_not_read_through_an_old_view) {
  auto pushed = std::make_shared<pushed_sequential_impl>();
  pushed->push_next_page("ab");
  pushed->push_next_page("cd");
  file_reader<pushed_sequential_impl> reader(pushed);
  reader.seek(1);
  EXPECT_EQ(reader.peek(), 'b');
  pushed->drop_pages(2);
  // After the drop, reading offset 1 through the view the reader already held throws. Moving on to
  // offset 2 still reads 'c'.
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { reader.peek(); },
                                                "pushed backend: internal inconsistency"));
  EXPECT_EQ(reader.tell(), 1u);
  reader.increment();
  EXPECT_EQ(reader.peek(), 'c');
}

TEST(caller_fed_cursor, reads_bytes_pushed_after_end_of_data) {
  // Built from the text with caller_fed_tag, this buffer accepts more bytes through push_next_page
  // after the reader exists.
  auto buffer = std::make_shared<full_buffer_impl>(std::string("abc"), caller_fed_tag{});
  file_reader<full_buffer_impl> reader(buffer);
  reader.increment(3);
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { reader.peek(); }, "peek at EOF"));
  buffer->push_next_page("def");
  // After the push size() grows from 3 to 6, and the window at offset 3 covers exactly the pushed
  // bytes.
  EXPECT_EQ(reader.size(), 6u);
  EXPECT_EQ(reader.peek(), 'd');
  auto w = reader.window();
  EXPECT_EQ(std::string(w.data, w.size), "def");
}

}  // namespace
