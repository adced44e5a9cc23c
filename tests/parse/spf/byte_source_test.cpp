/*
 * Exercises the three byte-source backends: a whole-file buffer, a paged file reader with a small
 * least-recently-used page cache, and a sequence of caller-pushed pages. Each test builds its
 * input in a scratch directory or pushes it directly, then checks sizes, single-byte reads,
 * little-endian 32- and 64-bit reads, and the exact exception type and message for bad offsets or
 * failed opens. The paged tests use 512-byte pages and a two-page cache so that page borders,
 * evictions and short reads are reached with small files. The pushed tests check how dropping
 * pages frees memory while the total size keeps counting every pushed byte.
 */
#include <quorvane/parse/spf/byte_source.h>

#include "support/expect_throw.h"
#include "scratch_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quorvane::caller_fed_tag;
using quorvane::full_buffer_impl;
using quorvane::paged_file_impl;
using quorvane::pushed_sequential_impl;
using quorvane_test::little_endian;
using quorvane_test::pattern_bytes;
using quorvane_test::scratch_dir;
using quorvane::test::throws_exactly;

// --- Opening files ---------------------------------------------------------------

struct open_case {
  // Used by the naming lambda at instantiation, so it becomes the readable suffix of each test
  // name.
  char const* name;
  // Builds a backend from the path and discards it at once; only exceptions thrown by the
  // constructor matter.
  std::function<void(std::string const&)> open;
};

class open_failure : public ::testing::TestWithParam<open_case> {};

TEST_P(open_failure, missing_file_is_refused) {
  // The file "absent.ifc" is never written, so the open itself has to fail.
  scratch_dir dir;
  EXPECT_TRUE(throws_exactly<std::runtime_error>([&] { GetParam().open(dir.path("absent.ifc")); },
                                                 "Failed to open file"));
}

// A directory opens with "rb" but announces an end offset near 2^63 and delivers
// nothing; sizing a buffer from it must not be attempted.
TEST_P(open_failure, directory_is_refused_before_sizing) {
  scratch_dir dir;
  EXPECT_TRUE(throws_exactly<std::runtime_error>([&] { GetParam().open(dir.root().string()); },
                                                 "Failed to determine file size"));
}

// Both path-based backends run the same two failure tests and must therefore report identical
// messages; the paged one is built with 512-byte pages and a cache of two.
INSTANTIATE_TEST_SUITE_P(
    path_sources, open_failure,
    ::testing::Values(open_case{"full_buffer", [](std::string const& p) { full_buffer_impl b(p); }},
                      open_case{"paged", [](std::string const& p) { paged_file_impl f(p, 512, 2); }}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(full_buffer, reads_whole_file_including_high_and_nul_bytes) {
  scratch_dir dir;
  std::string bytes = pattern_bytes(4099);
  // An embedded NUL checks that reading neither stops at nor drops a zero byte.
  bytes[10] = '\0';
  full_buffer_impl buffer(dir.write("f.ifc", bytes));
  ASSERT_EQ(buffer.size(), bytes.size());
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), bytes);
  EXPECT_EQ(buffer.get(4098), bytes[4098]);
  // With 4099 bytes the last valid index is 4098, so index 4099, equal to the size, is refused.
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { buffer.get(4099); }, "get out of range"));
}

TEST(full_buffer, empty_file_gives_empty_buffer) {
  scratch_dir dir;
  full_buffer_impl buffer(dir.write("empty.ifc", ""));
  EXPECT_EQ(buffer.size(), 0u);
  // On an empty file even index 0 is already past the end.
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { buffer.get(0); }, "get out of range"));
}

TEST(full_buffer, caller_fed_grows_by_appending) {
  // With caller_fed_tag the constructor takes the initial bytes themselves rather than a path.
  full_buffer_impl buffer(std::string("abc"), caller_fed_tag{});
  buffer.push_next_page("def");
  EXPECT_EQ(buffer.size(), 6u);
  EXPECT_EQ(buffer.get(3), 'd');
  // Dropping is a no-op for this backend: the size stays 6 and byte 0 is still readable
  // afterwards.
  buffer.drop_pages(6);
  EXPECT_EQ(buffer.size(), 6u);
  EXPECT_EQ(buffer.get(0), 'a');

  full_buffer_impl empty{caller_fed_tag{}};
  EXPECT_EQ(empty.size(), 0u);
  // Pushing an empty page leaves the size at zero.
  empty.push_next_page("");
  EXPECT_EQ(empty.size(), 0u);
}

