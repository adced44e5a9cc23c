/*
 * Tests how attribute values are encoded and found in a RocksDB-backed store: each test writes
 * through rocks_db_attribute_storage into a freshly created store and checks the exact bytes under
 * the attribute key, or asks has<T> about them. The fixture owns the store and a scratch directory
 * for each test and can reopen the store read-only. Instances made for reference values are kept
 * alive by the fixture, so releasing them turns existing handles into dead references. The last
 * test passes a null store and needs no fixture.
 */
#include <quorvane/parse/kvstore/rocks_db_attribute_storage.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/header_section_schema.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/kvstore/rocks_db_file_storage.h>
#include <quorvane/parse/kvstore/store_format.h>
#include <quorvane/parse/kvstore/serialization.h>

#include "kvstore_test_support.h"
#include "support/test_schema.h"
#include "support/temporary_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quorvane::rocks_db_attribute_storage;
using quorvane::rocksdb_key;
using quorvane::impl::rocks_db_file_storage;
using bits = boost::dynamic_bitset<>;
using refs = std::vector<express::base>;
using kvstore_test::decl;
using kvstore_test::error_text;
using kvstore_test::le;

// The raw bytes under a key; empty when absent.
std::string raw(rocks_db_file_storage& store, std::string const& key) {
  std::string value;
  store.read_value(key, value);
  return value;
}

// Each test gets its own scratch directory with a store opened for writing; set and has build a
// new rocks_db_attribute_storage on every call, so only what reached the store carries from one
// call to the next.
class attribute_storage_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = quorvane::test::make_temporary_directory("quorvane-kvstore").string();
    path_ = dir_ + "/store";
    open(false);
  }
  void TearDown() override {
    // The store is closed before its directory is removed, while its files are still there.
    store_.reset();
    fs::remove_all(dir_);
  }
  void open(bool read_only) {
    // The open store is closed first, so its writes are flushed and its lock is released before
    // the same path is opened again.
    store_.reset();
    store_ = std::make_unique<rocks_db_file_storage>(path_, nullptr, read_only);
    ASSERT_NE(store_->db_, nullptr);
  }

  template <typename T>
  void set(quorvane::declaration const* d, unsigned long number, unsigned long index,
           T const& value) {
    rocks_db_attribute_storage().set(store_.get(), d, number, index, value);
  }
  template <typename T>
  bool has(quorvane::declaration const* d, unsigned long number, unsigned long index) {
    return rocks_db_attribute_storage().has<T>(store_.get(), d, number, index);
  }

  // The instance_data is kept in instances_; express::base does not keep it alive on its own.
  express::base make(char const* type, std::uint32_t id) {
    instances_.push_back(std::make_shared<quorvane::instance_data>(nullptr, decl(type), id));
    return express::base(instances_.back());
  }

  std::string dir_;
  std::string path_;
  std::unique_ptr<rocks_db_file_storage> store_;
  std::vector<std::shared_ptr<quorvane::instance_data>> instances_;
};

TEST_F(attribute_storage_test, writes_under_the_attribute_key) {
  quorvane::declaration const* wall = decl("IfcWall");
  quorvane::declaration const* label = decl("IfcLabel");
  // get_schema is called before HEADER_SECTION_SCHEMA_types is read; index 1 is checked to be
  // file_name on the next line.
  Header_section_schema::get_schema();
  quorvane::declaration const* file_name = HEADER_SECTION_SCHEMA_types[1];
  ASSERT_EQ(file_name->name(), "file_name");

  set(wall, 7, 2, 42L);
  set(label, 12, 0, std::string("x"));
  set(file_name, 99, 2, std::vector<std::string>{"me"});
  set(wall, 7, 1000, true);

  // A long under entity number 7, position 2: key "i|" + hex_key(7) + "|" + hex_key(2), value tag
  // 'C' followed by the 8 little-endian bytes of 42.
  EXPECT_EQ(raw(*store_, "i|" + quorvane::hex_key(7) + "|" + quorvane::hex_key(2)),
            "C" + le(42));
  // The same call with a type declaration (IfcLabel) writes under "t|": a string is tag 'G'
  // followed by its bytes, with no length field.
  EXPECT_EQ(raw(*store_, "t|" + quorvane::hex_key(12) + "|" + quorvane::hex_key(0)), "Gx");
  // One header per store: the number plays no part.
  EXPECT_EQ(raw(*store_, "h|file_name|" + quorvane::hex_key(2)), "N" + le(2) + "me");
  EXPECT_TRUE(has<std::vector<std::string>>(file_name, 1, 2));
  // Positions are not checked against the declaration.
  EXPECT_EQ(raw(*store_, rocksdb_key::attribute(true, 7, 1000)), "D" + std::string(1, '\1'));
}

TEST_F(attribute_storage_test, a_later_write_replaces_any_kind) {
  quorvane::declaration const* wall = decl("IfcWall");
  set(wall, 3, 4, 1L);
  set(wall, 3, 4, 2.5);
  // has<T> answers from the tag of the stored value, so only the kind written last is reported.
  EXPECT_TRUE(has<double>(wall, 3, 4));
  EXPECT_FALSE(has<long>(wall, 3, 4));
  set(wall, 3, 4, quorvane::blank{});
  EXPECT_TRUE(has<quorvane::blank>(wall, 3, 4));
  set(wall, 3, 4, quorvane::derived{});
  EXPECT_FALSE(has<quorvane::blank>(wall, 3, 4));
  EXPECT_TRUE(has<quorvane::derived>(wall, 3, 4));
}

