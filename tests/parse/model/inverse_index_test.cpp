/*
 * Tests the inverse index's record order, its two sorts and its incremental upkeep. Records hold
 * referenced id, referencing id, declaration and attribute, and sort by referenced id, then
 * declaration, then attribute, then referencing id. sort_records is checked against a stable sort
 * for sizes on either side of 4096 and for several id ranges. The fixture index then checks that
 * adds after a sort go to an overflow that is searched and later merged, and that removals mark
 * records dead until the index compacts.
 */
#include <quorvane/parse/model/inverse_index.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using quorvane::impl::inverse_index;
using quorvane::impl::inverse_record;

std::vector<inverse_record> random_records(std::size_t n, std::uint32_t max_id, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::uint32_t> ids(0, max_id);
  std::vector<inverse_record> v;
  for (std::size_t i = 0; i < n; ++i) {
    v.push_back({ids(rng), static_cast<std::uint32_t>(rng() % 50),
                 static_cast<std::uint16_t>(rng() % 4), static_cast<std::int16_t>(static_cast<int>(rng() % 5) - 1)});
  }
  return v;
}

// Gathers every record the index yields for `id`; the visitor returns true to keep the walk going.
std::vector<inverse_record> matches(inverse_index& index, unsigned id) {
  std::vector<inverse_record> out;
  index.for_each_match(id, [&](inverse_record const& r) {
    out.push_back(r);
    return true;
  });
  return out;
}

TEST(inverse_index_order, compares_referenced_then_declaration_then_attribute_then_referencing) {
  EXPECT_TRUE(inverse_index::record_less({1, 9, 9, 9}, {2, 0, 0, 0}));
  EXPECT_TRUE(inverse_index::record_less({1, 9, 0, 9}, {1, 0, 1, 0}));
  // The attribute compares signed: -1 sorts before 0 even though the referencing id is larger.
  EXPECT_TRUE(inverse_index::record_less({1, 9, 0, -1}, {1, 0, 0, 0}));
  EXPECT_TRUE(inverse_index::record_less({1, 0, 0, 0}, {1, 1, 0, 0}));
  EXPECT_FALSE(inverse_index::record_less({1, 1, 1, 1}, {1, 1, 1, 1}));
  // Referenced ids compare unsigned, so 0x7fffffff sorts before 0x80000000.
  EXPECT_TRUE(inverse_index::record_less({0x7fffffffu, 0, 0, 0}, {0x80000000u, 0, 0, 0}));
}

struct sort_case {
  char const* name;
  std::size_t count;
  std::uint32_t max_id;
};

class inverse_sort : public ::testing::TestWithParam<sort_case> {};

// Both the comparison sort (below the threshold) and the radix passes give record order.
TEST_P(inverse_sort, yields_record_order) {
  auto v = random_records(GetParam().count, GetParam().max_id, 7);
  auto expected = v;
  // record_less compares all four fields, so records it calls equal are identical, and any correct
  // sort must give exactly this vector.
  std::stable_sort(expected.begin(), expected.end(), inverse_index::record_less);
  inverse_index::sort_records(v);
  EXPECT_EQ(v, expected);
}

// Counts straddle the 4096 threshold and id ranges run from all zero to the full 32 bits, which
// the case names tie to how many radix passes run.
INSTANTIATE_TEST_SUITE_P(sizes, inverse_sort,
                         ::testing::Values(sort_case{"below_threshold", 4095, 100000},
                                           sort_case{"at_threshold", 4096, 100000},
                                           sort_case{"all_ids_zero", 5000, 0},
                                           sort_case{"three_digit_passes", 20000, 0xffffffffu},
                                           sort_case{"one_digit_pass", 6000, 2000},
                                           sort_case{"long_runs_of_one_id", 100000, 300},
                                           sort_case{"two_digit_passes_dense", 200000, 1u << 21},
                                           sort_case{"narrower_second_pass", 300000, (1u << 19) + 7},
                                           sort_case{"short_runs_of_one_id", 60000, 20000}),
                         [](auto const& info) { return std::string(info.param.name); });

// Records as a read adds them: referencing ids ascending, most references a short way
// back, some to a few instances shared by many (a hub larger than a counting pass takes).
TEST(inverse_index, records_in_read_order_sort_to_record_order) {
  std::mt19937 rng(5);
  std::vector<inverse_record> v;
  // Ids climb from 2, so id - 1 is at least 1 and min(id - 1, 40) is never 0; at id 2 the back
  // reference can only be #1.
  for (std::uint32_t id = 2; v.size() < 400000; ++id) {
    auto const declaration = static_cast<std::uint16_t>(rng() % 7);
    // About a quarter of instances refer to #1 with attribute 1, and one in fifty to one of
    // #2..#4, building hubs that many records share.
    if (rng() % 4 == 0) v.push_back({1, id, declaration, 1});
    if (rng() % 50 == 0) v.push_back({2 + static_cast<std::uint32_t>(rng() % 3), id, declaration, 0});
    // Up to five references per instance, each at most 40 ids back, with attribute 2 + k.
    for (std::int16_t k = 0, n = static_cast<std::int16_t>(rng() % 6); k < n; ++k) {
      v.push_back({id - 1 - static_cast<std::uint32_t>(rng() % std::min<std::uint32_t>(id - 1, 40)), id,
                   declaration, static_cast<std::int16_t>(2 + k)});
    }
  }
  auto expected = v;
  std::stable_sort(expected.begin(), expected.end(), inverse_index::record_less);
  inverse_index::sort_records(v);
  EXPECT_EQ(v, expected);
}