TEST(full_buffer, push_extends_a_buffer_read_from_a_path) {
  scratch_dir dir;
  full_buffer_impl buffer(dir.write("f.ifc", "ISO"));
  // A buffer first filled from a file accepts appended bytes in the same way.
  buffer.push_next_page("-10303");
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "ISO-10303");
}

// --- Paged file ---------------------------------------------------------------------

TEST(paged_file, page_size_and_cache_bound_are_clamped) {
  scratch_dir dir;
  // A page size of 100 is raised to 512 and a cache bound of 0 is raised to 2; without arguments
  // the defaults are 65536 and 64.
  paged_file_impl file(dir.write("f.ifc", "x"), 100, 0);
  EXPECT_EQ(file.page_size(), 512u);
  EXPECT_EQ(file.max_pages(), 2u);
  paged_file_impl defaults(dir.path("f.ifc"));
  EXPECT_EQ(defaults.page_size(), 65536u);
  EXPECT_EQ(defaults.max_pages(), 64u);
}

TEST(paged_file, last_page_is_short_and_reads_stop_at_file_size) {
  scratch_dir dir;
  std::string bytes = pattern_bytes(1000);
  // 1000 bytes in 512-byte pages give page 0 with bytes 0..511 and page 1 with bytes 512..999,
  // that is 488 bytes.
  paged_file_impl file(dir.write("f.ifc", bytes), 512, 2);
  EXPECT_EQ(file.size(), 1000u);
  EXPECT_EQ(file.cached_pages(), 0u);
  // Page 1 is fetched before page 0, so pages load by index in any order, and nothing is cached
  // until the first fetch.
  EXPECT_EQ(file.fetchPage_(1).size(), 488u);
  EXPECT_EQ(file.fetchPage_(0).size(), 512u);
  EXPECT_EQ(file.get(999), bytes[999]);
  EXPECT_EQ(file.get(511), bytes[511]);
  EXPECT_EQ(file.get(512), bytes[512]);
  // Offset 1000 lies on no page; the check is against the file size.
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { file.get(1000); }, "get out of range"));
}

// Worked example for "reuse_protects_page": reads 0,1 fill the cache, rereading 0 makes page 1 the
// oldest, so reading 2 evicts page 1; pages 0 and 2 remain and page 1 is the next miss.
struct lru_case {
  char const* name;
  std::vector<std::size_t> reads;           // pages read in this order, cache of 2
  std::size_t evictions;                    // eviction counter afterwards
  std::vector<std::size_t> still_cached;    // reading these again evicts nothing
  std::size_t uncached;                     // reading this evicts one more
};

class paged_lru : public ::testing::TestWithParam<lru_case> {};

TEST_P(paged_lru, least_recently_used_page_goes_first) {
  scratch_dir dir;
  std::string bytes = pattern_bytes(512 * 4);
  paged_file_impl file(dir.write("f.ifc", bytes), 512, 2);
  lru_case const& c = GetParam();
  // Offset 7 inside each page means every read touches exactly one page.
  for (std::size_t page : c.reads) EXPECT_EQ(file.get(page * 512 + 7), bytes[page * 512 + 7]);
  EXPECT_EQ(file.eviction_count(), c.evictions);
  EXPECT_LE(file.cached_pages(), 2u);
  // Rereading pages that should still be cached must not change the eviction counter.
  for (std::size_t page : c.still_cached) file.fetchPage_(page);
  EXPECT_EQ(file.eviction_count(), c.evictions);
  EXPECT_EQ(file.fetchPage_(c.uncached)[3], bytes[c.uncached * 512 + 3]);
  EXPECT_EQ(file.eviction_count(), c.evictions + 1);
}

