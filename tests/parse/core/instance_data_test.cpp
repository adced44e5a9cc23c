/*
 * Tests instance_data, the storage behind express::base and express::entity handles: the shared
 * identity counter, handles that outlive their instance, comparison, derived-attribute markers,
 * the model storage an instance reaches, and index checks on attribute positions. instance_fixture
 * supplies the in-memory model and declaration lookups. store_bound adds a second model whose
 * storage is a RocksDB store in a temporary directory, so writes go through the store instead of
 * an in-memory value array.
 */
#include <quorvane/parse/core/instance_data.h>

#include <quorvane/parse/core/express.h>

#include "instance_fixture.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdlib.h>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace quorvane;
using quorvane::test::error_text;
using instance_data_test = quorvane::test::instance_fixture;

TEST(instance_identity, counter_is_shared_by_threads) {
  // first is the identity the next instance will take, so made gets it and every later one is
  // larger.
  std::uint32_t const first = instance_data::counter_.load();
  auto const made = std::make_shared<instance_data>(nullptr, nullptr, 0u);
  EXPECT_EQ(made->identity(), first);
  std::vector<std::vector<std::uint32_t>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& ids : drawn) {
    threads.emplace_back([&ids] {
      for (int n = 0; n < 500; ++n) {
        ids.push_back(std::make_shared<instance_data>(nullptr, nullptr, 0u)->identity());
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  std::set<std::uint32_t> all;
  for (auto const& ids : drawn) {
    // Each thread sees its own identities rising, and all 2000 drawn are distinct, so no two
    // threads got the same value.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), 2000u);
  EXPECT_GT(*all.begin(), first);
}

TEST_F(instance_data_test, dead_handle) {
  auto data = loose(2, decl("IfcCartesianPoint"));
  express::base const handle(data);
  express::base const empty;
  express::entity const named(data);
  // Handles do not keep the instance alive: after the reset they behave like the default handle.
  data.reset();
  for (express::base const* h : {&handle, &empty}) {
    EXPECT_EQ(error_text<std::runtime_error>([h] { h->id(); }),
              "Trying to access deleted instance reference");
    EXPECT_EQ(error_text<std::runtime_error>([h] { h->get_attribute_value(0); }),
              "Trying to access deleted instance reference");
    EXPECT_THROW(h->declaration(), std::runtime_error);
    EXPECT_TRUE(h->as<express::entity>().expired());
    EXPECT_TRUE(h->expired());
  }
  for (express::entity const& e : {named, express::entity()}) {
    EXPECT_EQ(error_text<std::runtime_error>([&e] { e.get("Coordinates"); }),
              "Trying to access deleted instance reference");
  }
}

TEST_F(instance_data_test, handles_compare_by_instance) {
  auto data = loose(1);
  auto other = loose(1);
  express::base const a(data);
  express::base const b(data);
  express::base const c(other);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // a and b are equal, so four handles make a set of three.
  std::set<express::base> set{a, b, c, express::base()};
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(*set.begin(), express::base()) << "the empty handle orders first";
  data.reset();
  EXPECT_EQ(a, b) << "still equal once the instance is gone";
}

TEST_F(instance_data_test, as_entity_only_for_entities) {
  express::base const wall = model.create(decl("IfcWall"));
  express::base const label = model.create(decl("IfcLabel"));
  EXPECT_EQ(wall.as<express::entity>(), wall);
  EXPECT_TRUE(label.as<express::entity>().expired());
  // A non-entity declaration such as IfcLabel gets id 0 in the model; an entity gets a nonzero id.
  EXPECT_EQ(label.id(), 0u);
  EXPECT_NE(wall.id(), 0u);
  EXPECT_EQ(wall.file(), &model);
}

TEST_F(instance_data_test, derived_positions_marked_at_creation) {
  express::entity const unit = make("IfcSIUnit");
  // IfcSIUnit's first slot is marked derived when made; IfcWall's nine slots are all null.
  EXPECT_EQ(unit.get_attribute_value(0).type(), argument_type_derived);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(unit.get_attribute_value(i).type(), argument_type_null) << i;
  }
  express::entity const wall = make("IfcWall");
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_TRUE(wall.get_attribute_value(i).isNull()) << i;
  }
}

TEST_F(instance_data_test, derived_position_outside_the_array) {
  auto unit = loose(0, decl("IfcSIUnit"));
  // With storage of size 0, writing the derived marker at position 0 throws. IfcLabel has no
  // derived position to write, so zero slots cause no error.
  EXPECT_EQ(error_text<std::out_of_range>([&] { unit->populate_derived_(); }),
            "Index 0 is out of range for storage of size 0");
  auto label = loose(0, decl("IfcLabel"));
  EXPECT_NO_THROW(label->populate_derived_());
}

TEST_F(instance_data_test, instance_without_values_or_storage) {
  auto bare = std::make_shared<instance_data>(nullptr, decl("IfcCartesianPoint"), 0u);
  EXPECT_FALSE(bare->attributes().has_value());
  // An instance with no owner and no values has an empty attributes(). Reading a value throws, and
  // even the blank check reports false.
  EXPECT_EQ(error_text<std::runtime_error>([&] { bare->get_attribute_value(0).isNull(); }),
            "The instance holds no attribute values");
  EXPECT_FALSE(bare->has_attribute_value<quorvane::blank>(0));
}

TEST_F(instance_data_test, derived_markers_need_somewhere_to_go) {
  // Neither an instance outside any model nor one of an in-memory model that holds no
  // values is written anywhere: the model store is written only for its own instances.
  for (file* owner : {static_cast<file*>(nullptr), &model}) {
    auto unit = std::make_shared<instance_data>(owner, decl("IfcSIUnit"), 77u);
    EXPECT_NO_THROW(unit->populate_derived_());
    EXPECT_FALSE(unit->attributes().has_value());
  }
}

TEST_F(instance_data_test, storage_of_the_model) {
  express::base const wall = model.create(decl("IfcWall"));
  instance_data const* data = wall.data();
  // get_storage_of_type yields the model's storage only when the model holds that alternative. It
  // yields null for an instance with no model.
  EXPECT_EQ(data->get_storage_of_type<quorvane::impl::in_memory_file_storage>(),
            &std::get<quorvane::impl::in_memory_file_storage>(model.storage));
  EXPECT_EQ(data->get_storage_of_type<quorvane::impl::rocks_db_file_storage>(), nullptr);
  EXPECT_EQ(loose(1)->get_storage_of_type<quorvane::impl::in_memory_file_storage>(), nullptr);
}

TEST_F(instance_data_test, positions_beyond_eight_bits_do_not_wrap) {
  express::entity wall = make("IfcWall");
  // Slot 0 holds a value, so an index that wrapped to 0 would return it instead of throwing.
  wall.set_attribute_value(0, std::string("0000000000000000000000"));
  for (std::size_t index : {std::size_t(256), std::size_t(256 + 0), std::size_t(512), std::size_t(-1)}) {
    EXPECT_EQ(error_text<std::out_of_range>([&] { wall.get_attribute_value(index); }),
              "Index " + std::to_string(index) + " is out of range for storage of size 9");
  }
  // 255 is still a position of its own: past this instance's slots, not attribute 0.
  EXPECT_FALSE(wall.get_attribute_value(255).isNull());
  // Position 255 is not checked when the value is fetched, only when its type is read.
  EXPECT_THROW(wall.get_attribute_value(255).type(), std::out_of_range);
}

}  // namespace

namespace {

// A model whose storage is a fresh model store in a directory of its own.
class store_bound : public quorvane::test::instance_fixture {
 protected:
  store_bound() {
    directory = quorvane::test::make_temporary_directory("quorvane-instances").string();
    stored.storage.emplace<quorvane::impl::rocks_db_file_storage>(directory, &stored, false);
  }
  // The store is dropped before its directory is removed, so its files are closed first.
  ~store_bound() override {
    stored.storage.emplace<std::monostate>();
    std::filesystem::remove_all(directory);
  }
  // Instances made here belong to stored, so their writes go to its store under the given id.
  std::shared_ptr<instance_data> in_store(char const* type, std::uint32_t id) {
    return std::make_shared<instance_data>(&stored, decl(type), id);
  }

  std::string directory;
  file stored{uninitialized_tag(), log};
};

TEST_F(store_bound, writes_go_to_the_store) {
  auto unit = in_store("IfcSIUnit", 5);
  EXPECT_TRUE(unit->has_attribute_value<quorvane::blank>(0)) << "never written";
  unit->populate_derived_();
  // populate_derived_ writes the marker to the store and leaves the in-memory array absent. Slot 0
  // then reads as non-blank, while slot 1 stays blank.
  EXPECT_FALSE(unit->attributes().has_value());
  EXPECT_FALSE(unit->has_attribute_value<quorvane::blank>(0)) << "the derived marker is stored";
  EXPECT_TRUE(unit->has_attribute_value<quorvane::blank>(1));

  auto segment = in_store("IfcCompositeCurveSegment", 6);
  auto const polyline = in_store("IfcPolyline", 7);
  express::base const curve(polyline);
  segment->store_attribute_(2, curve);
  EXPECT_TRUE(segment->has_attribute_value<express::base>(2));
  // Unsetting through a handle turns the stored reference back into a blank.
  express::base(segment).unset_attribute_value(2);
  EXPECT_FALSE(segment->has_attribute_value<express::base>(2));
  EXPECT_TRUE(segment->has_attribute_value<quorvane::blank>(2));

  auto loop = in_store("IfcPolyLoop", 8);
  std::vector<express::base> corners{curve};
  loop->set_attribute_value(0, corners);
  EXPECT_FALSE(loop->has_attribute_value<quorvane::blank>(0));
  EXPECT_FALSE(loop->has_attribute_value<express::base>(0)) << "a list is no single reference";
}

TEST_F(store_bound, positions_outside_the_entity_are_not_written) {
  auto segment = in_store("IfcCompositeCurveSegment", 6);
  // IfcCompositeCurveSegment has three slots, so 3 and 7 are both past the end. Nothing is
  // written, and slot 3 still reads as blank.
  EXPECT_EQ(error_text<std::out_of_range>([&] { segment->store_attribute_(3, 1L); }),
            "Index 3 is out of range for storage of size 3");
  EXPECT_EQ(error_text<std::out_of_range>([&] { express::base(segment).unset_attribute_value(7); }),
            "Index 7 is out of range for storage of size 3");
  EXPECT_TRUE(segment->has_attribute_value<quorvane::blank>(3));
}

}  // namespace
