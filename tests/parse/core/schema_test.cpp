/*
 * Tests the schema model: lookup of declarations by name, the per-kind declaration lists, subtype
 * checks, attribute and inverse-attribute lists, enumeration items, lookups from several threads,
 * and the header-section schema. Most tests share one read-only schema through the fixture and
 * reach declarations with helpers that dereference lookup results directly. One test builds a
 * small schema from raw declarations, wiring attributes, subtypes and inverses before handing
 * everything to the schema_definition constructor.
 */
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/header_section_schema.h>
#include <quorvane/parse/core/schema.h>

#include "support/test_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using quorvane::declaration;
using quorvane::entity;
using quorvane::schema_definition;

class schema_model : public ::testing::Test {
 protected:
  // Held by reference, so the fixture neither copies nor owns the schema.
  schema_definition const& schema = quorvane::test::test_schema();

  declaration const& decl(std::string const& name) const {
    // Dereferenced without a null check; the missing-name test shows that unknown names throw
    // quorvane::exception, so a misspelled name fails the test with that exception.
    return *schema.declaration_by_name(name);
  }
  // Use only with entity names, since the as_entity result is dereferenced as well.
  entity const& ent(std::string const& name) const { return *decl(name).as_entity(); }
};

// Keeps the list order, so comparing with an expected vector checks order as well as content.
std::vector<std::string> names_of(std::vector<quorvane::attribute const*> const& attributes) {
  std::vector<std::string> names;
  for (auto const* a : attributes) names.push_back(a->name());
  return names;
}

// Casting to unsigned char first is needed because passing a negative char to std::tolower is
// undefined.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return text;
}

// Each declaration must sit at its own schema_index, point back to this schema, and resolve from
// its name, its upper_name and a lower-cased copy, e.g. "IfcWall", "IFCWALL" and "ifcwall".
TEST_F(schema_model, every_declaration_is_found_by_name_in_any_case) {
  auto const& all = schema.declarations();
  ASSERT_FALSE(all.empty());
  for (std::size_t i = 0; i < all.size(); ++i) {
    declaration const* d = all[i];
    EXPECT_EQ(d->schema_index(), static_cast<int>(i)) << d->name();
    EXPECT_EQ(d->schema(), &schema) << d->name();
    EXPECT_EQ(schema.declaration_by_name(d->name()), d);
    EXPECT_EQ(schema.declaration_by_name(d->upper_name()), d);
    EXPECT_EQ(schema.declaration_by_name(lower(d->name())), d);
  }
}

// The missing names fall at different alphabetical positions, plus the empty string; the message
// must quote the lookup exactly as passed, not case-folded.
TEST_F(schema_model, missing_name_reports_the_name_as_passed) {
  struct row {
    char const* name;
    char const* lookup;
  } const rows[] = {
      {"mixed case", "IfcNoSuchThing"},
      {"between two neighbours", "IfcWallX"},
      {"before the first", "A"},
      {"after the last", "ZZZ"},
      {"empty", ""},
  };
  for (auto const& r : rows) {
    try {
      schema.declaration_by_name(r.lookup);
      // Reached only when the lookup returns instead of throwing.
      ADD_FAILURE() << r.name;
    } catch (quorvane::exception const& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Entity with name '") + r.lookup + "' not found in schema 'IFC4'")
          << r.name;
    }
  }
}

// The sizes of the four kind lists must add up to the total, and each list must be ordered by
// schema_index.
TEST_F(schema_model, kind_lists_partition_the_declarations_in_index_order) {
  std::size_t const total = schema.entities().size() + schema.type_declarations().size() +
                            schema.select_types().size() + schema.enumeration_types().size();
  EXPECT_EQ(total, schema.declarations().size());
  // Generic so one lambda serves all four lists, whose element pointer types differ.
  auto ascending = [](auto const& list) {
    return std::is_sorted(list.begin(), list.end(), [](auto const* a, auto const* b) {
      return a->schema_index() < b->schema_index();
    });
  };
  EXPECT_TRUE(ascending(schema.entities()));
  EXPECT_TRUE(ascending(schema.type_declarations()));
  EXPECT_TRUE(ascending(schema.select_types()));
  EXPECT_TRUE(ascending(schema.enumeration_types()));
  EXPECT_NE(std::find(schema.select_types().begin(), schema.select_types().end(),
                      decl("IfcValue").as_select_type()),
            schema.select_types().end());
}

