/*
 * Checks the id-keyed table against std::map, which serves as the reference. A parameterized test
 * feeds spreads of ids: dense runs in three orders (with repeats in one), ids around multiples of
 * 1024, sparse steps, values near the unsigned maximum, an offset start, and huge ids before dense
 * ones. It compares insertion results, ascending iteration, lookups of neighbours and the dense
 * slot count. Separate tests cover erasing during iteration, entries keeping their address as the
 * table grows, subscript/at/insert behaviour, when an erased value is destroyed, and a seeded
 * random mix of inserts and erasures. Each value is a shared_ptr holding a number derived from its
 * id, so a value in the wrong slot shows up as a wrong number.
 */
#include <quorvane/parse/model/id_table.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace {

using table_type = quorvane::impl::id_table<std::shared_ptr<unsigned>>;

// For example, range_of(3, 300, 977) yields 3, 980, 1957, and so on up to 3 + 299 × 977 = 292126.
std::vector<unsigned> range_of(unsigned first, unsigned n, unsigned step = 1) {
  std::vector<unsigned> ids(n);
  for (unsigned i = 0; i < n; ++i) ids[i] = first + i * step;
  return ids;
}

std::vector<unsigned> shuffled(std::vector<unsigned> ids, unsigned seed) {
  // The fixed seed makes mt19937's numbers the same on every run. std::shuffle's use of them is
  // left to the standard library, though, so the order can differ between libraries.
  std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
  return ids;
}

struct layout_case {
  char const* name;
  std::vector<unsigned> ids;
};

std::vector<layout_case> layout_cases() {
  // Inserting 5000 down to 1 means every new id lands below all the ids already present.
  std::vector<unsigned> descending = range_of(1, 5000);
  std::reverse(descending.begin(), descending.end());
  std::vector<unsigned> with_duplicates = shuffled(range_of(1, 20000), 3);
  // The four repeats come after all 20000 distinct ids, so 20004 inserts must leave 20000 entries.
  // Each repeat must report that nothing was placed.
  with_duplicates.insert(with_duplicates.end(), {7, 19999, 1, 20000});
  return {
      {"dense_ascending", range_of(1, 5000)},
      {"dense_descending", descending},
      {"dense_shuffled_with_duplicates", with_duplicates},
      {"zero_and_chunk_edges", {0, 1, 1023, 1024, 1025, 2047, 2048}},
      {"sparse_steps", range_of(3, 300, 977)},
      {"huge_beside_small", {1, 4000000000u, 2, 4294967295u, 4294967294u, 3}},
      {"offset_start", range_of(1000000, 3000)},
      {"huge_first_then_dense", [] {
         // The table sees only huge ids before any small dense one arrives.
         std::vector<unsigned> ids{4000000000u, 123456789u};
         auto dense = range_of(1, 3000);
         ids.insert(ids.end(), dense.begin(), dense.end());
         return ids;
       }()},
  };
}

class id_table_layout : public ::testing::TestWithParam<layout_case> {};

