/*
 * Tests how get_unit finds a unit of a named type through the unit assignment of a project or
 * project library, and returns that unit with its factor. Each model is built by joining fixed
 * STEP lines. The first suite reads every case both fully and lazily. Further cases check that a
 * gap anywhere in the chain raises a quorvane exception naming the attribute at fault, and that
 * the same message comes back from memory, from a lazy read, and from a rocks_db store before and
 * after it is reopened.
 */
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>

#include "parse/model/model_text.h"
#include "support/test_schema.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

using test::model_fixture;

// A project whose unit assignment #2 lists the units given.
std::string project_with_units(std::string const& list) {
  // The ninth project attribute (index 8) refers to #2. The list is pasted in as given, so "$"
  // leaves the assignment's units unset.
  return "#1=IFCPROJECT('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,#2);\n#2=IFCUNITASSIGNMENT(" + list + ");\n";
}

std::string const metre = "#10=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n";
// The MILLI prefix is what gives the 0.001 factor expected below.
std::string const millimetre = "#11=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n";
std::string const radian = "#12=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n";
std::string const dimensions = "#13=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n";
// A foot of 0.3048 of #10 and of 304.8 of #11.
std::string const foot = "#14=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048),#10);\n"
                         "#15=IFCCONVERSIONBASEDUNIT(#13,.LENGTHUNIT.,'FOOT',#14);\n";
// The same foot given through millimetres: 304.8 × 0.001 = 0.3048.
std::string const foot_in_millimetres = "#16=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(304.8),#11);\n"
                                        "#17=IFCCONVERSIONBASEDUNIT(#13,.LENGTHUNIT.,'FOOT',#16);\n";

struct unit_case {
  char const* name;
  std::string data;
  char const* unit_type;
  unsigned unit;  // 0: none
  double factor;
};

class units : public model_fixture, public ::testing::WithParamInterface<unit_case> {};

TEST_P(units, come_from_the_unit_assignment) {
  auto const& c = GetParam();
  for (bool lazily : {false, true}) {
    auto model = open_text(c.data, lazily);
    ASSERT_EQ(model->status, 0);
    auto const found = model->get_unit(c.unit_type);
    // An expired handle stands for "no unit found" and is compared as 0.
    EXPECT_EQ(found.first.expired() ? 0u : found.first.id(), c.unit);
    EXPECT_DOUBLE_EQ(found.second, c.factor);
  }
}

