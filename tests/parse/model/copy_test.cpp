/*
 * Tests copying instances from one model into another with add_entity. Each copy takes the
 * instances it references along, and the target remembers each copy in copied_instances so that a
 * repeated copy of the same source instance is reused. Lengths are rescaled from the source's
 * length unit to the target's: millimetres into metres multiplies by 0.001, so 500 becomes 0.5.
 * The tests also check how ids are chosen, that copies across schemas and copies of reference
 * cycles are refused, and that a copy which fails, or runs out of memory through the
 * test::allocations_left budget, leaves the target as it was.
 */
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>

#include "parse/model/model_text.h"
#include "support/allocation_budget_operators.h"
#include "support/expect_throw.h"
#include "support/test_schema.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using test::held_ids;
using test::model_fixture;
using test::same_text;
using test::step_text;
using test::type_lists;

// Builds a project #1 whose unit assignment #2 lists a length unit #3 and a plane angle unit #4;
// the caller's text must define #3, and may define further instances, as in_feet does with #5 to
// #7.
std::string project_with_length_unit(std::string const& unit) {
  return "#1=IFCPROJECT('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,#2);\n#2=IFCUNITASSIGNMENT((#3,#4));\n" + unit +
         "#4=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n";
}

// A metre with the MILLI prefix in attribute 2, so a factor of 0.001 to metres.
std::string const in_millimetres = project_with_length_unit("#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n");
std::string const in_metres = project_with_length_unit("#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n");
// A foot is defined through #6, a measure of 0.3048 held as a typed length with metre #7 as its
// unit; one test changes that number in place.
std::string const in_feet = project_with_length_unit(
    "#3=IFCCONVERSIONBASEDUNIT(#5,.LENGTHUNIT.,'FOOT',#6);\n#5=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
    "#6=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048),#7);\n#7=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n");

// Lengths (#20, #21, #24), a length and an angle held as typed values (#25, #26), a
// direction of plain reals (#27) and an empty list of references (#28).
std::string const geometry =
    "#20=IFCCARTESIANPOINT((500.,250.,0.));\n#21=IFCCARTESIANPOINT((1000.,0.,0.));\n"
    "#22=IFCPOLYLINE((#20,#21));\n#23=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#22);\n"
    "#24=IFCCARTESIANPOINTLIST3D(((1000.,2000.,0.),(1.,2.,3.)));\n"
    "#25=IFCPROPERTYSINGLEVALUE('Length',$,IFCLENGTHMEASURE(500.),$);\n"
    "#26=IFCPROPERTYSINGLEVALUE('Angle',$,IFCPLANEANGLEMEASURE(90.),$);\n"
    "#27=IFCDIRECTION((0.5,1.));\n#28=IFCPOLYLINE(());\n";

// Attribute 0 read as a list of reals: the coordinates of a point, or the ratios of a direction.
std::vector<double> coordinates(express::base const& point) {
  return point.get_attribute_value(0);
}

// Attribute 2 of a single-value property is its nominal value, a typed value whose attribute 0
// holds the number.
double typed_value(express::base const& property) {
  express::base value = property.get_attribute_value(2);
  return value.get_attribute_value(0);
}

// One unit pairing; factor is what every copied coordinate length is expected to be multiplied by
// in the target.
struct rescale_case {
  char const* name;
  std::string source_units;
  std::string target_units;
  bool rescale;
  double factor;
};

class copy_rescaling : public model_fixture, public ::testing::WithParamInterface<rescale_case> {};

