/*
 * Exercises the attribute setters of model instances through a fixture that supplies a model, a
 * capturing log and helpers to create instances by declaration name. The tests cover upkeep of the
 * GlobalId index, refusal of non-finite reals, the 256-level nesting limit (including a loop of
 * typed values), range and name errors, and upkeep of the inverse reference index for single
 * references, lists and lists of lists. They also contrast these setters with the raw
 * instance_data setter and with unset, neither of which updates the inverse index. Two helpers
 * matter for the list tests: records_of counts the inverse records, and drop_record removes one
 * record before a change so the test can see whether the setter re-registered it.
 */
#include <quorvane/parse/core/express.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/instance_visitor.h>

#include "instance_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace quorvane;
using quorvane::test::error_text;

// Two distinct 22-character GlobalId values. The tests show that shorter values are stored but not
// indexed.
std::string const guid_a = "2O2Fr$t4X7Zf8NOew3FLOH";
std::string const guid_b = "1hOSvn6df7F8_7GcBWlRGQ";

// Adds inverse-index helpers on top of instance_fixture. Each test gets its own model and log from
// the fixture.
class setters : public quorvane::test::instance_fixture {
 protected:
  // Number of inverse records naming `target`.
  std::size_t records_of(express::base const& target) {
    // Counts every record that names the target, whichever instance or attribute holds the
    // reference.
    return model.instances_by_reference(static_cast<int>(target.id())).size();
  }
  std::vector<express::base> points(std::size_t n) {
    std::vector<express::base> result;
    for (std::size_t i = 0; i < n; ++i) {
      // Each call creates fresh points with new ids, so counts never carry over from earlier
      // calls.
      result.push_back(model.create(decl("IfcCartesianPoint")));
    }
    return result;
  }
  // Drops the record of `loop` -> `point` by hand, so that a later re-registration of
  // that reference shows in the index while an untouched one does not.
  void drop_record(express::base const& loop, express::base const& point) {
    model.unregister_inverse(loop.id(), loop.declaration()->as_entity(), point, 0);
  }
};

// Attribute 0 of an IfcRoot descendant is kept in the guid index. Changing it moves the entry, and
// setting the same value again is not reported as a duplicate of itself.
TEST_F(setters, global_id_index_follows_attribute_zero) {
  express::entity wall = make("IfcWall");
  wall.set_attribute_value(0, guid_a);
  EXPECT_TRUE(log.messages().empty()) << "giving an unset GlobalId a value logs nothing";
  EXPECT_EQ(model.instance_by_guid(guid_a), wall);

  wall.set_attribute_value("GlobalId", guid_b);
  wall.set_attribute_value("GlobalId", guid_b);
  EXPECT_TRUE(log.messages().empty()) << "changing or repeating a GlobalId logs nothing";
  EXPECT_EQ(model.instance_by_guid(guid_b), wall);
  // After the change the old guid has no entry, and the lookup throws instead of returning an
  // empty handle.
  EXPECT_THROW(model.instance_by_guid(guid_a), quorvane::exception);
}

// A second owner of a taken guid gets a warning, but its value is still stored. The index keeps
// the first owner even after the second moves on to another guid.
TEST_F(setters, duplicate_global_id_keeps_the_first_owner) {
  express::entity first = make("IfcWall");
  express::entity second = make("IfcPropertySet");
  first.set_attribute_value(0, guid_a);
  // Clears the log so that only the message from the duplicate is counted.
  log.clear();
  second.set_attribute_value(0, guid_a);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].severity, logger::warning);
  EXPECT_EQ(log.messages()[0].message, "Duplicate guid " + guid_a);
  EXPECT_EQ(second.get_value<std::string>("GlobalId"), guid_a);
  second.set_attribute_value(0, guid_b);
  EXPECT_EQ(model.instance_by_guid(guid_a), first);
  EXPECT_EQ(model.instance_by_guid(guid_b), second);
}

