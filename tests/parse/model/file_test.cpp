/*
 * Unit tests for the model file class. They cover creating instances with automatic and explicit
 * ids, querying them by id, type, GlobalId and inverse reference, and how a model with no storage
 * behaves. Most tests use a fresh in-memory model built over the shared test schema, so each
 * starts with no instances and a max_id of zero. Refusals are checked through throws_exactly with
 * an exception type and a full message text. Later groups cover construction errors, header
 * defaults, version text, the timestamp shape and how guess_file_type tells a model store
 * directory from a step file.
 */
#include "support/expect_throw.h"
#include "support/test_schema.h"
#include "support/temporary_directory.h"

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/header_section_classes.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/not_implemented_error.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/parse/model/version.h>
#include <quorvane/parse/spf/spf_header.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

// parse/model/version.cpp as built without a source revision (tests/CMakeLists.txt).
extern char const* const quorvane_version_without_revision;

namespace {

using quorvane::file;
using quorvane::filetype;
using quorvane::test::decl;
using quorvane::test::throws_exactly;

// Keeps the order of the handles it is given, so comparisons that do not sort first also check the
// order the model returned.
std::vector<std::uint32_t> ids_of(std::vector<express::base> const& v) {
  std::vector<std::uint32_t> out;
  for (auto const& b : v) out.push_back(b.id());
  return out;
}

// Step-typed model with an empty path, which gives in-memory storage. log is declared before
// model, so it is constructed first and can be handed to model's constructor.
class model_test : public ::testing::Test {
 protected:
  model_test() : model(&quorvane::test::test_schema(), filetype::spf, "", log) {}
  quorvane::logger log;
  file model;
};

// ---- creation ----

TEST_F(model_test, automatic_id_starts_at_one_with_null_attributes) {
  // The first automatic id is 1 and raises max_id to it. Each of the nine attribute positions
  // checked starts null.
  auto wall = model.create(decl("IfcWall"));
  EXPECT_EQ(wall.id(), 1u);
  EXPECT_EQ(model.max_id, 1u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_TRUE(wall.get_attribute_value(i).isNull()) << i;
  EXPECT_EQ(model.instance_by_id(1), wall);
}

TEST_F(model_test, automatic_id_follows_the_highest_explicit_one) {
  // An explicit id of 100 lifts max_id, so the next automatic id is 101 rather than 1.
  model.create(decl("IfcWall"), 100);
  EXPECT_EQ(model.create(decl("IfcWall")).id(), 101u);
}

TEST_F(model_test, derived_positions_are_marked_at_creation) {
  // Position 0 of IfcSIUnit holds the derived marker instead of null, while position 1 stays null.
  auto unit = model.create(decl("IfcSIUnit"));
  EXPECT_EQ(unit.get_attribute_value(0).type(), quorvane::argument_type_derived);
  EXPECT_TRUE(unit.get_attribute_value(1).isNull());
}

TEST_F(model_test, type_declaration_instances_have_no_id_and_no_type_list) {
  // A type declaration instance such as IfcLabel gets id 0 and leaves max_id alone. It is kept by
  // identity in a separate map, so neither the per-type list nor instances_by_id sees it.
  auto label = model.create(decl("IfcLabel"));
  EXPECT_EQ(label.id(), 0u);
  EXPECT_EQ(model.max_id, 0u);
  EXPECT_TRUE(model.types_begin() == model.types_end());
  auto const& store = std::get<quorvane::impl::in_memory_file_storage>(model.storage);
  EXPECT_EQ(store.type_instances_by_identity.count(label.identity()), 1u);
  EXPECT_TRUE(store.instances_by_id.empty());
}

// One refused creation: gtest name suffix, declaration to create, explicit id and the exact
// message expected.
struct refused_case {
  char const* name;
  char const* declaration;
  int id;
  char const* message;
};

class refused_creation : public model_test, public ::testing::WithParamInterface<refused_case> {};

// Every refusal leaves the model as it was.
TEST_P(refused_creation, changes_nothing) {
  // Id 5 is taken first so the held_id case collides with it. After each refusal max_id must still
  // be 5 and IfcRoot must still list only this one wall.
  model.create(decl("IfcWall"), 5);
  EXPECT_TRUE(throws_exactly<quorvane::exception>([&] { model.create(decl(GetParam().declaration), GetParam().id); },
                                          GetParam().message));
  EXPECT_EQ(model.max_id, 5u);
  EXPECT_EQ(model.instances_by_type(decl("IfcRoot")).size(), 1u);
}

// The messages print the int id with its sign, so INT_MIN is reported as -2147483648 rather than
// as an unsigned value.
INSTANTIATE_TEST_SUITE_P(
    ids, refused_creation,
    ::testing::Values(
        refused_case{"held_id", "IfcWall", 5, "An instance with id 5 is already part of this file"},
        refused_case{"explicit_id_for_type", "IfcLabel", 7,
                     "Assigning instance id during creation is only valid for entity declarations"},
        refused_case{"zero", "IfcWall", 0, "Invalid instance id 0"},
        refused_case{"negative", "IfcWall", -5, "Invalid instance id -5"},
        refused_case{"most_negative", "IfcWall", std::numeric_limits<int>::min(), "Invalid instance id -2147483648"}),
    [](auto const& info) { return std::string(info.param.name); });

// IfcValue is neither an entity nor a type declaration. The refusal is a std::runtime_error from
// the storage rather than a quorvane::exception, and max_id stays 0.
TEST_F(model_test, select_declaration_is_refused_by_the_store) {
  EXPECT_TRUE(throws_exactly<std::runtime_error>([&] { model.create(decl("IfcValue")); },
                                         "Requires and entity or type declaration"));
  EXPECT_EQ(model.max_id, 0u);
}

// With check_explicit_ids off, the storage still refuses the duplicate with the same message. The
// existing wall must stay listed and its handle valid.
TEST_F(model_test, held_id_without_checking_is_still_refused_by_the_store) {
  model.create(decl("IfcWall"), 5);
  model.check_explicit_ids = false;
  EXPECT_TRUE(throws_exactly<quorvane::exception>([&] { model.create(decl("IfcWall"), 5); },
                                          "An instance with id 5 is already part of this file"));
  auto walls = model.instances_by_type_excl_subtypes(decl("IfcWall"));
  ASSERT_EQ(walls.size(), 1u);
  EXPECT_FALSE(walls[0].expired());
}

struct id_range_case {
  char const* name;
  filetype kept_in;
  int explicit_id;        // created first
  std::uint32_t max_id;   // then set (0: left as the creation made it)
  std::string refusal;    // of the next automatic id; empty: the id is given
};

// scratch is declared before model because model's store path is built from it. Each case gets a
// fresh directory, which a rocks_db store needs.
class id_range : public ::testing::TestWithParam<id_range_case> {
 protected:
  quorvane::test::temporary_directory scratch{"quorvane-ids"};
  quorvane::logger log;
  file model{&quorvane::test::test_schema(), GetParam().kept_in, (scratch.path() / "store").string(), log};
};

// Step files name instances up to 2^31 - 1; an automatic id past that would be written
// into a file that cannot be read again. A model store counts from the largest id it holds.
TEST_P(id_range, automatic_ids_stop_at_the_largest_step_id) {
  id_range_case const& c = GetParam();
  model.create(decl("IfcWall"), c.explicit_id);
  if (c.max_id != 0) model.max_id = c.max_id;
  // Read after any forced max_id, so both the expected id and the unchanged counter on refusal are
  // measured from what create sees.
  std::uint32_t const before = model.max_id;
  if (c.refusal.empty()) {
    EXPECT_EQ(model.create(decl("IfcWall")).id(), before + 1);
  } else {
    EXPECT_TRUE(throws_exactly<quorvane::exception>([&] { model.create(decl("IfcWall")); }, c.refusal));
    EXPECT_EQ(model.max_id, before);
  }
}

// With 2147483646 taken, the next id 2147483647 is still given; with 2147483647 taken, none is
// left. Forcing max_id to 4294967295 shows a refusal at the uint32 limit too, where adding one
// would wrap to 0. The store cases repeat the first two for rocks_db.
INSTANTIATE_TEST_SUITE_P(
    cases, id_range,
    ::testing::Values(id_range_case{"last_id_is_given", filetype::spf, 2147483646, 0, ""},
                      id_range_case{"after_the_largest_step_id", filetype::spf, 2147483647, 0,
                                    "No instance id left after #2147483647"},
                      id_range_case{"after_the_unsigned_range", filetype::spf, 1,
                                    std::numeric_limits<std::uint32_t>::max(), "No instance id left after #4294967295"},
                      id_range_case{"store_last_id_is_given", filetype::rocks_db, 2147483646, 0, ""},
                      id_range_case{"store_after_the_largest_step_id", filetype::rocks_db, 2147483647, 0,
                                    "No instance id left after #2147483647"}),
    [](auto const& info) { return std::string(info.param.name); });

// Created in the order 3, 1, 2, yet the per-type list comes back sorted by id.
TEST_F(model_test, type_list_stays_in_id_order) {
  model.create(decl("IfcWall"), 3);
  model.create(decl("IfcWall"), 1);
  model.create(decl("IfcWall"), 2);
  EXPECT_EQ(ids_of(model.instances_by_type_excl_subtypes(decl("IfcWall"))), (std::vector<std::uint32_t>{1, 2, 3}));
}

// ---- queries ----

TEST_F(model_test, by_type_lists_subtypes_depth_first_in_subtype_order) {
  // The ids are chosen so id order differs from the expected result, which shows the list follows
  // subtype traversal: walls 2 and 4, then relationship 3, then property set 1.
  model.create(decl("IfcPropertySet"), 1);
  model.create(decl("IfcWall"), 4);
  model.create(decl("IfcWall"), 2);
  model.create(decl("IfcRelDefinesByProperties"), 3);
  // IfcRoot's subtypes: IfcObjectDefinition (walls), IfcRelationship, IfcPropertyDefinition.
  EXPECT_EQ(ids_of(model.instances_by_type(decl("IfcRoot"))), (std::vector<std::uint32_t>{2, 4, 3, 1}));
  // A lowercase type name still matches. IfcBuildingElement has only subtype instances, so the
  // exclusive query is empty, and the type declaration IfcLabel lists nothing.
  EXPECT_EQ(ids_of(model.instances_by_type("ifcbuildingelement")), (std::vector<std::uint32_t>{2, 4}));
  EXPECT_TRUE(model.instances_by_type_excl_subtypes("IfcBuildingElement").empty());
  EXPECT_TRUE(model.instances_by_type(decl("IfcLabel")).empty());
}

TEST_F(model_test, missing_ids_are_reported_with_their_sign) {
  // Lookup failures report the id as given, so zero and negative ids keep their sign in the
  // message.
  EXPECT_TRUE(throws_exactly<quorvane::exception>([&] { model.instance_by_id(0); }, "Instance #0 not found"));
  EXPECT_TRUE(throws_exactly<quorvane::exception>([&] { model.instance_by_id(-5); }, "Instance #-5 not found"));
}

// Two walls and one polyline give two declarations, each yielded once however many instances it
// has. The test checks membership only, not order.
TEST_F(model_test, types_range_visits_each_declaration_with_instances_once) {
  model.create(decl("IfcWall"));
  model.create(decl("IfcWall"));
  model.create(decl("IfcPolyline"));
  std::vector<quorvane::declaration const*> seen;
  for (auto it = model.types_begin(); it != model.types_end(); ++it) seen.push_back(*it);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(std::find(seen.begin(), seen.end(), decl("IfcWall")), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), decl("IfcPolyline")), seen.end());
}