// Copying segment #23 brings polyline #22 and points #20 and #21 along with it; millimetres into
// metres turns 500 into 0.5.
TEST_P(copy_rescaling, scales_length_measures_only) {
  auto const& c = GetParam();
  auto source = open(write("s.ifc", test::step_file(c.source_units + geometry)), true);
  auto target = open(write("t.ifc", test::step_file(c.target_units)), false);
  ASSERT_EQ(source->status, 0);
  ASSERT_EQ(target->status, 0);
  // Set on the target, before any copy is made.
  target->rescale_length_measures = c.rescale;

  // Attribute 2 of the copied segment is the copied polyline, whose attribute 0 lists the copied
  // points.
  auto segment = target->add_entity(source->instance_by_id(23));
  express::base curve = segment.get_attribute_value(2);
  std::vector<express::base> const points = curve.get_attribute_value(0);
  ASSERT_EQ(points.size(), 2u);
  auto const first = coordinates(points[0]);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_DOUBLE_EQ(first[0], 500. * c.factor);
  EXPECT_DOUBLE_EQ(first[1], 250. * c.factor);
  // A zero coordinate stays zero whatever the factor.
  EXPECT_DOUBLE_EQ(first[2], 0.);
  EXPECT_DOUBLE_EQ(coordinates(points[1])[0], 1000. * c.factor);

  // Each coordinate of the nested list is scaled as well: 2000 mm becomes 2 m.
  std::vector<std::vector<double>> const list = target->add_entity(source->instance_by_id(24)).get_attribute_value(0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_DOUBLE_EQ(list[0][1], 2000. * c.factor);
  EXPECT_DOUBLE_EQ(list[1][2], 3. * c.factor);

  // In every case the typed length in a property keeps its 500, and the angle and the direction
  // ratios keep their numbers too.
  EXPECT_DOUBLE_EQ(typed_value(target->add_entity(source->instance_by_id(25))), 500.);
  EXPECT_DOUBLE_EQ(typed_value(target->add_entity(source->instance_by_id(26))), 90.);
  EXPECT_EQ(coordinates(target->add_entity(source->instance_by_id(27))), (std::vector<double>{0.5, 1.}));
  // A typed empty list of references stays an empty list.
  auto const empty = target->add_entity(source->instance_by_id(28)).get_attribute_value(0);
  // The copy keeps the list's aggregate-of-instances type even when it holds nothing.
  EXPECT_EQ(empty.type(), argument_type_aggregate_of_entity_instance);
  EXPECT_EQ(empty.size(), 0u);
  // Enumerations, booleans and texts come over as they were.
  EXPECT_EQ(static_cast<std::string>(segment.get_attribute_value(0)), "CONTINUOUS");
  EXPECT_TRUE(static_cast<bool>(segment.get_attribute_value(1)));
}

// Two cases keep the numbers with a factor of 1: rescaling switched off on the target, and a
// target with no project, and so no units, at all.
INSTANTIATE_TEST_SUITE_P(
    units, copy_rescaling,
    ::testing::Values(rescale_case{"millimetres_into_metres", in_millimetres, in_metres, true, 0.001},
                      rescale_case{"metres_into_millimetres", in_metres, in_millimetres, true, 1000.},
                      rescale_case{"feet_into_metres", in_feet, in_metres, true, 0.3048},
                      rescale_case{"rescaling_switched_off", in_millimetres, in_metres, false, 1.},
                      rescale_case{"target_without_project", in_millimetres, "", true, 1.}),
    [](auto const& info) { return std::string(info.param.name); });

// Copies from several models into one: each source's lengths are rescaled by its own
// unit, however the copies from different sources take turns.
TEST_F(model_fixture, each_source_model_has_its_own_length_factor) {
  auto from_millimetres = open(write("mm.ifc", test::step_file(in_millimetres + geometry)), false);
  auto from_feet = open(write("ft.ifc", test::step_file(in_feet + geometry)), false);
  auto target = open(write("t.ifc", test::step_file(in_metres)), false);
  ASSERT_EQ(from_millimetres->status, 0);
  ASSERT_EQ(from_feet->status, 0);
  ASSERT_EQ(target->status, 0);
  // The rows alternate between the two sources, so a factor cached from one source must never be
  // applied to the other: 500 mm gives 0.5, and 500 ft gives 500 × 0.3048 = 152.4.
  struct row {
    char const* name;
    file* source;
    int id;
    double expected;
  } const rows[] = {
      {"first from millimetres", from_millimetres.get(), 20, 0.5},
      {"first from feet", from_feet.get(), 20, 500. * 0.3048},
      {"again from millimetres", from_millimetres.get(), 21, 1.},
      {"again from feet", from_feet.get(), 21, 1000. * 0.3048},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_DOUBLE_EQ(coordinates(target->add_entity(r.source->instance_by_id(r.id)))[0], r.expected);
  }
}

// A factor kept from earlier copies is worked out again once either model's units
// change between copies, on every road that changes them; the copy after the change
// equals the same copy into a fresh target in the units the target then holds.
TEST_F(model_fixture, a_change_of_units_between_copies_changes_the_factor) {
  // Each row copies once, applies a change to the source or the target, then copies again.
  struct row {
    char const* name;
    std::string source_units;
    std::function<void(file& source, file& target)> change;
    // What the target holds after the change, for the fresh target.
    std::string target_units_after;
    // The x of point #21 (1000 in the source) as it lands in a fresh target: source reopened in
    // millimetres into metres gives 1000 × 0.001 = 1, and a foot set to 0.5 m gives 500.
    double expected;
  } const rows[] = {
      {"source unit set to metres", in_millimetres,
       [](file& source, file&) { source.instance_by_id(3).set_attribute_value(2, blank()); }, in_metres, 1000.},
      {"source unit prefix unset", in_millimetres,
       [](file& source, file&) { source.instance_by_id(3).unset_attribute_value(2); }, in_metres, 1000.},
      {"target project deleted", in_millimetres,
       [](file&, file& target) { target.remove_entity(target.instance_by_id(1)); }, "", 1000.},
      {"source reopened on a file in millimetres", in_feet,
       [this](file& source, file&) {
         // The same file object is closed and initialized again on a different file, so any factor
         // it kept belongs to storage it no longer holds.
         source.close();
         ASSERT_TRUE(source.initialize(write("s2.ifc", test::step_file(in_millimetres + geometry)), filetype::spf));
       },
       in_metres, 1.},
      {"target reopened on a file in millimetres", in_millimetres,
       [this](file&, file& target) {
         target.close();
         ASSERT_TRUE(target.initialize(write("t2.ifc", test::step_file(in_millimetres)), filetype::spf));
       },
       in_millimetres, 1000.},
      {"source conversion factor set in place", in_feet,
       [](file& source, file&) {
         // #6's attribute 0 is the typed 0.3048; changing its number alters the foot's size
         // without touching #3 or the unit assignment.
         express::base value = source.instance_by_id(6).get_attribute_value(0);
         value.set_attribute_value(0, 0.5);
       },
       in_metres, 500.},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    auto source = open(write("s.ifc", test::step_file(r.source_units + geometry)), false);
    auto target = open(write("t.ifc", test::step_file(in_metres)), false);
    ASSERT_EQ(source->status, 0);
    ASSERT_EQ(target->status, 0);
    // Neither millimetres nor feet into metres leaves 500 as it is, so this shows a factor was
    // already worked out before the change.
    EXPECT_NE(coordinates(target->add_entity(source->instance_by_id(20)))[0], 500.);
    r.change(*source, *target);
    // The fresh target is made after the change, so it has no factor left over from before it.
    auto fresh = open(write("fresh.ifc", test::step_file(r.target_units_after)), false);
    ASSERT_EQ(fresh->status, 0);
    double const into_fresh = coordinates(fresh->add_entity(source->instance_by_id(21)))[0];
    EXPECT_DOUBLE_EQ(into_fresh, r.expected);
    // The old target, which copied once before the change, must now agree with the fresh one.
    EXPECT_DOUBLE_EQ(coordinates(target->add_entity(source->instance_by_id(21)))[0], into_fresh);
  }
}

// A model's first attribute write learns which declarations name units; when memory runs
// out half-way through that, a later change of its units still changes the factor of
// copies from it.
TEST_F(model_fixture, a_first_write_out_of_memory_keeps_unit_changes_counted) {
  // The budget grows by one each round, so the first write is cut off at each of its allocations
  // in turn until one round gets through it; 100000 rounds bound the loop.
  bool written = false;
  for (long budget = 0; !written && budget < 100000; ++budget) {
    SCOPED_TRACE(budget);
    auto source = open(write("s.ifc", test::step_file(in_millimetres + geometry)), false);
    auto target = open(write("t.ifc", test::step_file(in_metres)), false);
    ASSERT_EQ(source->status, 0);
    ASSERT_EQ(target->status, 0);
    // The budget covers only the write; it is set back to -1 before the copies and checks that
    // follow.
    test::allocations_left = budget;
    try {
      // The plane angle unit's prefix, unset already: no value changes.
      source->instance_by_id(4).set_attribute_value(2, blank());
      written = true;
    } catch (std::bad_alloc const&) {
    }
    test::allocations_left = -1;
    // 500 mm into metres is 0.5.
    EXPECT_DOUBLE_EQ(coordinates(target->add_entity(source->instance_by_id(20)))[0], 0.5);
    // Replacing #3's prefix makes the source's unit plain metres, so #21's 1000 must come over
    // unchanged.
    source->instance_by_id(3).set_attribute_value(2, blank());
    EXPECT_DOUBLE_EQ(coordinates(target->add_entity(source->instance_by_id(21)))[0], 1000.);
  }
  EXPECT_TRUE(written);
}

// A target without units keeps the numbers of what is copied into it; once a copy has
// brought it a length unit, later copies from the same source are rescaled to that unit.
TEST_F(model_fixture, a_copy_that_brings_units_changes_the_factor_of_later_copies) {
  auto from_metres = open(write("m.ifc", test::step_file(in_metres)), false);
  // Geometry comes before the units in this text; the ids the copies use stay the same.
  auto from_millimetres = open(write("mm.ifc", test::step_file(geometry + in_millimetres)), false);
  auto target = open(write("t.ifc", test::step_file("")), false);
  ASSERT_EQ(from_metres->status, 0);
  ASSERT_EQ(from_millimetres->status, 0);
  ASSERT_EQ(target->status, 0);
  // The target has no units yet, so 500 is kept.
  EXPECT_DOUBLE_EQ(coordinates(target->add_entity(from_millimetres->instance_by_id(20)))[0], 500.);
  // Copying project #1 brings its unit assignment and a metre into the target.
  target->add_entity(from_metres->instance_by_id(1));
  // Now millimetres into metres applies: 1000 becomes 1.
  EXPECT_DOUBLE_EQ(coordinates(target->add_entity(from_millimetres->instance_by_id(21)))[0], 1.);
}

// Each test gets a source in millimetres with the geometry, and a target in metres.
struct copy_fixture : model_fixture {
  void SetUp() override {
    source = open(write("s.ifc", test::step_file(in_millimetres + geometry)), false);
    target = open(write("t.ifc", test::step_file(in_metres)), false);
    ASSERT_EQ(source->status, 0);
    ASSERT_EQ(target->status, 0);
  }
  // Shows whether a copy reused the points already copied or made new ones.
  std::size_t points_in_target() const { return target->instances_by_type("IfcCartesianPoint").size(); }

  std::unique_ptr<file> source;
  std::unique_ptr<file> target;
};

// Adding an instance the target already holds returns that same instance and adds nothing.
TEST_F(copy_fixture, an_instance_of_the_target_is_its_own_copy) {
  auto const before = held_ids(*target);
  auto const own = target->instance_by_id(3);
  EXPECT_EQ(target->add_entity(own), own);
  EXPECT_EQ(held_ids(*target), before);
}

TEST_F(copy_fixture, each_source_instance_is_copied_once) {
  // The second argument is the id the copy is asked to take.
  auto const first = target->add_entity(source->instance_by_id(22), 100);
  EXPECT_EQ(first.id(), 100u);
  // The second request returns the first copy; its id of 200 is never used, as the later
  // instance_by_id(200) throw shows.
  EXPECT_EQ(target->add_entity(source->instance_by_id(22), 200), first);
  // The segment shares the polyline already copied, and with it the points.
  auto const segment = target->add_entity(source->instance_by_id(23));
  EXPECT_EQ(static_cast<express::base>(segment.get_attribute_value(2)), first);
  EXPECT_EQ(points_in_target(), 2u);
  EXPECT_THROW(target->instance_by_id(200), exception);
}

// The referenced instances of a copy take the next ids before the copy itself: both points, then
// the polyline, then the segment, at max_id + 1 to + 4.
TEST_F(copy_fixture, referenced_copies_take_the_next_ids_first) {
  unsigned const before = target->max_id;
  auto const automatic = target->add_entity(source->instance_by_id(23));
  express::base const curve = automatic.get_attribute_value(2);
  std::vector<express::base> const points = curve.get_attribute_value(0);
  EXPECT_EQ(points[0].id(), before + 1);
  EXPECT_EQ(points[1].id(), before + 2);
  EXPECT_EQ(curve.id(), before + 3);
  EXPECT_EQ(automatic.id(), before + 4);

  // An explicit id is taken by the requested copy itself.
  auto const chosen = target->add_entity(source->instance_by_id(24), 500);
  EXPECT_EQ(chosen.id(), 500u);
}

// Once a copy is removed, copying the same source instance makes a new copy with a new id; a point
// count of 1 shows the removed copy is gone.
TEST_F(copy_fixture, a_deleted_copy_is_made_again) {
  auto const first = target->add_entity(source->instance_by_id(20));
  unsigned const first_id = first.id();
  target->remove_entity(first);
  auto const second = target->add_entity(source->instance_by_id(20));
  EXPECT_FALSE(second.expired());
  EXPECT_NE(second.id(), first_id);
  EXPECT_EQ(points_in_target(), 1u);
}

// The copies a model remembers went with the storage it held: once it opened another,
// the same source instance is copied into that one afresh.
TEST_F(copy_fixture, a_copy_made_before_the_model_opened_again_is_made_again) {
  // An empty model store is created here and closed at the end of the block, so target can open it
  // afterwards.
  std::string const store = (dir / "store").string();
  { file created(&test::test_schema(), filetype::rocks_db, store, log); }
  struct row {
    char const* name;
    std::string path;
    filetype type;
  } const rows[] = {
      {"a step file", write("again.ifc", test::step_file(in_metres)), filetype::spf},
      {"a model store", store, filetype::rocks_db},
  };
  // Each row copies into the target, reopens it on other storage and copies again; the second copy
  // must be live, found under its own id, and the only point in that storage.
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    express::base const first = target->add_entity(source->instance_by_id(20));
    ASSERT_TRUE(target->initialize(r.path, r.type));
    express::base const second = target->add_entity(source->instance_by_id(20));
    ASSERT_FALSE(second.expired());
    EXPECT_EQ(target->instance_by_id(static_cast<int>(second.id())), second);
    EXPECT_EQ(points_in_target(), 1u);
  }
}