// Whatever the spread of ids, the table answers as an ordered map does, iterates in
// ascending id, and keeps its slot count within a small multiple of its entries.
TEST_P(id_table_layout, behaves_as_an_ordered_map) {
  table_type table;
  std::map<unsigned, unsigned> expected;
  for (unsigned id : GetParam().ids) {
    // The value is id + 1, so a value stored under the wrong id would not match expected.at.
    auto placed = table.try_emplace(id, std::make_shared<unsigned>(id + 1));
    // The map's emplace gives the reference answer for whether this id is new.
    bool const fresh = expected.emplace(id, id + 1).second;
    ASSERT_EQ(placed.second, fresh) << id;
    ASSERT_EQ(placed.first->first, id);
    ASSERT_EQ(*placed.first->second, expected.at(id)) << "a duplicate must not replace the held value";
  }
  ASSERT_EQ(table.size(), expected.size());
  EXPECT_FALSE(table.empty());

  using entry_list = std::vector<std::pair<unsigned, unsigned>>;
  entry_list seen;
  for (auto const& entry : table) seen.emplace_back(entry.first, *entry.second);
  EXPECT_EQ(seen, entry_list(expected.begin(), expected.end()));

  for (auto const& entry : expected) {
    auto it = table.find(entry.first);
    ASSERT_TRUE(it != table.end()) << entry.first;
    EXPECT_EQ(*it->second, entry.second);
    EXPECT_EQ(table.count(entry.first), 1u);
    // Ids just beside each present id must be missing unless the map has them. For id 0, the
    // unsigned id - 1 wraps to 4294967295.
    for (unsigned absent : {entry.first - 1, entry.first + 1}) {
      if (expected.count(absent) == 0) {
        EXPECT_TRUE(table.find(absent) == table.end()) << absent;
        EXPECT_EQ(table.count(absent), 0u) << absent;
      }
    }
  }
  // For example, 5000 dense entries allow max(16384, 20000 + 2048) = 22048 slots, and 300 sparse
  // entries allow 16384.
  EXPECT_LE(table.dense_capacity(), std::max<std::size_t>(16 * 1024, 4 * table.size() + 2 * 1024));
}

INSTANTIATE_TEST_SUITE_P(spreads, id_table_layout, ::testing::ValuesIn(layout_cases()),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(id_table, erasing_while_iterating_keeps_the_rest_in_order) {
  table_type table;
  std::vector<unsigned> ids = range_of(1, 3000);
  ids.push_back(4000000000u);
  for (unsigned id : ids) table.emplace(id, std::make_shared<unsigned>(id));

  std::vector<unsigned> kept;
  bool drop = true;
  // Entries alternate between erased and kept, starting with erasing id 1. erase(it) must return
  // the entry after the erased one, or the walk would skip or repeat entries.
  for (auto it = table.begin(); it != table.end();) {
    if (drop) {
      it = table.erase(it);
    } else {
      kept.push_back(it->first);
      ++it;
    }
    drop = !drop;
  }
  std::vector<unsigned> expected;
  // Odd positions in ids hold 2, 4, …, 3000. 4000000000 sits at position 3000, which is even, so
  // it is erased and 1500 ids are kept.
  for (std::size_t i = 1; i < ids.size(); i += 2) expected.push_back(ids[i]);
  EXPECT_EQ(kept, expected);
  ASSERT_EQ(table.size(), expected.size());
  std::vector<unsigned> left;
  for (auto const& entry : table) left.push_back(entry.first);
  EXPECT_EQ(left, expected);

  for (unsigned id : expected) EXPECT_EQ(table.erase(id), 1u);
  // Id 2 was already erased one line up, so a second erase must report 0.
  EXPECT_EQ(table.erase(2u), 0u);
  EXPECT_TRUE(table.empty());
  EXPECT_TRUE(table.begin() == table.end());
  // Once the table is empty, it must hold no dense slots at all.
  EXPECT_EQ(table.dense_capacity(), 0u) << "emptied chunks are given back";
}

TEST(id_table, entries_stay_in_place_while_the_table_grows) {
  table_type table;
  // The subscript's reference must stay valid while about 200000 more ids, a huge id and an
  // erasure go in.
  auto& first = table[1];
  first = std::make_shared<unsigned>(11);
  auto const* address = &*table.find(1);
  for (unsigned id = 2; id < 200000; ++id) table.emplace(id, nullptr);
  table.emplace(4000000000u, nullptr);
  EXPECT_EQ(&*table.find(1), address);
  EXPECT_EQ(*first, 11u);
  EXPECT_EQ(table.erase(100000u), 1u);
  EXPECT_EQ(&*table.find(1), address);
}

TEST(id_table, replaces_values_in_place_and_through_the_subscript) {
  table_type table;
  // The subscript on a missing id adds an entry holding a null pointer.
  EXPECT_TRUE(table[5] == nullptr);
  EXPECT_EQ(table.size(), 1u) << "the subscript adds a null entry, as a map's does";
  table[5] = std::make_shared<unsigned>(50);
  table.find(5)->second = std::make_shared<unsigned>(51);
  EXPECT_EQ(*table.at(5), 51u);
  EXPECT_THROW(table.at(6), std::out_of_range);
  // Inserting an id that is already present reports false and keeps 51, not 52.
  auto again = table.insert({5, std::make_shared<unsigned>(52)});
  EXPECT_FALSE(again.second);
  EXPECT_EQ(*again.first->second, 51u);
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.count(5), 0u);
}