// guid is 22 characters long. Its 21-character prefix and 23-character extension are neither found
// nor accepted by guid_map.insert.
TEST_F(model_test, global_id_lookup_needs_exactly_22_characters) {
  auto wall = model.create(decl("IfcWall"));
  std::string const guid = "0123456789abcdefABCDEF";
  wall.set_attribute_value(0, guid);
  EXPECT_EQ(model.instance_by_guid(guid), wall);
  for (std::string text : {guid.substr(0, 21), guid + "x"}) {
    EXPECT_TRUE(throws_exactly<quorvane::exception>([&] { model.instance_by_guid(text); },
                                            "Instance with GlobalId '" + text + "' not found"));
    EXPECT_FALSE(model.guid_map.insert({text, wall}).second);
  }
  // A second wall under an already mapped GlobalId is refused, and the first mapping stays.
  EXPECT_FALSE(model.guid_map.insert({guid, model.create(decl("IfcWall"))}).second);
  EXPECT_EQ(model.instance_by_guid(guid), wall);
  auto it = model.guid_map.find(guid);
  EXPECT_EQ(it->first, guid);
  // Erasing through the found iterator removes the single entry, after which the GlobalId is no
  // longer found.
  EXPECT_EQ(model.guid_map.erase(it), 1u);
  EXPECT_TRUE(model.guid_map.find(guid) == model.guid_map.end());
}