// Kept static so the second schema is built only once across runs of the test.
TEST_F(copy_fixture, instances_of_another_schema_are_refused) {
  static auto const other = test::build_test_schema("QUORVANE_COPY_OTHER");
  // An in-memory model with an empty path, under the other schema.
  file elsewhere(other.get(), filetype::spf, "", log);
  auto const point = elsewhere.create(other->declaration_by_name("IfcCartesianPoint"));
  auto const before = held_ids(*target);
  try {
    target->add_entity(point);
    FAIL() << "copied across schemas";
  } catch (exception const& e) {
    // The message is compared exactly, spelling included.
    EXPECT_STREQ(e.what(), "Unabled to add instance from QUORVANE_COPY_OTHER schema to file with IFC4 schema");
  }
  EXPECT_EQ(held_ids(*target), before);
}

// Reference cycles cannot be copied, but the copy ends with an error instead of looping.
struct cycle_case {
  // data is the source model's text; copied is the id of the instance handed to add_entity.
  char const* name;
  std::string data;
  int copied;
};

class copy_cycles : public model_fixture, public ::testing::WithParamInterface<cycle_case> {};

// Each cycle case must end in an exception, with nothing left behind in the target.
TEST_P(copy_cycles, end_with_an_error) {
  auto const& c = GetParam();
  auto source = open_text(c.data, false);
  file target(&test::test_schema(), filetype::spf, "", log);
  try {
    target.add_entity(source->instance_by_id(c.copied));
    FAIL() << "copied a cycle";
  } catch (exception const& e) {
    EXPECT_STREQ(e.what(), "Unable to map instance to file");
  }
  EXPECT_TRUE(held_ids(target).empty()) << "the copies made on the way are taken back";
  // The copy map also drops every entry made on the way.
  EXPECT_TRUE(target.copied_instances.empty());
}