TEST(inverse_index, same_content_sorts_the_same_below_and_at_threshold) {
  auto base = random_records(4095, 3000, 11);
  auto larger = base;
  // Duplicating the first record makes 4096 records, which reaches the radix path and puts two
  // identical records in the input.
  larger.push_back(base.front());
  auto smaller = base;
  smaller.push_back(base.front());
  inverse_index::sort_records(larger);  // 4096: radix
  // The same records through std::sort give the comparison-sort result that the radix result must
  // match.
  std::sort(smaller.begin(), smaller.end(), inverse_index::record_less);
  EXPECT_EQ(larger, smaller);
}

TEST(inverse_index, first_add_after_sorting_an_empty_index_compacts_at_once) {
  inverse_index index;
  // Sorting an empty index and then adding must place the record in `records` directly, with
  // nothing pending in the overflow.
  index.ensure_sorted();
  index.add(5, 1, 0, 2);
  EXPECT_EQ(index.records.size(), 1u);
  EXPECT_TRUE(index.overflow.empty());
  EXPECT_EQ(index.pending_count, 0u);
}

class filled_index : public ::testing::Test {
 protected:
  filled_index() {
    // Ten records refer to #5 (referencing ids 100..109) and one refers to #6; after ensure_sorted
    // all eleven are live in `records`.
    for (unsigned i = 0; i < 10; ++i) index.add(5, 100 + i, 1, 0);
    index.add(6, 200, 1, 1);
    index.ensure_sorted();
  }
  inverse_index index;
};

TEST_F(filled_index, record_added_after_a_query_is_found_through_the_overflow) {
  // An add after a sort goes to the overflow and counts as pending; a query still finds it, after
  // the sorted records.
  index.add(5, 300, 2, 3);
  EXPECT_EQ(index.pending_count, 1u);
  auto found = matches(index, 5);
  ASSERT_EQ(found.size(), 11u);
  EXPECT_EQ(found.back(), (inverse_record{5, 300, 2, 3}));
}

TEST_F(filled_index, overflow_past_the_live_count_is_merged_in_order) {
  // Eleven adds equal the eleven live records and stay pending; the twelfth passes that limit and
  // merges everything, giving 11 + 11 + 1 = 23 sorted records.
  for (unsigned i = 0; i < 11; ++i) index.add(4, 400 + i, 0, 0);
  EXPECT_EQ(index.pending_count, 11u);  // limit is min(11 live, 2^20)
  index.add(7, 1, 0, 0);
  EXPECT_EQ(index.pending_count, 0u);
  EXPECT_TRUE(index.overflow.empty());
  EXPECT_EQ(index.records.size(), 23u);
  EXPECT_TRUE(std::is_sorted(index.records.begin(), index.records.end(), inverse_index::record_less));
}

TEST_F(filled_index, removing_from_overflow_leaves_no_dead_record) {
  index.add(5, 300, 2, 3);
  // A record still in the overflow is erased outright rather than marked dead.
  EXPECT_TRUE(index.remove_one({5, 300, 2, 3}));
  EXPECT_EQ(index.dead_count, 0u);
  EXPECT_EQ(index.pending_count, 0u);
  EXPECT_TRUE(index.overflow.empty());
}

TEST_F(filled_index, removing_from_the_main_vector_marks_one_record_dead) {
  // A record in the sorted vector is marked dead and stops matching. A second removal of it fails,
  // and so does removing a record never added (attribute 7).
  EXPECT_TRUE(index.remove_one({5, 103, 1, 0}));
  EXPECT_EQ(index.dead_count, 1u);
  EXPECT_EQ(matches(index, 5).size(), 9u);
  EXPECT_FALSE(index.remove_one({5, 103, 1, 0}));
  EXPECT_FALSE(index.remove_one({5, 104, 1, 7}));
  EXPECT_EQ(index.dead_count, 1u);
}

TEST_F(filled_index, mostly_dead_index_is_compacted) {
  // Ten of the eleven records die and the index compacts: no dead records remain and only #6's
  // record is left.
  index.remove_referenced(5);
  EXPECT_EQ(index.dead_count, 0u);
  EXPECT_EQ(index.records.size(), 1u);
  EXPECT_TRUE(matches(index, 5).empty());
  EXPECT_EQ(matches(index, 6).size(), 1u);
}

TEST_F(filled_index, visitor_stop_ends_the_walk) {
  int calls = 0;
  // Returning false stops the walk after the first record and makes for_each_match return false.
  EXPECT_FALSE(index.for_each_match(5, [&](inverse_record const&) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
  // With no record for #99 the visitor never runs and the walk reports true.
  EXPECT_TRUE(index.for_each_match(99, [&](inverse_record const&) { return false; }));
}

}  // namespace