INSTANTIATE_TEST_SUITE_P(
    cache_of_two, paged_lru,
    ::testing::Values(lru_case{"in_order_evicts_first", {0, 1, 2}, 1, {2, 1}, 0},
                      lru_case{"reuse_protects_page", {0, 1, 0, 2}, 1, {0, 2}, 1},
                      lru_case{"rereads_never_count", {3, 3, 0, 3, 3}, 0, {3, 0}, 1},
                      lru_case{"within_page_reads_never_count", {1, 2, 1, 2, 1}, 0, {1, 2}, 3}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(paged_file, words_across_a_page_border_match_single_bytes) {
  scratch_dir dir;
  std::string bytes = pattern_bytes(1500);
  paged_file_impl file(dir.write("f.ifc", bytes), 512, 2);
  // Offset 505 puts a u64 over bytes 505..512, whose last byte is on page 1; 1492 is the last
  // offset where eight bytes fit in 1500.
  for (std::size_t o : {0u, 505u, 508u, 509u, 510u, 511u, 512u, 1019u, 1023u, 1492u}) {
    EXPECT_EQ(file.get_u32(o), little_endian(bytes, o, 4)) << o;
    EXPECT_EQ(file.get_u64(o), little_endian(bytes, o, 8)) << o;
  }
  EXPECT_EQ(file.get_u32(1496), little_endian(bytes, 1496, 4));
  // 1493 + 8 = 1501 exceeds the 1500-byte file by one.
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { file.get_u64(1493); }, "get_u64 out of range"));
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { file.get_u32(1497); }, "get_u32 out of range"));
  std::size_t const huge = std::numeric_limits<std::size_t>::max() - 1;
  // Here offset + 4 would wrap past zero; the read must still be refused rather than wrapping
  // around to a small offset.
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { file.get_u32(huge); }, "get_u32 out of range"));
}

TEST(paged_file, refuses_pushed_pages_and_ignores_drops) {
  scratch_dir dir;
  paged_file_impl file(dir.write("f.ifc", "abc"), 512, 2);
  // The paged backend refuses pushed pages with a logic_error.
  EXPECT_TRUE(throws_exactly<std::logic_error>([&] { file.push_next_page("x"); },
                                               "push_next_page: backend does not support pushed mode"));
  // Dropping is ignored, so bytes below the drop point stay readable.
  file.drop_pages(3);
  EXPECT_EQ(file.size(), 3u);
  EXPECT_EQ(file.get(0), 'a');
}

// A file that shrinks after it was measured delivers fewer bytes than a page needs;
// the read is reported and no partial page is kept.
TEST(paged_file, short_page_read_is_reported) {
  scratch_dir dir;
  std::string bytes = pattern_bytes(2000);
  std::string path = dir.write("f.ifc", bytes);
  paged_file_impl file(path, 512, 2);
  // The file is truncated after construction, but size() still reports the 2000 bytes measured
  // when it was opened.
  std::filesystem::resize_file(path, 600);
  EXPECT_EQ(file.size(), 2000u);
  EXPECT_EQ(file.get(3), bytes[3]);
  EXPECT_TRUE(throws_exactly<std::runtime_error>([&] { file.get(1500); }, "Short fread on page"));
  // Page 2 (bytes 1024..1535) and page 1 (bytes 512..1023) both need bytes beyond the remaining
  // 600, so both reads fail.
  EXPECT_TRUE(throws_exactly<std::runtime_error>([&] { file.get(700); }, "Short fread on page"));
  // Only page 0 is cached and nothing was evicted: failed reads neither keep a partial page nor
  // push out a good one.
  EXPECT_EQ(file.cached_pages(), 1u);
  EXPECT_EQ(file.eviction_count(), 0u);
  EXPECT_EQ(file.get(511), bytes[511]);
}

// --- Pushed pages -----------------------------------------------------------------

TEST(pushed, bytes_are_addressed_across_pushed_pages) {
  pushed_sequential_impl pushed;
  EXPECT_EQ(pushed.size(), 0u);
  // Nothing has been pushed yet, so no position is committed.
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { pushed.get(0); },
                                                "pushed backend: position not committed yet"));
  pushed.push_next_page("ab");
  pushed.push_next_page("cd");
  EXPECT_EQ(pushed.size(), 4u);
  EXPECT_EQ(pushed.get(0), 'a');
  EXPECT_EQ(pushed.get(2), 'c');
  EXPECT_EQ(pushed.get(3), 'd');
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { pushed.get(4); },
                                                "pushed backend: position not committed yet"));
  // The four bytes come from both pushed pages "ab" and "cd".
  EXPECT_EQ(pushed.get_u32(0), little_endian("abcd", 0, 4));
  // Offset 1 needs bytes 1..4, but only 0..3 exist.
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { pushed.get_u32(1); }, "get_u32 out of range"));
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { pushed.get_u64(0); }, "get_u64 out of range"));
}