// Name-based is() must accept the declaration itself, its supertypes and a named underlying type
// in any letter case, while rejecting select membership.
TEST_F(schema_model, subtype_test_by_name) {
  struct row {
    char const* declaration;
    char const* name;
    bool expected;
  } const rows[] = {
      {"IfcWall", "IfcWall", true},
      {"IfcWall", "IfcRoot", true},  // four levels up
      {"IfcWall", "IFCPRODUCT", true},
      {"IfcWall", "ifcbuildingelement", true},
      {"IfcRoot", "IfcWall", false},
      {"IfcSIUnit", "IfcUnit", false},  // selects are not searched by name
      {"IfcPositiveLengthMeasure", "IfcPositiveLengthMeasure", true},
      {"IfcPositiveLengthMeasure", "IfcLengthMeasure", true},  // named underlying type
      {"IfcLengthMeasure", "IfcPositiveLengthMeasure", false},
      {"IfcLabel", "IfcText", false},  // both STRING, still distinct
      {"IfcLengthMeasure", "IfcMeasureValue", false},
  };
  for (auto const& r : rows) {
    EXPECT_EQ(decl(r.declaration).is(r.name), r.expected) << r.declaration << " is " << r.name;
  }
}

// Declaration-based is() additionally counts membership in a select, including through a supertype
// and through a select nested in another select.
TEST_F(schema_model, subtype_test_by_declaration) {
  struct row {
    char const* declaration;
    char const* other;
    bool expected;
  } const rows[] = {
      {"IfcWall", "IfcRoot", true},
      {"IfcWall", "IfcWall", true},
      {"IfcRoot", "IfcWall", false},
      {"IfcSIUnit", "IfcUnit", true},  // entity member of a select
      {"IfcPropertySet", "IfcPropertySetDefinitionSelect", true},  // via its supertype
      {"IfcLabel", "IfcValue", true},  // select of selects
      {"IfcPositiveLengthMeasure", "IfcMeasureValue", true},
      {"IfcPositiveLengthMeasure", "IfcLengthMeasure", true},
      {"IfcLengthMeasure", "IfcPositiveLengthMeasure", false},
      {"IfcWall", "IfcValue", false},
      {"IfcValue", "IfcValue", true},
      {"IfcSimpleValue", "IfcValue", true},
  };
  for (auto const& r : rows) {
    EXPECT_EQ(decl(r.declaration).is(decl(r.other)), r.expected)
        << r.declaration << " is " << r.other;
  }
}

// The full list runs from the root down: IfcWall has 9 attributes, but only PredefinedType is
// declared on IfcWall itself.
TEST_F(schema_model, full_attribute_list_starts_at_the_root) {
  entity const& wall = ent("IfcWall");
  EXPECT_EQ(names_of(wall.all_attributes()),
            (std::vector<std::string>{"GlobalId", "OwnerHistory", "Name", "Description",
                                      "ObjectType", "ObjectPlacement", "Representation", "Tag",
                                      "PredefinedType"}));
  EXPECT_EQ(wall.attribute_count(), 9u);
  // One derived flag per attribute in the full list, not per own attribute.
  EXPECT_EQ(wall.derived_flags().size(), 9u);
  EXPECT_EQ(names_of(wall.attributes()), std::vector<std::string>{"PredefinedType"});

  auto const& relation = ent("IfcRelDefinesByProperties").all_attributes();
  ASSERT_GE(relation.size(), 4u);
  // Compares pointers, so the first four inherited attributes must be the very same objects on
  // both entities.
  EXPECT_TRUE(std::equal(relation.begin(), relation.begin() + 4, wall.all_attributes().begin()));
}

TEST_F(schema_model, attribute_by_index_matches_the_full_list) {
  for (char const* name : {"IfcWall", "IfcSIUnit", "IfcPixelTexture", "IfcRepresentationItem"}) {
    entity const& e = ent(name);
    auto const& all = e.all_attributes();
    // Passes a copy because attribute_by_index_ takes its index by reference.
    for (std::size_t p = 0; p < all.size(); ++p) {
      std::size_t copy = p;
      EXPECT_EQ(e.attribute_by_index_(copy), all[p]) << name << " " << p;
    }
    // An index equal to the count is one past the end and must yield nullptr rather than throw.
    std::size_t past = e.attribute_count();
    EXPECT_EQ(e.attribute_by_index_(past), nullptr) << name;
  }
}