// The 10- and 21-character values are stored but never indexed, and the 21-character one logs
// nothing.
TEST_F(setters, global_ids_that_are_not_indexed) {
  express::entity wall = make("IfcWall");
  wall.set_attribute_value(0, std::string("0000000000"));
  // Discards anything the 10-character value logged, so the empty-log check covers only the
  // 21-character set.
  log.clear();
  wall.set_attribute_value(0, guid_a.substr(1));
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(wall.get_value<std::string>("GlobalId"), guid_a.substr(1));
  EXPECT_THROW(model.instance_by_guid(guid_a.substr(1)), quorvane::exception);

  // Attribute 0 of an entity outside the IfcRoot tree is never looked up.
  express::entity property = make("IfcPropertySingleValue");
  property.set_attribute_value(0, guid_b);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_THROW(model.instance_by_guid(guid_b), quorvane::exception);
}

// NaN inside a list, infinities of either sign, and infinity inside a list of lists are all
// refused with one message. The attribute is then left null rather than partly written, and
// nothing is logged.
TEST_F(setters, non_finite_reals_are_refused) {
  express::entity point = make("IfcCartesianPoint");
  express::entity list = make("IfcCartesianPointList3D");
  double const nan = std::nan("");
  double const inf = std::numeric_limits<double>::infinity();
  std::string const message = "Only finite values are allowed";
  EXPECT_EQ(error_text<quorvane::exception>([&] { point.set_attribute_value(0, std::vector<double>{1.0, nan}); }), message);
  EXPECT_EQ(error_text<quorvane::exception>([&] { point.set_attribute_value(0, inf); }), message);
  EXPECT_EQ(error_text<quorvane::exception>([&] { point.set_attribute_value(0, -inf); }), message);
  EXPECT_EQ(error_text<quorvane::exception>(
                [&] { list.set_attribute_value(0, std::vector<std::vector<double>>{{0.0}, {inf}}); }),
            message);
  EXPECT_TRUE(point.get_attribute_value(0).isNull());
  EXPECT_TRUE(list.get_attribute_value(0).isNull());
  EXPECT_TRUE(log.messages().empty());
  // The largest finite double passes and reads back unchanged, so only non-finite values are
  // refused.
  point.set_attribute_value(0, std::numeric_limits<double>::max());
  double const stored = point.get_attribute_value(0);
  EXPECT_EQ(stored, std::numeric_limits<double>::max());
}

// Typed values written inside each other nest one level each, lists one level each; a
// reader takes 256 levels in all, the instance's own parentheses included, and the
// setters refuse more. The chain is built with the setters from the inside out.
struct nesting_case {
  // Also becomes the test-name suffix through the lambda in the instantiation.
  char const* name;
  char const* holder;  // the instance the chain is set into
  // Position of the attribute in the holder that receives the chain.
  std::size_t index;
  int lists;           // the chain alone (0), in a list (1) or in a list of lists (2)
  std::size_t depth;   // typed values in the chain
  // Whether the setter must throw and leave the attribute null.
  bool refused;
};

// Builds chains of IfcLabel typed values for the parameterised depth cases.
class setters_nesting : public setters, public ::testing::WithParamInterface<nesting_case> {
 protected:
  // The innermost label holds "x", and each pass wraps the previous chain in a new label, so depth
  // 1 is a single label. Every step sets a chain of at most 255 levels into a standalone label,
  // which the at-the-limit case shows is accepted, so building 256 levels never trips the check
  // itself.
  express::base chain(std::size_t depth) {
    express::base inner = model.create(decl("IfcLabel"));
    inner.set_attribute_value(0, std::string("x"));
    for (std::size_t i = 1; i < depth; ++i) {
      express::base outer = model.create(decl("IfcLabel"));
      outer.set_attribute_value(0, inner);
      inner = outer;
    }
    return inner;
  }
};

