/*
 * Checks how an attribute_value read through express::base converts and reports on a loose
 * instance's slots, and how entities find attributes and inverses by name. The attribute_slots
 * fixture fills six slots with an int, a bool, a logical, an empty aggregate, an enumeration
 * reference and a destroyed slot. Each test reads a slot through view, which asks the handle again
 * for every index. Failures are compared by their exact text, as caught by error_text, so any
 * change to the wording of a conversion error shows up here.
 */
#include <quorvane/parse/core/attribute_value.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/express.h>

#include "instance_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace quorvane;
using quorvane::test::error_text;
using attribute_value_test = quorvane::test::instance_fixture;

// One slot of each kind the conversions meet, in a loose instance of six slots.
struct attribute_slots : attribute_value_test {
  // Slot 5 is destroyed so the tests also meet a slot of no kind, whose conversions report an
  // empty actual type; indexes from 6 on lie outside the storage.
  void SetUp() override {
    data = loose(6);
    handle = express::base(data);
    auto& a = *data->attributes();
    a.set(0, 7L);
    a.set(1, true);
    a.set(2, boost::logic::tribool(false));
    a.set(3, quorvane::empty_aggregate());
    auto const* wall_types = decl("IfcWallTypeEnum")->as_enumeration_type();
    // The reference keeps item index 2 of the schema's IfcWallTypeEnum, which accepted_conversions
    // expects to read back as the keyword PARTITIONING.
    a.set(4, enumeration_reference(wall_types, 2));
    a.destroy_slot(5);
  }
  // Returns a fresh value on each call; the value reads its slot when asked, as
  // list_sizes_and_later_writes_are_seen shows by writing after taking it.
  attribute_value view(std::size_t i) const { return handle.get_attribute_value(i); }

  std::shared_ptr<instance_data> data;
  express::base handle;
};

// Each row tries a conversion on a slot of another kind. None is widened or narrowed: int is not
// read as real, logical not as bool, an enumeration not as int, and a nested list type is spelled
// out in full in the message. Past the end, the storage's range error comes instead, with its size
// of 6.
TEST_F(attribute_slots, conversions_accept_only_their_kinds) {
  struct row {
    char const* name;
    std::function<void(attribute_value const&)> convert;
    std::size_t index;
    char const* message;
  } const rows[] = {
      {"int_as_real", [](attribute_value const& v) { double x = v; (void)x; }, 0,
       "Requested type <real> does not match actual type <int> at index 0"},
      {"logical_as_bool", [](attribute_value const& v) { bool x = v; (void)x; }, 2,
       "Requested type <bool> does not match actual type <logical> at index 2"},
      {"empty_aggregate_as_list", [](attribute_value const& v) { std::vector<long> x = v; (void)x; }, 3,
       "Requested type <aggregate of int> does not match actual type <aggregate> at index 3"},
      {"enumeration_as_int", [](attribute_value const& v) { long x = v; (void)x; }, 4,
       "Requested type <int> does not match actual type <enumeration> at index 4"},
      {"empty_slot", [](attribute_value const& v) { std::string x = v; (void)x; }, 5,
       "Requested type <string> does not match actual type <> at index 5"},
      {"past_the_end", [](attribute_value const& v) { long x = v; (void)x; }, 7,
       "Index 7 is out of range for storage of size 6"},
      {"nested_list", [](attribute_value const& v) { std::vector<std::vector<express::base>> x = v; (void)x; }, 0,
       "Requested type <aggregate of aggregate of instance> does not match actual type <int> at index 0"},
  };
  // All rows run in one loop, so the name streamed after each check tells which row failed.
  for (auto const& r : rows) {
    EXPECT_EQ(error_text<quorvane::exception>([&] { r.convert(view(r.index)); }), r.message) << r.name;
  }
}

// A tribool accepts both a bool slot and a logical slot; an enumeration slot converts both to its
// keyword string and to the reference, with its item index kept.
TEST_F(attribute_slots, accepted_conversions) {
  long const i = view(0);
  EXPECT_EQ(i, 7);
  boost::logic::tribool const from_bool = view(1);
  EXPECT_TRUE(bool(from_bool == true));
  boost::logic::tribool const logical = view(2);
  EXPECT_TRUE(bool(logical == false));
  std::string const item = view(4);
  EXPECT_EQ(item, "PARTITIONING");
  enumeration_reference const ref = view(4);
  EXPECT_EQ(ref.index(), 2u);
}