// A value's destructor may look the table up (an instance dropping its model's entries):
// by then the erased entry is gone and the table is whole.
TEST(id_table, erased_value_dies_after_the_table_is_consistent) {
  struct case_row {
    char const* name;
    unsigned id;
  };
  for (case_row const row : {case_row{"dense", 7}, case_row{"side_map", 4000000000u}}) {
    table_type table;
    table.emplace(1, std::make_shared<unsigned>(1));
    std::size_t size_seen = 0;
    bool found_seen = true;
    // The table holds the only owner of this value, so erase runs the deleter. The deleter records
    // what it sees at that moment: size 1 (only id 1 is left), with row.id already gone.
    table.emplace(row.id, std::shared_ptr<unsigned>(new unsigned(row.id), [&](unsigned* p) {
                    size_seen = table.size();
                    found_seen = table.count(row.id) != 0;
                    delete p;
                  }));
    EXPECT_EQ(table.erase(row.id), 1u) << row.name;
    EXPECT_EQ(size_seen, 1u) << row.name;
    EXPECT_FALSE(found_seen) << row.name;
  }
}

// Random inserts and erasures over dense, sparse and huge ids answer as an ordered map
// does after every step that could break the layout (chunks given back, side-map ids
// interleaved with dense ones).
TEST(id_table, random_changes_match_an_ordered_map) {
  std::mt19937 rng(17);
  table_type table;
  std::map<unsigned, unsigned> expected;
  // Four ranges: below 3000, from 20000 to 219999, the top five unsigned values, and below 70000.
  // These overlap, so repeats and erasures of present ids are common.
  auto random_id = [&rng]() -> unsigned {
    switch (rng() % 4) {
      case 0:
        return rng() % 3000;
      case 1:
        return 20000 + rng() % 200000;
      case 2:
        return 4294967295u - rng() % 5;
      default:
        return rng() % 70000;
    }
  };
  for (int step = 0; step < 20000; ++step) {
    unsigned const id = random_id();
    // Two steps in three insert, and one erases.
    switch (rng() % 3) {
      case 0:
      case 1: {
        bool const placed = table.try_emplace(id, std::make_shared<unsigned>(id)).second;
        ASSERT_EQ(placed, expected.emplace(id, id).second) << step;
        break;
      }
      default: {
        auto it = table.find(id);
        if (it == table.end()) {
          // An id the table does not have must erase nothing and be missing from the map too.
          ASSERT_EQ(table.erase(id), 0u) << step;
          ASSERT_EQ(expected.count(id), 0u) << step;
          break;
        }
        auto next = table.erase(it);
        // The map's next id after the erased one is what erase(it) must return.
        auto expected_next = expected.upper_bound(id);
        expected.erase(id);
        if (expected_next == expected.end()) {
          ASSERT_TRUE(next == table.end()) << step;
        } else {
          ASSERT_TRUE(next != table.end()) << step;
          ASSERT_EQ(next->first, expected_next->first) << step;
        }
        break;
      }
    }
    ASSERT_EQ(table.size(), expected.size()) << step;
  }
  std::vector<unsigned> seen;
  for (auto const& entry : table) {
    seen.push_back(entry.first);
    // Every value was created equal to its id, so this catches values moved between entries.
    ASSERT_EQ(*entry.second, entry.first);
  }
  std::vector<unsigned> keys;
  for (auto const& entry : expected) keys.push_back(entry.first);
  EXPECT_EQ(seen, keys);
}

}  // namespace