TEST_P(setters_nesting, refuses_values_deeper_than_a_reader_takes) {
  nesting_case const& c = GetParam();
  express::base holder = model.create(decl(c.holder));
  express::base const value = chain(c.depth);
  // The list-of-lists shape puts an empty inner list first, so the deep value sits in the second
  // element. The check must therefore look past the first entry.
  auto set = [&] {
    if (c.lists == 0) holder.set_attribute_value(c.index, value);
    if (c.lists == 1) holder.set_attribute_value(c.index, std::vector<express::base>{value});
    if (c.lists == 2) holder.set_attribute_value(c.index, std::vector<std::vector<express::base>>{{}, {value}});
  };
  if (c.refused) {
    // With the holder's own parentheses counted: a label or a property attribute takes 1 + 255
    // levels, a list takes 1 + 1 + 254, and a list of lists takes 1 + 2 + 253. One level more in
    // any shape is refused.
    EXPECT_TRUE(test::throws_exactly<quorvane::exception>(set, "Value nests deeper than 256 levels and is not set"));
    EXPECT_TRUE(holder.get_attribute_value(c.index).isNull());
  } else {
    set();
    EXPECT_FALSE(holder.get_attribute_value(c.index).isNull());
  }
  // Refusal is reported only by the exception, never through the log.
  EXPECT_TRUE(log.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    cases, setters_nesting,
    ::testing::Values(nesting_case{"typed_value_at_the_limit", "IfcLabel", 0, 0, 255, false},
                      nesting_case{"typed_value_past_the_limit", "IfcLabel", 0, 0, 256, true},
                      nesting_case{"attribute_at_the_limit", "IfcPropertySingleValue", 2, 0, 255, false},
                      nesting_case{"attribute_past_the_limit", "IfcPropertySingleValue", 2, 0, 256, true},
                      nesting_case{"list_at_the_limit", "IfcBlobTexture", 0, 1, 254, false},
                      nesting_case{"list_past_the_limit", "IfcBlobTexture", 0, 1, 255, true},
                      nesting_case{"list_of_lists_at_the_limit", "IfcBlobTexture", 4, 2, 253, false},
                      nesting_case{"list_of_lists_past_the_limit", "IfcBlobTexture", 4, 2, 254, true}),
    [](auto const& info) { return std::string(info.param.name); });

// Typed values set into each other in a loop nest without end: setting the loop into an
// instance is refused, and the walk that finds it ends.
TEST_F(setters, loop_of_typed_values_is_refused) {
  // The two plain sets are not wrapped in a throw check, so both must succeed. At the second set,
  // second's own attribute is still null, and the loop exists only once that value is stored.
  express::base first = model.create(decl("IfcLabel"));
  express::base second = model.create(decl("IfcLabel"));
  first.set_attribute_value(0, second);
  second.set_attribute_value(0, first);
  express::base property = model.create(decl("IfcPropertySingleValue"));
  // Setting the loop into another instance must end with the same depth message rather than
  // walking forever.
  EXPECT_TRUE(test::throws_exactly<quorvane::exception>([&] { property.set_attribute_value(2, first); },
                                                        "Value nests deeper than 256 levels and is not set"));
}

// IfcCartesianPoint has storage of size 1, so index 1 is out of range for a set and index 3 for an
// unset. Name lookup is case-sensitive, and an unknown name also throws std::out_of_range.
TEST_F(setters, out_of_range_and_unknown_names) {
  express::entity point = make("IfcCartesianPoint");
  EXPECT_EQ(error_text<std::out_of_range>([&] { point.set_attribute_value(1, 2L); }),
            "Index 1 is out of range for storage of size 1");
  EXPECT_THROW(point.set_attribute_value("coordinates", std::vector<double>{1.0}), std::out_of_range)
      << "names compare case-sensitively";
  EXPECT_THROW(point.unset_attribute_value(3), std::out_of_range);
}

// Names of inherited attributes resolve to positions in the full attribute list: Tag to 7 and
// ObjectType to 4 on IfcWall.
TEST_F(setters, inherited_name_maps_to_full_position) {
  express::entity wall = make("IfcWall");
  wall.set_attribute_value("Tag", std::string("T-1"));
  wall.set_attribute_value("ObjectType", std::string("kind"));
  std::string const tag = wall.get_attribute_value(7);
  std::string const object_type = wall.get_attribute_value(4);
  EXPECT_EQ(tag, "T-1");
  EXPECT_EQ(object_type, "kind");
}

// A single reference attribute holds one record at a time. Setting a new target drops the old
// target's record before adding the new one.
TEST_F(setters, single_reference_keeps_one_record) {
  express::entity curve = make("IfcCompositeCurveSegment");
  auto const targets = points(2);
  curve.set_attribute_value(2, targets[0]);
  EXPECT_EQ(records_of(targets[0]), 1u);
  curve.set_attribute_value("ParentCurve", targets[1]);
  EXPECT_EQ(records_of(targets[0]), 0u);
  EXPECT_EQ(records_of(targets[1]), 1u);

  // An empty handle writes null and drops the record; on a null attribute it writes nothing.
  curve.set_attribute_value(2, express::base());
  EXPECT_TRUE(curve.get_attribute_value(2).isNull());
  EXPECT_EQ(records_of(targets[1]), 0u);
  curve.set_attribute_value(2, express::base());
  EXPECT_TRUE(curve.get_attribute_value(2).isNull());

  curve.set_attribute_value(2, targets[1]);
  // Overwriting a reference with blank also drops its record, just like the empty handle.
  curve.set_attribute_value(2, quorvane::blank());
  EXPECT_EQ(records_of(targets[1]), 0u);
}

// unset_attribute_value clears the value but leaves the inverse record, so any caller of unset
// must unregister the reference itself.
TEST_F(setters, unset_does_no_upkeep) {
  express::entity curve = make("IfcCompositeCurveSegment");
  auto const target = points(1)[0];
  curve.set_attribute_value(2, target);
  curve.unset_attribute_value(2);
  EXPECT_TRUE(curve.get_attribute_value(2).isNull());
  EXPECT_EQ(records_of(target), 1u) << "the caller keeps the index";
}

// drop_record removes one element's record before the change. Afterwards 0 means the setter left
// that element alone, and 1 means it re-registered the whole list. Every other element must end
// with exactly as many records as it occurs in the new list.
TEST_F(setters, reference_lists_change_only_what_differs) {
  struct row {
    char const* name;
    std::vector<int> before;
    std::vector<int> after;
    int dropped;             // element whose record is removed by hand before the change
    std::size_t expected;    // records of that element afterwards
  } const rows[] = {
      // Appending one: the shared prefix is not touched.
      {"append", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, 0},
      {"reorder", {0, 1, 2, 3}, {3, 2, 1, 0}, 2, 0},
      {"exchange_one", {0, 1, 2, 3}, {0, 1, 9, 3}, 0, 0},
      // [a, b, c, d] to [a, x, y, z]: 6 changes against 1 kept: full replacement.
      {"mostly_new", {0, 1, 2, 3}, {0, 7, 8, 9}, 0, 1},
      // Ten to two: too short to compare, full replacement.
      {"shrunk", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1}, 0, 1},
  };
  for (auto const& r : rows) {
    // Eleven fresh points per row cover the indices 0 to 10 used by the append row, and keep
    // counts from leaking between rows.
    auto const p = points(11);
    auto list = [&p](std::vector<int> const& ids) {
      std::vector<express::base> l;
      for (int i : ids) {
        l.push_back(p[static_cast<std::size_t>(i)]);
      }
      return l;
    };
    express::entity loop = make("IfcPolyLoop");
    loop.set_attribute_value(0, list(r.before));
    // Must come after the first set and before the second. Otherwise the setter would simply
    // re-create the record and the row would show nothing.
    drop_record(loop, p[static_cast<std::size_t>(r.dropped)]);
    loop.set_attribute_value(0, list(r.after));
    EXPECT_EQ(records_of(p[static_cast<std::size_t>(r.dropped)]), r.expected) << r.name;
    for (int i = 0; i < 11; ++i) {
      if (i == r.dropped) {
        continue;
      }
      auto const in_after = static_cast<std::size_t>(std::count(r.after.begin(), r.after.end(), i));
      EXPECT_EQ(records_of(p[static_cast<std::size_t>(i)]), in_after) << r.name << " element " << i;
    }
  }
}