// The IfcLabel has no id and must not appear among the entries.
TEST_F(model_test, instance_map_visits_every_entity_instance) {
  model.create(decl("IfcWall"), 7);
  model.create(decl("IfcLabel"));
  model.create(decl("IfcWall"), 3);
  std::vector<std::uint32_t> ids;
  for (auto it = model.instance_map.begin(); it != model.instance_map.end(); ++it) {
    // Each entry's key equals the id of its instance. The ids are sorted before comparison because
    // the visiting order is not fixed by this test.
    EXPECT_EQ((*it).second.id(), (*it).first);
    ids.push_back((*it).first);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 7}));
  EXPECT_EQ(model.instance_map.erase(99u), 0u);
  auto handle = model.instance_by_id(7);
  // Erasing through instance_map deletes the instance itself, so the handle taken before expires.
  EXPECT_EQ(model.instance_map.erase(7u), 1u);
  EXPECT_TRUE(handle.expired());
}

// ---- inverse references ----

class inverse_test : public model_test {
 protected:
  // Builds a small reference graph. Operator #2 refers to direction #1 through attributes 0 and 1
  // and to point #3 through attribute 2. Polyline #4 lists #3 twice in attribute 0. Every inverse
  // test reads counts from this graph.
  inverse_test() {
    direction = model.create(decl("IfcDirection"));                       // #1
    op = model.create(decl("IfcCartesianTransformationOperator2D"));      // #2
    op.set_attribute_value(0, direction);
    op.set_attribute_value(1, direction);
    point = model.create(decl("IfcCartesianPoint"));                      // #3
    op.set_attribute_value(2, point);
    line = model.create(decl("IfcPolyline"));                             // #4
    line.set_attribute_value(0, std::vector<express::base>{point, point});
  }
  express::base direction, op, point, line;
};