// With no supertype and no attributes, even index 0 is out of range.
TEST_F(schema_model, entity_without_supertype_or_attributes) {
  entity const& item = ent("IfcRepresentationItem");
  EXPECT_TRUE(item.all_attributes().empty());
  EXPECT_EQ(item.attribute_count(), 0u);
  std::size_t zero = 0;
  EXPECT_EQ(item.attribute_by_index_(zero), nullptr);
}

TEST_F(schema_model, attribute_types_and_derived_flags) {
  entity const& unit = ent("IfcSIUnit");
  // derived_positions lists the indices of true flags: {true, false, false, false} gives {0}.
  EXPECT_EQ(unit.derived_flags(), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(unit.derived_positions(), (std::vector<std::uint16_t>{0}));
  EXPECT_TRUE(ent("IfcCartesianPointList3D").derived_positions().empty());

  // The first own attribute is a list with at least one element of lists with exactly three
  // elements; an upper bound of -1 means unbounded.
  auto const* coordinates = ent("IfcCartesianPointList3D").attributes().at(0)->type();
  auto const* outer = coordinates->as_aggregation_type();
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->aggregate_kind(), quorvane::aggregation_type::list_type);
  EXPECT_EQ(outer->lower_bound(), 1);
  EXPECT_EQ(outer->upper_bound(), -1);
  auto const* inner = outer->element_type()->as_aggregation_type();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->lower_bound(), 3);
  EXPECT_EQ(inner->upper_bound(), 3);
  EXPECT_TRUE(inner->element_type()->is("IfcLengthMeasure"));
  EXPECT_TRUE(inner->element_type()->is(decl("IfcMeasureValue")));
  // The subtype test applies to the element type, not to the aggregate that contains it.
  EXPECT_FALSE(inner->is("IfcLengthMeasure"));

  auto const* prefix = unit.attributes().at(0);
  EXPECT_EQ(prefix->name(), "Prefix");
  EXPECT_TRUE(prefix->is_optional());
  EXPECT_EQ(prefix->type()->as_named_type()->declaration(), &decl("IfcSIPrefix"));

  auto const* real = decl("IfcReal").as_type_declaration()->underlying_type()->as_simple_type();
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->data_type(), quorvane::simple_type::real_type);
}

TEST_F(schema_model, enumeration_items_by_index_and_text) {
  auto const& prefix = *decl("IfcSIPrefix").as_enumeration_type();
  // Index and text map both ways; 15 (ATTO) is the last valid index, so 16 must throw.
  EXPECT_EQ(prefix.item_index("MILLI"), 10u);
  EXPECT_EQ(prefix.item_text(10), "MILLI");
  EXPECT_EQ(prefix.item_text(15), "ATTO");
  try {
    prefix.item_text(16);
    ADD_FAILURE();
  } catch (quorvane::exception const& e) {
    EXPECT_STREQ(e.what(), "Unable to find keyword in schema for index 16");
  }
  try {
    // Text lookup is case-sensitive, unlike declaration lookup.
    prefix.item_index("milli");  // exact match only
    ADD_FAILURE();
  } catch (quorvane::exception const& e) {
    EXPECT_STREQ(e.what(), "Unable to find keyword in schema: milli");
  }
}

TEST_F(schema_model, inverse_attributes_follow_the_supertype_chain) {
  // IfcWall declares no inverse itself but collects one from its supertype chain, while IfcRoot
  // has none.
  auto const inverses = ent("IfcWall").all_inverse_attributes();
  ASSERT_EQ(inverses.size(), 1u);
  EXPECT_EQ(inverses[0]->name(), "IsDefinedBy");
  EXPECT_EQ(inverses[0]->entity(), &ent("IfcRelDefinesByProperties"));
  EXPECT_EQ(inverses[0]->inverted_attribute()->name(), "RelatedObjects");
  EXPECT_TRUE(ent("IfcRoot").all_inverse_attributes().empty());
}