// Records follow the multiset difference. Going from [p0, p0, p1] to [p0, p1, p1] removes one p0
// record and adds one p1 record. An empty list removes every record, yet the stored value stays an
// empty aggregate of entity instances rather than becoming null.
TEST_F(setters, reference_list_multiset_difference) {
  auto const p = points(2);
  express::entity loop = make("IfcPolyLoop");
  loop.set_attribute_value(0, std::vector<express::base>{p[0], p[0], p[1]});
  EXPECT_EQ(records_of(p[0]), 2u);
  loop.set_attribute_value(0, std::vector<express::base>{p[0], p[1], p[1]});
  EXPECT_EQ(records_of(p[0]), 1u);
  EXPECT_EQ(records_of(p[1]), 2u);
  loop.set_attribute_value(0, std::vector<express::base>{});
  EXPECT_EQ(records_of(p[0]), 0u);
  EXPECT_EQ(records_of(p[1]), 0u);
  EXPECT_EQ(loop.get_attribute_value(0).type(), argument_type_aggregate_of_entity_instance);
  EXPECT_EQ(loop.get_attribute_value(0).size(), 0u);
}

// Records are counted per occurrence across all inner lists, and an empty inner list adds none.
// Replacing the whole value drops both records of p0.
TEST_F(setters, nested_reference_lists) {
  auto const p = points(3);
  express::entity rel = make("IfcPolyLoop");
  rel.set_attribute_value(0, std::vector<std::vector<express::base>>{{p[0], p[1]}, {}, {p[0]}});
  EXPECT_EQ(records_of(p[0]), 2u);
  EXPECT_EQ(records_of(p[1]), 1u);
  rel.set_attribute_value(0, std::vector<std::vector<express::base>>{{p[2]}});
  EXPECT_EQ(records_of(p[0]), 0u);
  EXPECT_EQ(records_of(p[2]), 1u);
}