TEST_F(inverse_test, two_attributes_give_two_records_and_one_referrer) {
  // Two references from one instance give two records, both naming #2, with indices 0 and 1.
  // get_total_inverses counts distinct referrers, so it answers 1.
  EXPECT_EQ(ids_of(model.instances_by_reference(1)), (std::vector<std::uint32_t>{2, 2}));
  EXPECT_EQ(model.get_inverse_indices_by_id(1), (std::vector<int>{0, 1}));
  EXPECT_EQ(model.get_total_inverses(1), 1u);
}

TEST_F(inverse_test, indices_pair_with_referrers_in_order) {
  // Referrers and indices come back as parallel vectors. They are paired and then sorted, so the
  // test fixes pairing, not order. #3 has three records from two referrers.
  auto referrers = ids_of(model.instances_by_reference(3));
  auto indices = model.get_inverse_indices_by_id(3);
  ASSERT_EQ(referrers.size(), indices.size());
  std::vector<std::pair<std::uint32_t, int>> pairs;
  for (std::size_t i = 0; i < referrers.size(); ++i) pairs.emplace_back(referrers[i], indices[i]);
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, (std::vector<std::pair<std::uint32_t, int>>{{2, 2}, {4, 0}, {4, 0}}));
  EXPECT_EQ(model.get_total_inverses(3), 2u);
}