TEST(pushed, dropped_pages_stay_unreadable_and_size_stays) {
  pushed_sequential_impl pushed;
  pushed.push_next_page("ab");
  pushed.push_next_page("cd");
  // Dropping up to offset 2 frees only page "ab"; size() keeps counting every byte ever pushed,
  // and dropped_bytes() records the 2 freed.
  pushed.drop_pages(2);
  EXPECT_EQ(pushed.size(), 4u);
  EXPECT_EQ(pushed.dropped_bytes(), 2u);
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { pushed.get(1); },
                                                "pushed backend: internal inconsistency"));
  EXPECT_EQ(pushed.get(2), 'c');
  // Page "cd" covers offsets 2..3 and reaches past 3, so it is kept.
  pushed.drop_pages(3);
  EXPECT_EQ(pushed.pages().size(), 1u);
  EXPECT_EQ(pushed.get(3), 'd');
  pushed.drop_pages(4);
  EXPECT_TRUE(pushed.pages().empty());
  EXPECT_EQ(pushed.size(), 4u);
  EXPECT_TRUE(throws_exactly<std::out_of_range>([&] { pushed.get(3); },
                                                "pushed backend: internal inconsistency"));
  // After every page is dropped, new bytes continue at offset 4.
  pushed.push_next_page("e");
  EXPECT_EQ(pushed.get(4), 'e');
}

TEST(pushed, empty_pages_add_nothing_and_are_freed_at_their_start) {
  pushed_sequential_impl pushed;
  pushed.push_next_page("");
  pushed.push_next_page("xy");
  pushed.push_next_page("");
  pushed.push_next_page("");
  pushed.push_next_page("z");
  pushed.push_next_page("");
  pushed.push_next_page("w");
  // Seven pages are pushed, but only four bytes.
  EXPECT_EQ(pushed.size(), 4u);
  EXPECT_EQ(pushed.get(0), 'x');
  EXPECT_EQ(pushed.get(2), 'z');
  EXPECT_EQ(pushed.get(3), 'w');
  EXPECT_EQ(pushed.get_u32(0), little_endian("xyzw", 0, 4));
  // Dropping to 0 frees just the leading empty page, whose start is 0.
  pushed.drop_pages(0);
  EXPECT_EQ(pushed.pages().size(), 6u);
  // Dropping to 2 frees "xy" and the two empty pages starting at 2, leaving "z", an empty page and
  // "w".
  pushed.drop_pages(2);
  EXPECT_EQ(pushed.pages().size(), 3u);
  EXPECT_EQ(pushed.dropped_bytes(), 2u);
  EXPECT_EQ(pushed.get(2), 'z');
  EXPECT_EQ(pushed.get(3), 'w');
}

TEST(pushed, words_assembled_across_many_small_pages) {
  std::string bytes = pattern_bytes(64);
  pushed_sequential_impl pushed;
  // Page lengths cycle 1,2,3,4,5,1,…, so the pages are bytes 0, 1..2, 3..5, 6..9, 10..14 and so
  // on.
  for (std::size_t i = 0, step = 1; i < bytes.size(); i += step, step = step % 5 + 1) {
    pushed.push_next_page(bytes.substr(i, step));
  }
  ASSERT_EQ(pushed.size(), bytes.size());
  // Every eight-byte read spans at least two of these short pages.
  for (std::size_t o = 0; o + 8 <= bytes.size(); ++o) {
    EXPECT_EQ(pushed.get_u64(o), little_endian(bytes, o, 8)) << o;
    EXPECT_EQ(pushed.get_u32(o), little_endian(bytes, o, 4)) << o;
    EXPECT_EQ(pushed.get(o), bytes[o]) << o;
  }
}

}  // namespace
