// The reading benchmarks' IFC4 fixture: the schema plugin generated from the published
// EXPRESS file, and the synthetic model generator. Both are only built with the
// benchmarks, so this test keeps them from rotting unseen: the plugin must give the
// schema a real IFC4 plugin gives the reader, and every reading road must read a small
// generated model whole, without a message, with the counts the generator wrote.
#include "ifc4_model.h"

#include "support/reading_roads.h"
#include "support/temporary_directory.h"

#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/schema_registry.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/plugin/search_paths.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

// Runs the tests against the benchmarks' IFC4 plugin rather than the tests' small schema that uses
// the same name.
class ifc4_fixture : public ::testing::Test {
 protected:
  // Only the benchmarks' plugin folder: the tests' plugin serves the small test schema
  // under the same name.
  void SetUp() override { plugin::set_search_paths({QUORVANE_BENCH_PLUGIN_DIR}); }
  // Clears the plugin search paths after each test, so later tests in the binary do not inherit
  // the benchmark plugin folder.
  void TearDown() override { plugin::clear_search_paths(); }

  // Looks up "IFC4" through the search paths set in SetUp, so it is only valid while a test is
  // running.
  static schema_definition const& schema() { return *schema_by_name("IFC4"); }
};

TEST_F(ifc4_fixture, the_plugin_gives_every_declaration_of_the_published_schema) {
  schema_definition const& s = schema();
  // The four kind counts add up: 776 + 207 + 60 + 130 = 1173. Entities, enumerations, selects and
  // type declarations therefore cover every declaration.
  EXPECT_EQ(s.declarations().size(), 1173u);
  EXPECT_EQ(s.entities().size(), 776u);
  EXPECT_EQ(s.enumeration_types().size(), 207u);
  EXPECT_EQ(s.select_types().size(), 60u);
  EXPECT_EQ(s.type_declarations().size(), 130u);
  // Lookups by name rely on the index order being the byte order of the upper names.
  for (std::size_t i = 1; i < s.declarations().size(); ++i) {
    // Uses a strict less-than, so two declarations with the same upper name also fail. ASSERT
    // stops at the first pair out of order.
    ASSERT_LT(s.declarations()[i - 1]->upper_name(), s.declarations()[i]->upper_name());
  }
}

// One expected entity. supertype is null for a root entity. derived lists the attribute positions
// whose derived flag is set.
struct entity_case {
  char const* name;
  char const* supertype;
  std::size_t attribute_count;
  std::vector<std::size_t> derived;
  bool is_abstract;
};