TEST_F(inverse_test, by_declaration_includes_subtypes_and_filters_the_attribute) {
  // The supertype of the 2D operator matches #2. Index -1 accepts any attribute (2 records for #1)
  // and index 1 narrows to the second reference.
  auto const* super = decl("IfcCartesianTransformationOperator");
  EXPECT_EQ(model.get_inverse(1, super, -1).size(), 2u);
  EXPECT_EQ(model.get_inverse(1, super, 1).size(), 1u);
  EXPECT_TRUE(model.get_inverse(1, decl("IfcPolyline"), -1).empty());
  EXPECT_EQ(model.get_inverse(3, decl("IfcPolyline"), 0).size(), 2u);
  // nullptr with -1 returns all three records of #3. nullptr with a real index, or a non-entity
  // declaration, throws.
  EXPECT_EQ(model.get_inverse(3, nullptr, -1).size(), 3u);
  EXPECT_TRUE(throws_exactly<quorvane::exception>([&] { model.get_inverse(3, nullptr, 0); },
                                          "An entity declaration is required for an inverse query"));
  EXPECT_TRUE(throws_exactly<quorvane::exception>([&] { model.get_inverse(3, decl("IfcLabel"), -1); },
                                          "An entity declaration is required for an inverse query"));
}

TEST_F(inverse_test, visitor_that_stops_is_called_once) {
  int calls = 0;
  // The visitor returns false on its first call, so the walk stops and reports false. #4 has no
  // referrers, so the visitor is never called and the result is true.
  EXPECT_FALSE(model.all_referencing_instances(3, [&](unsigned) { return ++calls, false; }));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(model.all_referencing_instances(4, [&](unsigned) { return ++calls, false; }));
  EXPECT_EQ(calls, 1);
}

TEST_F(inverse_test, changing_a_reference_moves_its_record) {
  // Pointing attribute 1 of #2 at #5 moves that record: #1 keeps only index 0 and #5 gains index
  // 1.
  auto other = model.create(decl("IfcDirection"));  // #5
  op.set_attribute_value(1, other);
  EXPECT_EQ(model.get_inverse_indices_by_id(1), (std::vector<int>{0}));
  EXPECT_EQ(model.get_inverse_indices_by_id(5), (std::vector<int>{1}));
}

TEST_F(inverse_test, deletion_removes_records_on_both_sides) {
  // Deleting the polyline drops both of its records on #3, leaving #2. Deleting #1 clears the
  // records kept for it, so its total falls to 0.
  model.process_deletion_inverse(line);
  EXPECT_EQ(ids_of(model.instances_by_reference(3)), (std::vector<std::uint32_t>{2}));
  model.process_deletion_inverse(direction);
  EXPECT_TRUE(model.instances_by_reference(1).empty());
  EXPECT_EQ(model.get_total_inverses(1), 0u);
}

// ---- a model without storage ----

class no_storage_test : public ::testing::Test {
 protected:
  // Built with uninitialized_tag: no schema, no header, and storage holding std::monostate.
  no_storage_test() : model(quorvane::uninitialized_tag{}, log) {}
  quorvane::logger log;
  file model;
};

TEST_F(no_storage_test, starts_uninitialized_without_header) {
  EXPECT_EQ(model.status, static_cast<int>(quorvane::load_status::uninitialized));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(model.storage));
  EXPECT_EQ(model.header, nullptr);
  EXPECT_TRUE(throws_exactly<quorvane::exception>([&] { model.schema(); }, "No schema loaded"));
  EXPECT_TRUE(throws_exactly<quorvane::exception>([&] { model.set_default_header_values(); }, "No schema loaded"));
}

TEST_F(no_storage_test, storage_operations_are_refused) {
  // Calls that must reach stored instances throw std::runtime_error with this message.
  std::string const message = "Storage not initialized";
  EXPECT_TRUE(throws_exactly<std::runtime_error>([&] { model.instance_by_id(1); }, message));
  EXPECT_TRUE(throws_exactly<std::runtime_error>([&] { model.instances_by_type(decl("IfcWall")); }, message));
  EXPECT_TRUE(throws_exactly<std::runtime_error>([&] { model.instances_by_reference(1); }, message));
  EXPECT_TRUE(throws_exactly<std::runtime_error>([&] { model.all_referencing_instances(1, [](unsigned) { return true; }); },
                                         message));
  EXPECT_TRUE(throws_exactly<std::runtime_error>([&] { model.get_inverse_indices_by_id(1); }, message));
  EXPECT_TRUE(throws_exactly<std::runtime_error>([&] { model.get_inverse(1, nullptr, -1); }, message));
  EXPECT_TRUE(throws_exactly<std::runtime_error>(
      [&] { model.register_inverse(1, decl("IfcWall")->as_entity(), 2, 0); }, message));
}