// Size is std::size_t(-1) for a slot that is not an aggregate and 0 for an empty aggregate.
// Neither a destroyed slot nor an index past the end counts as null. The queries throw instead: a
// runtime_error with Invalid variant index for the destroyed slot, and the storage's out_of_range
// for index 7.
TEST_F(attribute_slots, queries_without_conversion) {
  EXPECT_FALSE(view(3).isNull());
  EXPECT_EQ(view(3).size(), 0u);
  EXPECT_EQ(view(0).size(), std::size_t(-1));
  EXPECT_EQ(view(5).type(), 23);
  EXPECT_FALSE(view(5).isNull());
  EXPECT_EQ(error_text<std::runtime_error>([&] { view(5).size(); }), "Invalid variant index");
  EXPECT_FALSE(view(7).isNull());
  EXPECT_EQ(error_text<std::out_of_range>([&] { view(7).type(); }),
            "Index 7 is out of range for storage of size 6");
  EXPECT_EQ(error_text<std::out_of_range>([&] { view(7).size(); }),
            "Index 7 is out of range for storage of size 6");
}

// v is taken before the writes and still sees each one: after the list of three inner lists it
// reports that type and size 3, and after the one-reference list it reports size 1.
TEST_F(attribute_slots, list_sizes_and_later_writes_are_seen) {
  attribute_value const v = view(3);
  data->attributes()->set(3, std::vector<std::vector<double>>{{1.0}, {2.0, 3.0}, {}});
  EXPECT_EQ(v.type(), argument_type_aggregate_of_aggregate_of_double);
  EXPECT_EQ(v.size(), 3u);
  data->attributes()->set(3, std::vector<quorvane::reference_value>{quorvane::instance_reference{}});
  EXPECT_EQ(v.size(), 1u);
}

// Index 40 lies past the items of IfcWallTypeEnum, so the string conversion throws the schema
// lookup's message naming that index.
TEST_F(attribute_slots, enumeration_index_past_the_items) {
  auto const* wall_types = decl("IfcWallTypeEnum")->as_enumeration_type();
  data->attributes()->set(4, enumeration_reference(wall_types, 40));
  EXPECT_EQ(error_text<quorvane::exception>([&] { std::string s = view(4); }),
            "Unable to find keyword in schema for index 40");
}

// Names match with their case, so name fails where Name works. The two-argument get_value returns
// its default for the unset Description, while a name the entity does not have throws a not-found
// error naming the entity.
TEST_F(attribute_value_test, access_by_name) {
  express::entity wall = make("IfcWall");
  wall.set_attribute_value("Name", std::string("north wall"));
  EXPECT_EQ(wall.get_value<std::string>("Name"), "north wall");
  EXPECT_EQ(wall.get_value<std::string>("Description", "none"), "none");
  EXPECT_EQ(error_text<quorvane::exception>([&] { wall.get("name"); }), "name not found on IfcWall");
  EXPECT_EQ(error_text<quorvane::exception>([&] { wall.get_value<long>("Height"); }),
            "Height not found on IfcWall");

  express::entity const unit = make("IfcSIUnit");
  // The derived marker is not null: the default is not taken and the conversion fails.
  EXPECT_EQ(error_text<quorvane::exception>([&] { unit.get_value<std::string>("Dimensions", "x"); }),
            "Requested type <string> does not match actual type <derived> at index 0");
}

// IsDefinedBy is reached on IfcWall although it is declared on a supertype. Only rel, whose
// RelatedObjects holds the wall, is found; other points at rel, not at the wall. An inverse name
// the entity lacks throws the same not-found message as an attribute.
TEST_F(attribute_value_test, inverse_by_name_declared_on_a_supertype) {
  express::entity wall = make("IfcWall");
  express::entity rel = make("IfcRelDefinesByProperties");
  express::entity other = make("IfcRelDefinesByProperties");
  rel.set_attribute_value("RelatedObjects", std::vector<express::base>{wall});
  other.set_attribute_value("RelatedObjects", std::vector<express::base>{rel});
  std::vector<express::entity> const found = wall.get_inverse("IsDefinedBy");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], rel);
  EXPECT_EQ(error_text<quorvane::exception>([&] { wall.get_inverse("PartOfPset"); }),
            "PartOfPset not found on IfcWall");
}

}  // namespace