TEST_F(attribute_storage_test, an_absent_value_counts_as_null) {
  quorvane::declaration const* wall = decl("IfcWall");
  EXPECT_TRUE(has<quorvane::blank>(wall, 5, 0));
  EXPECT_FALSE(has<express::base>(wall, 5, 0));
  EXPECT_FALSE(has<quorvane::derived>(wall, 5, 0));
  // Entity and type instances of one number are different attributes.
  set(decl("IfcLabel"), 5, 0, make("IfcWall", 8));
  EXPECT_TRUE(has<quorvane::blank>(wall, 5, 0));
  EXPECT_TRUE(has<express::base>(decl("IfcLabel"), 5, 0));
}

// Each kind answers has<> for its own tag only, and stores exactly what the encoder makes.
TEST_F(attribute_storage_test, every_kind_is_recognised_by_its_tag_only) {
  quorvane::declaration const* wall = decl("IfcWall");
  express::base const point = make("IfcCartesianPoint", 4);
  auto const values = std::make_tuple(
      quorvane::blank{}, quorvane::derived{}, -3L, false, boost::logic::tribool(true), 0.25,
      std::string("text"), bits(3, 5ul),
      quorvane::enumeration_reference(decl("IfcSIPrefix")->as_enumeration_type(), 5), point,
      quorvane::empty_aggregate{}, std::vector<long>{1}, std::vector<double>{2.0},
      std::vector<std::string>{"a"}, std::vector<bits>{bits(1, 1ul)}, refs{point},
      quorvane::empty_aggregate_of_aggregate{}, std::vector<std::vector<long>>{{1}},
      std::vector<std::vector<double>>{{}}, std::vector<refs>{{point}});
  // The comma fold runs left to right, so the value at tuple index k is written at position k.
  unsigned long position = 0;
  std::apply(
      [&](auto const&... written) {
        ((set(wall, 11, position, written), ++position), ...);
      },
      values);
  // position is reset so that check, which advances it after each value, reads back the same
  // positions in the same order.
  position = 0;
  std::apply(
      [&](auto const&... written) {
        auto check = [&](auto const& value) {
          using W = std::decay_t<decltype(value)>;
          std::string expected;
          impl::serialize(expected, value);
          EXPECT_EQ(raw(*store_, rocksdb_key::attribute(true, 11, position)), expected)
              << "position " << position;
          auto probe_one = [&](auto const& probe) {
            using P = std::decay_t<decltype(probe)>;
            // Every kind in the tuple is tried at every position; only the kind that was written
            // there may answer true.
            EXPECT_EQ(has<P>(wall, 11, position), (std::is_same<P, W>::value))
                << "written at " << position;
          };
          std::apply([&](auto const&... probe) { (probe_one(probe), ...); }, values);
          ++position;
        };
        (check(written), ...);
      },
      values);
}

TEST_F(attribute_storage_test, values_survive_closing_the_store) {
  quorvane::declaration const* wall = decl("IfcWall");
  set(wall, 9, 0, std::vector<long>{1, 2});
  // Reopening read-only closes the writable store first, so the value is read from what was
  // flushed at close.
  open(true);
  // The vector {1, 2} is tag 'L' followed by two 8-byte fields: 1 + 8 + 8 = 17 bytes.
  EXPECT_EQ(raw(*store_, rocksdb_key::attribute(true, 9, 0)), "L" + le(1) + le(2));
  EXPECT_TRUE(has<std::vector<long>>(wall, 9, 0));
}

TEST_F(attribute_storage_test, a_failed_write_throws_the_status) {
  quorvane::declaration const* wall = decl("IfcWall");
  set(wall, 9, 0, 1L);
  open(true);
  // The store is read-only now, so the write is refused and the 1 written before stays.
  std::string const message = error_text([&] { set(wall, 9, 0, 2L); });
  EXPECT_THAT(message, ::testing::StartsWith("Unable to write to the model store at "));
  // The rest is RocksDB's own status text.
  EXPECT_THAT(message, ::testing::HasSubstr("Not supported"));
  EXPECT_TRUE(has<long>(wall, 9, 0));
}

TEST_F(attribute_storage_test, a_dead_reference_writes_nothing) {
  quorvane::declaration const* wall = decl("IfcWall");
  express::base dead = make("IfcCartesianPoint", 4);
  // Clearing instances_ drops the last owner, so dead now holds an expired reference.
  instances_.clear();
  set(wall, 9, 0, 1L);
  EXPECT_EQ(error_text([&] { set(wall, 9, 0, refs{dead}); }),
            "Trying to access deleted instance reference");
  // The refused list is never written, so the long set just before it is still there.
  EXPECT_TRUE(has<long>(wall, 9, 0));
}

TEST(attribute_storage_without_store, writes_throw_and_reads_see_null) {
  quorvane::declaration const* wall = decl("IfcWall");
  rocks_db_attribute_storage storage;
  // With no store, a write throws while has sees every attribute as absent, which counts as null.
  EXPECT_EQ(error_text([&] { storage.set(nullptr, wall, 1, 0, 5L); }),
            "No model store to write attribute values to");
  EXPECT_TRUE(storage.has<quorvane::blank>(nullptr, wall, 1, 0));
  EXPECT_FALSE(storage.has<long>(nullptr, wall, 1, 0));
}

}  // namespace