TEST_F(no_storage_test, other_operations_answer_empty) {
  // These answer empty instead of throwing. A type declaration to instances_by_type or an entity
  // with index 0 to get_inverse gives no result, unlike the calls above. instance_by_guid still
  // raises its not-found error.
  EXPECT_TRUE(model.instances_by_type(decl("IfcLabel")).empty());
  EXPECT_EQ(model.get_total_inverses(1), 0u);
  EXPECT_TRUE(model.get_inverse(1, decl("IfcWall"), 0).empty());
  EXPECT_TRUE(model.types_begin() == model.types_end());
  EXPECT_TRUE(model.instance_map.begin() == model.instance_map.end());
  EXPECT_TRUE(model.guid_map.find("0123456789abcdefABCDEF") == model.guid_map.end());
  EXPECT_FALSE(model.guid_map.insert({"0123456789abcdefABCDEF", express::base()}).second);
  EXPECT_EQ(model.instance_map.erase(1u), 0u);
  EXPECT_TRUE(throws_exactly<quorvane::exception>([&] { model.instance_by_guid("x"); }, "Instance with GlobalId 'x' not found"));
}

TEST_F(no_storage_test, creation_gives_empty_handles_and_raises_the_id_counter) {
  // Creation yields expired handles yet still advances max_id, so the explicit id 9 leaves it at
  // 9.
  EXPECT_TRUE(model.create(decl("IfcWall")).expired());
  EXPECT_TRUE(model.create(decl("IfcWall"), 9).expired());
  EXPECT_EQ(model.max_id, 9u);
}

// ---- construction, header defaults, lifetime ----

TEST(model_construction, unsupported_types_are_refused) {
  quorvane::logger log;
  // unrecognized and the raw values 1 and 2 are all refused at construction with the same message.
  for (auto type : {filetype::unrecognized, static_cast<filetype>(1), static_cast<filetype>(2)}) {
    EXPECT_TRUE(throws_exactly<std::runtime_error>(
        [&] { file model(&quorvane::test::test_schema(), type, "", log); }, "Unsupported file format"));
  }
  // A store under a directory that does not exist fails to open. The message carries the path and
  // the underlying error text.
  EXPECT_TRUE(throws_exactly<quorvane::exception>(
      [&] { file model(&quorvane::test::test_schema(), filetype::rocks_db, "/nonexistent/quorvane/store", log); },
      "Unable to open model store at /nonexistent/quorvane/store: IO error: While making a folder for the new store "
      "beside it: No such file or directory"));
}

TEST(model_construction, guess_on_a_missing_path_makes_an_in_memory_model) {
  quorvane::logger log;
  // guess on a missing path ends up in-memory with status 0, and IfcRoot is resolved from the
  // schema.
  file model(&quorvane::test::test_schema(), filetype::guess, "/nonexistent/model.ifc", log);
  EXPECT_TRUE(std::holds_alternative<quorvane::impl::in_memory_file_storage>(model.storage));
  EXPECT_EQ(model.ifcroot_declaration, decl("IfcRoot"));
  EXPECT_EQ(model.status, 0);
}

TEST(model_construction, schema_without_ifcroot_is_refused) {
  quorvane::logger log;
  auto const& header_schema = Header_section_schema::get_schema();
  // The header section schema has no IfcRoot, which construction requires.
  EXPECT_THROW(file(&header_schema, filetype::spf, "", log), quorvane::exception);
}

TEST_F(model_test, destroying_the_model_expires_its_handles) {
  // wall outlives other. Once other is destroyed, any access through the handle raises the
  // deleted-instance error.
  express::base wall;
  {
    file other(&quorvane::test::test_schema(), filetype::spf, "", log);
    wall = other.create(decl("IfcWall"));
    EXPECT_FALSE(wall.expired());
  }
  EXPECT_TRUE(throws_exactly<std::runtime_error>([&] { wall.id(); }, "Trying to access deleted instance reference"));
}