// has_attribute_value tests the kind actually stored: an unset reference holds blank until a
// handle is set. Index 9 on this entity gives false rather than throwing.
TEST_F(setters, kind_tests) {
  express::entity curve = make("IfcCompositeCurveSegment");
  instance_data const* data = curve.data();
  EXPECT_TRUE(data->has_attribute_value<quorvane::blank>(2));
  EXPECT_FALSE(data->has_attribute_value<express::base>(2));
  curve.set_attribute_value(2, points(1)[0]);
  EXPECT_TRUE(data->has_attribute_value<express::base>(2));
  EXPECT_FALSE(data->has_attribute_value<quorvane::blank>(9));
}

// The instance_data setter stores the list but adds no inverse records, unlike the entity setter
// used elsewhere.
TEST_F(setters, raw_list_store_skips_upkeep) {
  express::entity loop = make("IfcPolyLoop");
  auto p = points(2);
  loop.data()->set_attribute_value(0, p);
  EXPECT_EQ(loop.get_attribute_value(0).size(), 2u);
  EXPECT_EQ(records_of(p[0]), 0u);
}

// The visitor calls f once per referenced instance with the attribute index, in attribute order
// and then list order. It does not follow references further, so the segment's own reference to
// p[2] is never reported. An instance with no references yields no calls, and a typed value
// holding a reference reports index 0.
TEST_F(setters, visitor_walks_every_attribute_in_order) {
  auto const p = points(3);
  express::entity segment = make("IfcCompositeCurveSegment");
  segment.set_attribute_value(2, p[2]);
  express::entity rel = make("IfcRelDefinesByProperties");
  rel.set_attribute_value(4, std::vector<express::base>{p[0], p[1]});
  rel.set_attribute_value(5, segment);
  std::vector<std::pair<express::base, int>> seen;
  std::function<void(express::base const&, int)> f = [&seen](express::base const& b, int i) {
    seen.emplace_back(b, i);
  };
  apply_individual_instance_visitor(rel).apply(f);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(p[0], 4));
  EXPECT_EQ(seen[1], std::make_pair(p[1], 4));
  EXPECT_EQ(seen[2], std::make_pair(static_cast<express::base>(segment), 5));

  seen.clear();
  apply_individual_instance_visitor(make("IfcWall")).apply(f);
  EXPECT_TRUE(seen.empty());

  express::base label = model.create(decl("IfcLabel"));
  label.set_attribute_value(0, p[0]);
  apply_individual_instance_visitor(label).apply(f);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second, 0);
}

}  // namespace
