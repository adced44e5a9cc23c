/*
 * Exercises the views that rocks_db_file_storage lays over its database: raw keys are written
 * through the database handle and read back through the views. Each test gets a fresh store in a
 * temporary directory. id_set_ walks the entity-instance keys as distinct numbers and erases every
 * key of a number, key_from_string and key_to_string convert '|'-joined tuples, and guid_index_
 * and inverse_map_ act as maps over stored values.
 */
#include "parse/kvstore/kvstore_test_support.h"
#include "support/temporary_directory.h"

#include <quorvane/parse/kvstore/rocks_db_file_storage.h>
#include <quorvane/parse/kvstore/store_format.h>
#include <quorvane/parse/kvstore/rocksdb_views.h>

#include <gtest/gtest.h>

#include <rocksdb/db.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using quorvane::hex_key;
using quorvane::impl::rocks_db_file_storage;

class store_views : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_unique<rocks_db_file_storage>(path.string(), nullptr, false);
    ASSERT_NE(store->db_, nullptr);
  }
  void TearDown() override { store.reset(); }

  // Writes straight to the database, around the views, and records a fatal failure if the write
  // does not succeed. The attribute turns off the sanitizer's dynamic-type check for this function
  // alone.
  __attribute__((no_sanitize("vptr"))) void put(std::string const& key, std::string const& value) {
    ASSERT_TRUE(store->db_->Put(store->write_options_, key, value).ok());
  }
  // Keys of an entity instance: two attributes and the declaration record.
  void instance_keys(unsigned long id) {
    for (char const* tail : {"0000000000000000", "0000000000000001", "_"}) put("i|" + hex_key(id) + "|" + tail, "x");
  }
  // Tests presence through the storage's own read; the value read is thrown away.
  bool has(std::string const& key) {
    std::string value;
    return store->read_value(key, value);
  }

  // Declared before path because path is built from scratch.path(), and members are initialised in
  // declaration order.
  quorvane::test::temporary_directory scratch{"quorvane-views"};
  std::filesystem::path path = scratch.path() / "store";
  std::unique_ptr<rocks_db_file_storage> store;
};

TEST_F(store_views, set_view_visits_each_number_once_in_order) {
  for (unsigned long id : {1000UL, 5UL, 17UL}) instance_keys(id);
  put("t|" + hex_key(3), "ignored: another prefix");
  auto& ids = store->id_set_;
  std::vector<unsigned long> seen;
  // Three keys per number still give one entry each, in numeric order, and the 't|' key is never
  // visited.
  for (auto it = ids.begin(); it != ids.end(); ++it) seen.push_back(*it);
  EXPECT_EQ(seen, (std::vector<unsigned long>{5, 17, 1000}));

  EXPECT_EQ(ids.find(6), ids.end()) << "the seek lands on the keys of 17";
  ASSERT_NE(ids.find(17), ids.end());
  EXPECT_EQ(*ids.find(17), 17UL);

  // Taken before the erasures below; at the end a copy of it still reads 1000.
  auto copy_source = ids.find(1000);
  EXPECT_EQ(ids.erase(17), 1u);
  EXPECT_EQ(ids.erase(17), 0u);
  EXPECT_FALSE(has("i|" + hex_key(17) + "|_"));
  EXPECT_FALSE(has("i|" + hex_key(17) + "|0000000000000001"));
  EXPECT_TRUE(has("i|" + hex_key(5) + "|_"));
  EXPECT_TRUE(has("i|" + hex_key(1000) + "|_"));

  auto stale = ids.find(5);
  ids.erase(5);
  auto const copy = stale;
  EXPECT_EQ(copy, ids.end()) << "a copy of an iterator whose entry went is the end";
  auto const live = copy_source;
  EXPECT_EQ(*live, 1000UL);
}

// Erasing a number deletes each of its keys, those in the tables and those written
// since, one by one: a range deletion would make every later read of the store dearer.
TEST_F(store_views, erasing_a_number_deletes_its_keys_one_by_one) {
  for (unsigned long id : {4UL, 5UL, 6UL}) instance_keys(id);
  store->make_durable();
  std::string const five = "i|" + hex_key(5) + "|";
  put(five + hex_key(7), "written after the flush");
  // Same number under the 't|' prefix, which erasing entity 5 must leave in place.
  put("t|" + hex_key(5) + "|_", "a type instance numbered alike");
  EXPECT_EQ(store->id_set_.erase(5), 1u);
  // Zero range tombstones shows the keys went by single deletes, covering both the flushed keys
  // and the one written after.
  EXPECT_EQ(kvstore_test::range_deletions(*store), 0u);
  for (std::string const& tail : {hex_key(0), hex_key(1), hex_key(7), std::string("_")}) {
    EXPECT_FALSE(has(five + tail)) << tail;
  }
  EXPECT_TRUE(has("i|" + hex_key(4) + "|_"));
  EXPECT_TRUE(has("i|" + hex_key(6) + "|" + hex_key(0)));
  EXPECT_TRUE(has("t|" + hex_key(5) + "|_"));
}

TEST_F(store_views, tuple_keys_read_back_or_fail_clearly) {
  using triple = std::tuple<int, int, int>;
  // Three sixteen-digit fields; the last, all 'f', reads back into an int as -1.
  std::string const three = hex_key(3) + "|" + hex_key(5) + "|" + hex_key(static_cast<unsigned long>(-1L));
  EXPECT_EQ(quorvane::key_from_string<triple>(three), std::make_tuple(3, 5, -1));
  // Reading accepts a trailing '|', but key_to_string does not write one.
  EXPECT_EQ(quorvane::key_from_string<triple>(three + "|"), std::make_tuple(3, 5, -1));
  EXPECT_EQ(quorvane::key_to_string(std::make_tuple(3, 5, -1)), three);
  try {
    quorvane::key_from_string<triple>(hex_key(3) + "|" + hex_key(5));
    ADD_FAILURE() << "two parts accepted";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "Invalid tuple format");
  }
  EXPECT_THROW(quorvane::key_from_string<triple>("x|y|z"), std::invalid_argument);
}

TEST_F(store_views, map_adapter_inserts_only_absent_keys) {
  auto& guids = store->guid_index_;
  // insert returns an iterator and a flag, in the manner of std::map::insert.
  auto const first = guids.insert({"abc", 12});
  EXPECT_TRUE(first.second);
  ASSERT_NE(first.first, guids.end());
  EXPECT_EQ(first.first->second, 12UL);
  auto const again = guids.insert({"abc", 15});
  EXPECT_FALSE(again.second);
  EXPECT_EQ(guids.find("abc")->second, 12UL) << "an existing entry is never replaced";
  EXPECT_EQ(guids.find("ab"), guids.end()) << "only the exact key";
  EXPECT_EQ(guids.erase(guids.find("abc")), 1u);
  EXPECT_EQ(guids.find("abc"), guids.end());

  auto& inverses = store->inverse_map_;
  // The list value holds ids as four-byte little-endian words, so the first eight bytes give 7 and
  // 9 and the ninth byte is left over.
  put(quorvane::rocksdb_key::inverse(3, 4, 2), std::string("\x07\0\0\0\x09\0\0\0\x01", 9));
  auto const list = inverses.find(std::make_tuple(3, 4, 2));
  ASSERT_NE(list, inverses.end());
  EXPECT_EQ(list->second, (std::vector<unsigned>{7, 9})) << "a partial trailing id is ignored";
  EXPECT_EQ(inverses.find(std::make_tuple(3, 4, 12)), inverses.end());
}

}  // namespace
