/*
 * Tests a map view that wraps one of two map-like alternatives, or none. The first alternative is
 * a transformer over a map of owning instance pointers: it turns each pointer into a handle on
 * read and turns a handle back into a pointer on insert. The second presents a set of ids as a map
 * by resolving each id through a lookup. The fixture builds both over the same three instances, so
 * keys and iteration order can be compared across alternatives. Erasing through the view is
 * checked against the backing container, and point_at_view and reset switch the view between
 * alternatives.
 */
#include "support/test_schema.h"

#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/variant_array.h>
#include <quorvane/parse/model/variant_map.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

using instance_ptr = std::shared_ptr<quorvane::instance_data>;
using by_id = std::map<unsigned int, instance_ptr>;
using to_handle = std::function<express::base(instance_ptr const&)>;
using to_stored = std::function<instance_ptr(express::base const&)>;
using memory_view = quorvane::map_transformer<by_id, to_handle, to_stored>;
using number_view = quorvane::set_to_map_transformer<std::set<unsigned long>, std::function<express::base(unsigned long)>>;
using view = quorvane::variant_map<memory_view, number_view>;
// The instance map is never searched or inserted into; those need a map-like alternative.
using searchable_view = quorvane::variant_map<memory_view>;

// Two storages of the same three instances: a map of owning pointers, and a set of ids
// resolved through a lookup, as a store that loads instances by number does.
class variant_map_test : public ::testing::Test {
 protected:
  // The memory transformer recovers a pointer from an inserted handle through its weak reference.
  // The number transformer resolves an id with at, which throws for an id missing from instances
  // instead of yielding a null handle.
  variant_map_test()
      : memory(&instances, to_handle([](instance_ptr const& p) { return express::base(p); }),
               to_stored([](express::base const& b) { return b.weak().lock(); })),
        numbers(&ids, [this](unsigned long n) { return express::base(instances.at(static_cast<unsigned>(n))); }) {
    auto const* wall = quorvane::test::test_schema().declaration_by_name("IfcWall");
    // Ids 5, 17 and 1000 are not consecutive, so ascending iteration is visible. Each instance
    // carries its own id, so keys() can compare a value's id with its key.
    for (unsigned id : {5u, 17u, 1000u}) {
      instances[id] = std::make_shared<quorvane::instance_data>(nullptr, wall, id, quorvane::variant_array(9));
      ids.insert(id);
    }
  }

  // Walks the view with explicit iterators and checks every value's id against its key. It returns
  // keys in iteration order, which is ascending for both alternatives because std::map and
  // std::set are ordered.
  template <typename View>
  std::vector<unsigned> keys(View const& v) {
    std::vector<unsigned> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      EXPECT_EQ((*it).second.id(), (*it).first);
      out.push_back((*it).first);
    }
    return out;
  }

  by_id instances;
  std::set<unsigned long> ids;
  memory_view memory;
  number_view numbers;
};

// A default-constructed view points at no alternative: begin equals end, erase reports 0, find
// misses, and insert reports failure instead of storing.
TEST_F(variant_map_test, unset_view_behaves_as_an_empty_map) {
  view unset;
  EXPECT_TRUE(unset.begin() == unset.end());
  EXPECT_EQ(unset.erase(5u), 0u);
  searchable_view v;
  EXPECT_TRUE(v.begin() == v.end());
  EXPECT_TRUE(v.find(5) == v.end());
  EXPECT_EQ(v.erase(5u), 0u);
  EXPECT_FALSE(v.insert({5, express::base(instances[5])}).second);
}

TEST_F(variant_map_test, in_memory_alternative_reads_and_erases) {
  // Constructing from a pointer selects the in-memory alternative.
  view both(&memory);
  EXPECT_EQ(keys(both), (std::vector<unsigned>{5, 17, 1000}));
  searchable_view v(&memory);
  auto it = v.find(17);
  ASSERT_TRUE(it != v.end());
  // The pointed-to pair is taken before erase, while the iterator is still valid.
  auto const* first = it.operator->();
  EXPECT_EQ(first->second.id(), 17u);
  // Erasing through the iterator removes the entry from instances itself, so a second erase by key
  // finds nothing.
  EXPECT_EQ(v.erase(it), 1u);
  EXPECT_EQ(instances.count(17), 0u);
  EXPECT_EQ(v.erase(17u), 0u);
}

TEST_F(variant_map_test, in_memory_insert_stores_through_the_second_function) {
  searchable_view v(&memory);
  // kept holds the instance alive after the map entry is gone, so the weak reference inside the
  // handle can still be locked on insert.
  auto kept = instances[5];
  instances.erase(5);
  auto r = v.insert({5, express::base(kept)});
  EXPECT_TRUE(r.second);
  EXPECT_EQ(instances.at(5), kept);
  // Inserting under an existing key reports false, as std::map does.
  EXPECT_FALSE(v.insert({5, express::base(kept)}).second);
}

TEST_F(variant_map_test, key_value_alternative_resolves_numbers_in_order) {
  view v;
  // point_at_view switches an unset view to the set-backed alternative. Erasing 17 then removes
  // that id from ids, and reset returns the view to the unset state.
  v.point_at_view(&numbers);
  EXPECT_EQ(keys(v), (std::vector<unsigned>{5, 17, 1000}));
  EXPECT_EQ(v.erase(17u), 1u);
  EXPECT_EQ(keys(v), (std::vector<unsigned>{5, 1000}));
  v.reset();
  EXPECT_TRUE(v.begin() == v.end());
}

}  // namespace