TEST_F(model_test, default_header_names_the_schema_and_the_producer) {
  std::ostringstream os;
  model.header->write(os);
  std::string const producer = "Quorvane " + std::string(QUORVANE_VERSION);
  // The time stamp differs on each run, so it is read back and spliced into the expected text.
  std::string const stamp = model.header->file_name().time_stamp();
  EXPECT_EQ(os.str(), "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');\n"
                      "FILE_NAME('','" + stamp + "',(''),(''),'" + producer + "','" + producer + "','');\n"
                      "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n");
}

// The library's version text begins with the project's version; version.cpp built where
// git names no source revision (compiled into this program under another name) says so
// after the project's version.
TEST(model_version, names_the_project_version) {
  std::string const version = QUORVANE_VERSION;
  // rfind at position 0 checks that the version starts with the project version followed by '+'.
  EXPECT_EQ(version.rfind(QUORVANE_TEST_PROJECT_VERSION "+", 0), 0u) << version;
  EXPECT_STREQ(quorvane_version_without_revision, QUORVANE_TEST_PROJECT_VERSION "+unknown");
}

TEST_F(model_test, resetting_the_header_replaces_caller_values) {
  // set_default_header_values overwrites caller values: the name goes back to empty and the time
  // stamp is replaced.
  model.header->file_name().setname("mine");
  model.header->file_name().settime_stamp("then");
  model.set_default_header_values();
  EXPECT_EQ(model.header->file_name().name(), "");
  EXPECT_NE(model.header->file_name().time_stamp(), "then");
}

TEST(model_timestamp, has_the_fixed_shape) {
  std::string t = file::create_timestamp();
  // 19 characters with separators at fixed offsets, shaped as YYYY-MM-DDTHH:MM:SS.
  ASSERT_EQ(t.size(), 19u);
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[7], '-');
  EXPECT_EQ(t[10], 'T');
  EXPECT_EQ(t[13], ':');
  EXPECT_EQ(t[16], ':');
}

// ---- recognising model stores ----

class guess_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a new directory, removed with all its contents in TearDown.
    root = quorvane::test::make_temporary_directory("quorvane_guess");
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  void write(std::filesystem::path const& p, std::string const& text) { std::ofstream(p) << text; }
  std::filesystem::path root;
};

TEST_F(guess_test, decides_by_the_first_line_of_current) {
  // A missing path guesses spf, as does a regular file. A directory without a CURRENT file is
  // unrecognized.
  EXPECT_EQ(quorvane::guess_file_type((root / "missing").string()), filetype::spf);
  write(root / "plain.ifc", "ISO-10303-21;");
  EXPECT_EQ(quorvane::guess_file_type((root / "plain.ifc").string()), filetype::spf);
  EXPECT_EQ(quorvane::guess_file_type(root.string()), filetype::unrecognized);

  // Only a CURRENT whose first line starts with "MANIFEST-" marks a store. A missing dash, a
  // leading blank or an empty file do not.
  struct {
    char const* name;
    char const* current;
    filetype expected;
  } const cases[] = {
      {"store", "MANIFEST-000005\nrest", filetype::rocks_db},
      {"no_dash", "MANIFEST\n", filetype::unrecognized},
      {"leading_blank", " MANIFEST-1\n", filetype::unrecognized},
      {"empty", "", filetype::unrecognized},
  };
  for (auto const& c : cases) {
    auto dir = root / c.name;
    std::filesystem::create_directories(dir);
    write(dir / "CURRENT", c.current);
    EXPECT_EQ(quorvane::guess_file_type(dir.string()), c.expected) << c.name;
  }
  // CURRENT as a directory rather than a file is unrecognized. A symlink to the store directory is
  // followed and recognized.
  std::filesystem::create_directories(root / "current_dir" / "CURRENT");
  EXPECT_EQ(quorvane::guess_file_type((root / "current_dir").string()), filetype::unrecognized);
  std::filesystem::create_directory_symlink(root / "store", root / "link");
  EXPECT_EQ(quorvane::guess_file_type((root / "link").string()), filetype::rocks_db);
}

}  // namespace