TEST_F(schema_model, lookups_from_several_threads_see_their_own_names) {
  std::vector<std::string> const names = {"ifcwall", "IfcSiUnit", "ifcpolyloop", "IfcLabel"};
  // One counter per thread, so no two threads write to the same int.
  std::vector<int> failures(names.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < names.size(); ++t) {
    // t is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      declaration const* expected = schema.declaration_by_name(names[t]);
      for (int i = 0; i < 2000; ++i) {
        // Repeats the lookup and the name-based is() with the thread's own mixed-case name to
        // check that concurrent calls do not disturb each other's results.
        if (schema.declaration_by_name(names[t]) != expected || !expected->is(names[t])) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(names.size(), 0));
}

// A schema built by hand: out-of-order input, inverse attributes on two levels, and
// attribute lists replaced before the schema takes over.
TEST(schema_definition_construction, orders_links_and_owns_its_declarations) {
  using namespace quorvane;
  // Indices given here are overwritten: the schema assigns each declaration its position in the
  // final order.
  auto* base = new entity("Base", true, 0, nullptr);
  auto* leaf = new entity("Leaf", false, 1, base);
  auto* other = new entity("Other", false, 2, nullptr);
  auto* text = new type_declaration("Text", 3, new simple_type(simple_type::string_type));
  base->set_subtypes({leaf});
  // This list is replaced at 272, so "Dropped" must not appear in the attributes that Leaf
  // inherits.
  base->set_attributes({new attribute("Dropped", new simple_type(simple_type::integer_type), false)},
                       {false});
  auto* target = new attribute("Target", new named_type(base), false);
  base->set_attributes({new attribute("Label", new named_type(text), true)}, {false});
  other->set_attributes({target}, {false});
  // Derived positions follow the flags of the latest list: none left from an earlier one.
  leaf->set_attributes({}, {true, false, true});
  EXPECT_EQ(leaf->derived_positions(), (std::vector<std::uint16_t>{0, 2}));
  // Resetting the flags must clear the positions computed from the earlier list.
  leaf->set_attributes({}, {false});
  EXPECT_TRUE(leaf->derived_positions().empty());
  base->set_inverse_attributes(
      {new inverse_attribute("FromBase", aggregation_type::set_type, 0, -1, other, target)});
  leaf->set_inverse_attributes(
      {new inverse_attribute("FromLeaf", aggregation_type::set_type, 0, 1, other, target)});

  // Declarations are passed as text, other, leaf, base; the schema reorders them and owns them
  // afterwards, so none is deleted here.
  schema_definition schema("Hand", {text, other, leaf, base});

  ASSERT_EQ(schema.declarations().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(schema.declarations()[i]->schema_index(), static_cast<int>(i));
    EXPECT_EQ(schema.declarations()[i]->schema(), &schema);
  }
  // Entities come out as Base, Leaf, Other regardless of the order they were passed in.
  EXPECT_EQ(schema.entities(), (std::vector<entity const*>{base, leaf, other}));
  EXPECT_EQ(schema.type_declarations(), (std::vector<type_declaration const*>{text}));
  EXPECT_EQ(schema.declaration_by_name("leaf"), leaf);
  EXPECT_EQ(names_of(leaf->all_attributes()), std::vector<std::string>{"Label"});

  auto const inverses = leaf->all_inverse_attributes();
  ASSERT_EQ(inverses.size(), 2u);
  EXPECT_EQ(inverses[0]->name(), "FromBase");
  EXPECT_EQ(inverses[1]->name(), "FromLeaf");
}

TEST(header_section_schema_model, lookup_is_case_insensitive) {
  // The header-section schema is reached through a static accessor rather than the fixture.
  auto const& schema = Header_section_schema::get_schema();
  declaration const* expected = schema.declaration_by_name("file_name");
  ASSERT_NE(expected, nullptr);
  for (char const* name : {"FILE_NAME", "File_Name", "fILE_nAME"}) {
    EXPECT_EQ(schema.declaration_by_name(name), expected) << name;
  }
  // The stored name stays lower case, and upper_name gives the upper-case form.
  EXPECT_EQ(expected->name(), "file_name");
  EXPECT_EQ(expected->upper_name(), "FILE_NAME");
}

}  // namespace
