#include <quorvane/parse/model/id_table.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using table_type = quorvane::impl::id_table<std::shared_ptr<unsigned>>;

// A slot holds the value alone, its id being its place: the dense part costs a value's
// size per id and a bit, nothing for the id.
TEST(id_table_entry, dense_slots_hold_the_value_alone) {
  table_type table;
  for (unsigned id = 1; id <= 5000; ++id) table.emplace(id, nullptr);
  ASSERT_GT(table.dense_capacity(), 0u);
  EXPECT_LE(table.dense_bytes(), table.dense_capacity() * sizeof(std::shared_ptr<unsigned>) + table.dense_capacity() / 8 +
                                     64 * (table.dense_capacity() / 1024 + 1));
}

// Entries reached through iterators refer to the stored values, in the chunks and in
// the side map alike: writes through them stick, and an entry's address is its value's.
TEST(id_table_entry, entries_refer_to_the_stored_values) {
  struct case_row {
    char const* name;
    unsigned id;
  };
  for (case_row const row : {case_row{"dense", 9}, case_row{"side_map", 4000000000u}}) {
    table_type table;
    table.emplace(1, std::make_shared<unsigned>(1));
    table.emplace(row.id, std::make_shared<unsigned>(2));
    auto it = table.find(row.id);
    ASSERT_TRUE(it != table.end()) << row.name;
    EXPECT_EQ(it->first, row.id) << row.name;
    EXPECT_EQ(&*it, &table.at(row.id)) << row.name;
    it->second = std::make_shared<unsigned>(3);
    EXPECT_EQ(*table.at(row.id), 3u) << row.name;
    std::shared_ptr<unsigned>& held = table.try_emplace(row.id).first->second;
    EXPECT_EQ(&held, &table.at(row.id)) << row.name;
    for (auto&& entry : table) {
      if (entry.first == row.id) entry.second = std::make_shared<unsigned>(4);
    }
    EXPECT_EQ(*table.at(row.id), 4u) << row.name;
    table_type const& fixed = table;
    EXPECT_EQ(&*fixed.find(row.id), &table.at(row.id)) << row.name;
    EXPECT_EQ((*fixed.begin()).first, 1u) << row.name;
  }
}

}  // namespace