// Matches depend on the unit type alone, so #12 is passed over for LENGTHUNIT. The list (#11,#10)
// returns #10, the last match, with factor 0.001 × 1 = 0.001. A lowercase type or a missing
// project gives no unit and factor 1.0. A project library serves as well as a project.
INSTANTIATE_TEST_SUITE_P(
    cases, units,
    ::testing::Values(
        unit_case{"millimetre", project_with_units("(#12,#11)") + millimetre + radian, "LENGTHUNIT", 11, 0.001},
        unit_case{"metre", project_with_units("(#10)") + metre, "LENGTHUNIT", 10, 1.0},
        unit_case{"other_unit_type", project_with_units("(#10,#12)") + metre + radian, "PLANEANGLEUNIT", 12, 1.0},
        unit_case{"no_unit_of_that_type", project_with_units("(#12)") + radian, "LENGTHUNIT", 0, 1.0},
        unit_case{"unit_type_is_case_sensitive", project_with_units("(#10)") + metre, "lengthunit", 0, 1.0},
        unit_case{"foot_in_metres", project_with_units("(#15)") + metre + dimensions + foot, "LENGTHUNIT", 15,
                  0.3048},
        unit_case{"foot_in_millimetres", project_with_units("(#17)") + millimetre + dimensions + foot_in_millimetres,
                  "LENGTHUNIT", 17, 304.8 * 0.001},
        unit_case{"every_match_multiplies_in", project_with_units("(#11,#10)") + metre + millimetre, "LENGTHUNIT",
                  10, 0.001},
        unit_case{"library_context_without_project",
                  "#1=IFCPROJECTLIBRARY('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,#2);\n#2=IFCUNITASSIGNMENT((#11));\n" +
                      millimetre,
                  "LENGTHUNIT", 11, 0.001},
        unit_case{"no_project_or_context", metre, "LENGTHUNIT", 0, 1.0}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(model_fixture, units_need_a_unit_assignment_and_a_schema) {
  // The unit assignment at index 8 is left unset.
  auto model = open_text("#1=IFCPROJECT('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,$);\n", false);
  ASSERT_EQ(model->status, 0);
  try {
    model->get_unit("LENGTHUNIT");
    FAIL() << "answered without a unit assignment";
  } catch (exception const& e) {
    EXPECT_STREQ(e.what(), "Requested type <instance> does not match actual type <null> at index 8");
  }

  // A file built uninitialized has no schema, so get_unit refuses before it reads any instance.
  file none(uninitialized_tag{}, log);
  try {
    none.get_unit("LENGTHUNIT");
    FAIL() << "answered without a schema";
  } catch (exception const& e) {
    EXPECT_STREQ(e.what(), "No schema loaded");
  }
}

// Units that cannot be read fail alike on every storage: in memory, indexed lazily, and
// in a model store the model was copied into (the copy itself keeps its numbers). A
// store once read a missing unit assignment as damaged data, a std::runtime_error that
// ended the copy.
struct unreadable_units_case {
  char const* name;
  std::string data;
  std::string message;
};

class unreadable_units : public model_fixture, public ::testing::WithParamInterface<unreadable_units_case> {};

TEST_P(unreadable_units, fail_alike_on_every_storage) {
  auto const& c = GetParam();
  // The quorvane exception handler comes first, so it is tried before the generic std::exception
  // one. ADD_FAILURE does not stop the test, so every storage is still checked after one of them
  // fails.
  auto expect_refusal = [&](file& model, char const* storage) {
    try {
      model.get_unit("LENGTHUNIT");
      ADD_FAILURE() << storage << ": answered";
    } catch (exception const& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << storage;
    } catch (std::exception const& e) {
      ADD_FAILURE() << storage << ": " << e.what();
    }
  };
  auto in_memory = open_text(c.data, false);
  ASSERT_EQ(in_memory->status, 0);
  expect_refusal(*in_memory, "memory");
  auto lazy = open_text(c.data, true);
  ASSERT_EQ(lazy->status, 0);
  expect_refusal(*lazy, "lazy");

  // dir comes from model_fixture, and the store is written under it.
  std::string const path = (dir / "store").string();
  {
    // The block ends the store's life before the same path is opened again below.
    file store(&test::test_schema(), filetype::rocks_db, path, log);
    for (unsigned id : test::held_ids(*in_memory)) {
      // Each held instance is copied one by one, and every copy must succeed even though the units
      // it holds cannot be read.
      ASSERT_NO_THROW(store.add_entity(in_memory->instance_by_id(static_cast<int>(id)))) << "#" << id;
    }
    EXPECT_EQ(test::held_ids(store).size(), test::held_ids(*in_memory).size());
    expect_refusal(store, "store");
  }
  file reopened(path, filetype::rocks_db, true, log);
  ASSERT_EQ(reopened.status, 0);
  expect_refusal(reopened, "store reopened");
}

// Each case cuts one link in the chain, and the index in the message names the attribute at fault:
// 8 for the project's assignment, 0 for the assignment's units, 3 for the conversion's measure,
// and 1 for the measure's unit.
INSTANTIATE_TEST_SUITE_P(
    cases, unreadable_units,
    ::testing::Values(
        unreadable_units_case{"project_without_a_unit_assignment",
                              "#1=IFCPROJECT('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,$);\n" + metre,
                              "Requested type <instance> does not match actual type <null> at index 8"},
        unreadable_units_case{"unit_assignment_without_its_units",
                              project_with_units("$") + metre,
                              "Requested type <aggregate of instance> does not match actual type <null> at index 0"},
        unreadable_units_case{"conversion_based_unit_without_its_factor",
                              project_with_units("(#15)") + dimensions +
                                  "#15=IFCCONVERSIONBASEDUNIT(#13,.LENGTHUNIT.,'FOOT',$);\n",
                              "Requested type <instance> does not match actual type <null> at index 3"},
        unreadable_units_case{"measure_without_its_unit",
                              project_with_units("(#15)") + metre + dimensions +
                                  "#14=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048),$);\n"
                                  "#15=IFCCONVERSIONBASEDUNIT(#13,.LENGTHUNIT.,'FOOT',#14);\n",
                              "Requested type <instance> does not match actual type <null> at index 1"}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