// In the last case #2 and #3 refer to each other, and #4 reaches that cycle through both #1 and
// #3.
INSTANTIATE_TEST_SUITE_P(
    cases, copy_cycles,
    ::testing::Values(cycle_case{"self_reference", "#1=IFCCARTESIANPOINT((0.,0.));\n#2=IFCPOLYLINE((#1,#2));\n", 2},
                      cycle_case{"two_instances",
                                 "#1=IFCCOMPOSITECURVE((#2),.F.);\n"
                                 "#2=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#1);\n",
                                 1},
                      cycle_case{"behind_a_shared_instance",
                                 "#1=IFCCOMPOSITECURVE((#2),.F.);\n#2=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#3);\n"
                                 "#3=IFCCOMPOSITECURVE((#2),.F.);\n#4=IFCPOLYLOOP((#1,#3));\n",
                                 4}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(model_fixture, copy_of_a_cycle_logs_the_referrer_that_gave_up) {
  auto source = open_text("#1=IFCCOMPOSITECURVE((#2),.F.);\n#2=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#1);\n",
                          false);
  file target(&test::test_schema(), filetype::spf, "", log);
  // Cleared so that only the messages the copy logs are counted.
  log.clear();
  EXPECT_THROW(target.add_entity(source->instance_by_id(1)), exception);
  auto const errors = texts_at(logger::error);
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 is a starts-with check.
  EXPECT_EQ(errors[0].rfind("Failed to visit forward references of", 0), 0u) << errors[0];
}

// 20000 links nest segment inside curve inside segment; following them by recursion would need a
// stack frame for each link.
TEST_F(model_fixture, copy_follows_long_reference_chains_without_recursion) {
  constexpr int links = 20000;
  file source(&test::test_schema(), filetype::spf, "", log);
  source.rescale_length_measures = false;
  auto const& schema = test::test_schema();
  auto const* curve_decl = schema.declaration_by_name("IfcCompositeCurve");
  auto const* segment_decl = schema.declaration_by_name("IfcCompositeCurveSegment");
  // segment -> curve -> segment -> ... -> curve without segments.
  express::base next = source.create(curve_decl);
  // The innermost curve gets an empty list of segments, so the chain ends there.
  next.set_attribute_value(0, std::vector<express::base>());
  for (int i = 0; i < links; ++i) {
    auto segment = source.create(segment_decl);
    segment.set_attribute_value(2, next);
    auto curve = source.create(curve_decl);
    curve.set_attribute_value(0, std::vector<express::base>{segment});
    next = curve;
  }
  file target(&test::test_schema(), filetype::spf, "", log);
  auto const head = target.add_entity(next);
  // Every link is copied: 20001 curves and 20000 segments.
  EXPECT_EQ(target.instances_by_type("IfcCompositeCurve").size(), static_cast<std::size_t>(links + 1));
  EXPECT_EQ(target.instances_by_type("IfcCompositeCurveSegment").size(), static_cast<std::size_t>(links));
  std::vector<express::base> const segments = head.get_attribute_value(0);
  ASSERT_EQ(segments.size(), 1u);
  // The copied segment belongs to the target and not to the source.
  EXPECT_EQ(segments[0].file(), &target);
}

// Two walls related to a property set whose property holds a typed length: GlobalIds,
// inverse records, type lists and an instance of a type declaration in one copy.
std::string const related =
    "#1=IFCWALL('1wall000000000000000AA',$,$,$,$,$,$,$,$);\n"
    "#2=IFCWALL('2wall000000000000000AA',$,$,$,$,$,$,$,$);\n"
    "#3=IFCPROPERTYSINGLEVALUE('Length',$,IFCLENGTHMEASURE(5.),$);\n"
    "#4=IFCPROPERTYSET('3pset000000000000000AA',$,$,$,(#3));\n"
    "#5=IFCRELDEFINESBYPROPERTIES('4rel0000000000000000AA',$,$,$,(#1,#2),#4);\n";

// One way for copying relationship #5, together with its five instances, to be refused partway
// through.
struct failed_copy_case {
  char const* name;
  bool into_store;
  // Automatic ids the target has left: a wall holds the id before them.
  unsigned ids_left;
  // The relationship's copy takes the wall's id plus this; -1: an automatic id.
  int id_offset;
  // When set, the refusal names the requested id as taken; otherwise the ids run out.
  bool id_taken;
};

class failed_copy : public model_fixture, public ::testing::WithParamInterface<failed_copy_case> {};

// Wherever a copy fails, the target is left as it was: nothing it copied stays, nor its
// GlobalIds, inverse records or type-list entries, and the ids it took are free again.
TEST_P(failed_copy, leaves_the_target_as_it_was) {
  auto const& c = GetParam();
  auto source = open_text(related, false);
  ASSERT_EQ(source->status, 0);
  file target(&test::test_schema(), c.into_store ? filetype::rocks_db : filetype::spf, (dir / "store").string(), log);
  // The obstacle wall sits ids_left ids below the last id, 2147483647; with 4 ids left the four
  // references fit and the relationship finds none, and with 2 ids left the ids run out among the
  // references.
  unsigned const obstacle = 2147483647u - c.ids_left;
  target.create(test::decl("IfcWall"), static_cast<int>(obstacle))
      .set_attribute_value(0, std::string("0obstacle0000000000000"));
  std::string const text_before = step_text(target);
  auto const ids_before = held_ids(target);
  auto const lists_before = type_lists(target);
  unsigned const max_id_before = target.max_id;
  log.clear();

  // -1 asks for an automatic id; an offset of 0 asks for the obstacle's own id, and 2 for one that
  // a referenced copy takes before the relationship does.
  int const id = c.id_offset < 0 ? -1 : static_cast<int>(obstacle) + c.id_offset;
  std::string const refusal = c.id_taken
                                  ? "An instance with id " + std::to_string(id) + " is already part of this file"
                                  : "No instance id left after #2147483647";
  // throws_exactly requires this exception type carrying exactly this refusal.
  EXPECT_TRUE(test::throws_exactly<exception>([&] { target.add_entity(source->instance_by_id(5), id); }, refusal));

  EXPECT_TRUE(same_text(step_text(target), text_before));
  EXPECT_EQ(held_ids(target), ids_before);
  EXPECT_EQ(type_lists(target), lists_before);
  // The id counter must not keep any of the ids the failed copy took.
  EXPECT_EQ(target.max_id, max_id_before);
  EXPECT_TRUE(target.copied_instances.empty());
  // No GlobalId from the source may resolve in the target.
  for (char const* guid : {"1wall000000000000000AA", "2wall000000000000000AA", "3pset000000000000000AA",
                           "4rel0000000000000000AA"}) {
    EXPECT_THROW(target.instance_by_guid(guid), exception) << guid;
  }
  // No id from just above the obstacle up to the last id may keep inverse records.
  for (unsigned taken = obstacle + 1; taken != 0 && taken <= obstacle + 5 && taken <= 2147483647u; ++taken) {
    EXPECT_EQ(target.get_total_inverses(static_cast<int>(taken)), 0u) << taken;
  }
  // Only the copies that gave up on their references are reported.
  for (auto const& m : log.messages()) {
    EXPECT_EQ(m.message.rfind("Failed to visit forward references of", 0), 0u) << m.message;
  }
  // An automatic id right after the obstacle shows the ids the copy took are free again.
  EXPECT_EQ(target.create(test::decl("IfcWall")).id(), obstacle + 1);
}

INSTANTIATE_TEST_SUITE_P(
    cases, failed_copy,
    ::testing::Values(failed_copy_case{"memory_ids_run_out_at_the_last", false, 4, -1, false},
                      failed_copy_case{"memory_ids_run_out_inside_a_reference", false, 2, -1, false},
                      failed_copy_case{"memory_explicit_id_taken_by_a_reference", false, 10, 2, true},
                      failed_copy_case{"memory_explicit_id_held_before", false, 10, 0, true},
                      failed_copy_case{"store_ids_run_out_at_the_last", true, 4, -1, false},
                      failed_copy_case{"store_ids_run_out_inside_a_reference", true, 2, -1, false},
                      failed_copy_case{"store_explicit_id_taken_by_a_reference", true, 10, 2, true},
                      failed_copy_case{"store_explicit_id_held_before", true, 10, 0, true}),
    [](auto const& info) { return std::string(info.param.name); });

// Memory running out at any allocation of a copy ends the copy with bad_alloc and never
// the process: taking back what it copied, while that failure unwinds, finds memory short
// as well. The target is left consistent: its ids stay below the id counter, what the copy
// map names is there, and the copy succeeds once memory is back.
TEST_F(model_fixture, a_copy_out_of_memory_ends_with_bad_alloc_at_every_allocation) {
  auto source = open_text(related, false);
  ASSERT_EQ(source->status, 0);
  bool copied = false;
  // The copy is cut off at each allocation in turn until one round completes it.
  for (long budget = 0; !copied && budget < 100000; ++budget) {
    SCOPED_TRACE(budget);
    file target(&test::test_schema(), filetype::spf, "", log);
    // The wall ensures held_ids is never empty, even when the copy leaves nothing.
    target.create(test::decl("IfcWall")).set_attribute_value(0, std::string("0obstacle0000000000000"));
    bool out_of_memory = false;
    test::allocations_left = budget;
    try {
      target.add_entity(source->instance_by_id(5));
      copied = true;
    } catch (std::bad_alloc const&) {
      out_of_memory = true;
    } catch (...) {
    }
    test::allocations_left = -1;
    EXPECT_TRUE(copied || out_of_memory) << "nothing but bad_alloc may end the copy";
    auto const ids = held_ids(target);
    ASSERT_FALSE(ids.empty());
    // held_ids is sorted, so its last entry is the highest id in the target.
    EXPECT_LE(ids.back(), target.max_id);
    // Every copy the map names must still be held by the target.
    for (auto const& entry : target.copied_instances) EXPECT_FALSE(entry.second.expired());
    if (!copied) {
      // With the budget lifted, the same copy must succeed in this target.
      EXPECT_NO_THROW(target.add_entity(source->instance_by_id(5)));
    }
  }
  EXPECT_TRUE(copied);
}

}  // namespace
}  // namespace quorvane