TEST_F(ifc4_fixture, entities_have_their_attributes_supertypes_and_derived_positions) {
  // IfcSIUnit expects {0}: only its first attribute position is flagged as derived.
  entity_case const cases[] = {
      {"IfcRoot", nullptr, 4, {}, true},
      {"IfcWall", "IfcBuildingElement", 9, {}, false},
      {"IfcDoor", "IfcBuildingElement", 13, {}, false},
      {"IfcSIUnit", "IfcNamedUnit", 4, {0}, false},
      {"IfcGeometricRepresentationSubContext", "IfcGeometricRepresentationContext", 10, {2, 3, 4, 5}, false},
      {"IfcPropertySingleValue", "IfcSimpleProperty", 4, {}, false},
      {"IfcCartesianPoint", "IfcPoint", 1, {}, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    entity const* e = schema().declaration_by_name(c.name)->as_entity();
    ASSERT_NE(e, nullptr);
    // Maps a missing supertype to an empty string on both sides, so IfcRoot compares "" with "".
    EXPECT_EQ(e->supertype() ? e->supertype()->name() : std::string(), c.supertype ? c.supertype : "");
    EXPECT_EQ(e->attribute_count(), c.attribute_count);
    EXPECT_EQ(e->is_abstract(), c.is_abstract);
    std::vector<std::size_t> derived;
    // Turns the flag vector into a list of positions. For example, flags true,false,false give
    // {0}.
    for (std::size_t i = 0; i < e->derived_flags().size(); ++i) {
      if (e->derived_flags()[i]) derived.push_back(i);
    }
    EXPECT_EQ(derived, c.derived);
  }
}

TEST_F(ifc4_fixture, types_selects_enumerations_and_inverses_are_linked) {
  schema_definition const& s = schema();
  auto const* positive = s.declaration_by_name("IfcPositiveLengthMeasure")->as_type_declaration();
  ASSERT_NE(positive, nullptr);
  // IfcPositiveLengthMeasure must be recognised as an IfcLengthMeasure through its underlying
  // type.
  EXPECT_TRUE(positive->is("IfcLengthMeasure"));
  auto const* index = s.declaration_by_name("IfcArcIndex")->as_type_declaration();
  ASSERT_NE(index, nullptr);
  aggregation_type const* list = index->underlying_type()->as_aggregation_type();
  ASSERT_NE(list, nullptr);
  // Both bounds must be 3: IfcArcIndex is a list of exactly three.
  EXPECT_EQ(list->lower_bound(), 3);
  EXPECT_EQ(list->upper_bound(), 3);
  // Checks that a defined type counts as a member of a select that lists it.
  EXPECT_TRUE(s.declaration_by_name("IfcLabel")->is(*s.declaration_by_name("IfcValue")));
  EXPECT_EQ(s.declaration_by_name("IfcWallTypeEnum")->as_enumeration_type()->item_index("STANDARD"), 6u);

  std::vector<std::string> inverses;
  for (inverse_attribute const* i : s.declaration_by_name("IfcWall")->as_entity()->all_inverse_attributes()) {
    // Formats each inverse as "Name Entity.Attribute". An unresolved inverted attribute becomes
    // "?", so a broken link makes the find below fail instead of dereferencing null.
    inverses.push_back(i->name() + " " + i->entity()->name() + "." +
                       (i->inverted_attribute() ? i->inverted_attribute()->name() : "?"));
  }
  EXPECT_NE(std::find(inverses.begin(), inverses.end(), "IsDefinedBy IfcRelDefinesByProperties.RelatedObjects"),
            inverses.end());
  EXPECT_NE(std::find(inverses.begin(), inverses.end(),
                      "ContainedInStructure IfcRelContainedInSpatialStructure.RelatedElements"),
            inverses.end());
}

TEST_F(ifc4_fixture, every_road_reads_a_generated_model_whole_with_its_counts) {
  test::temporary_directory dir("quorvane-ifc4-fixture");
  std::string const path = (dir.path() / "model.ifc").string();
  // The generator finishes its last storey and the closing relationship after reaching the target,
  // so the file can be larger than 150 KiB but never smaller.
  bench::ifc4_model_stats const stats = bench::write_ifc4_model(path, 150 * 1024);
  ASSERT_GE(stats.bytes, 150u * 1024);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // Re-reads the file from disk, so the byte count the generator reported must match what actually
  // reached the file.
  ASSERT_EQ(bytes.str().size(), stats.bytes);

  logger log;
  log.output_format(logger::records);
  file model(path, filetype::spf, false, log);
  ASSERT_EQ(model.status, 0);
  EXPECT_EQ(model.schema(), &schema());
  // The generator numbers instances from 1 with no gaps, so the highest id equals the instance
  // count.
  EXPECT_EQ(model.max_id, stats.instances);
  std::uint64_t counted = 0;
  for (auto const& [name, count] : stats.instances_by_type) {
    EXPECT_EQ(model.instances_by_type_excl_subtypes(name).size(), count) << name;
    counted += count;
  }
  // Summing the per-type counts must give the total, so every written entity name is checked
  // above.
  EXPECT_EQ(counted, stats.instances);
  EXPECT_GT(stats.typed_values, 0u);
  // Every GlobalId the generator writes opens an instance rooted under IfcRoot. instances_by_type
  // includes subtypes, so the two counts must agree.
  EXPECT_EQ(model.instances_by_type("IfcRoot").size(), stats.global_ids);

  // The whole-file read is the reference: it must succeed without messages.
  test::road_outcome const whole = test::read_by(test::road::whole, bytes.str(), path);
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(whole.messages, std::vector<std::string>());
  for (test::road r : test::all_roads()) {
    SCOPED_TRACE(test::road_name(r));
    // Every other road must give the same status, messages and text as the whole-file read.
    test::road_outcome const out = test::read_by(r, bytes.str(), path, 7);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.messages, whole.messages);
    EXPECT_EQ(out.text, whole.text);
  }
}

}  // namespace
