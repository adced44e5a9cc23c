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
  return "#1=IFCPROJECT('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,#2);\n#2=IFCUNITASSIGNMENT(" + list + ");\n";
}

std::string const metre = "#10=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n";
std::string const millimetre = "#11=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n";
std::string const radian = "#12=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n";
std::string const dimensions = "#13=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n";
// A foot of 0.3048 of #10 and of 304.8 of #11.
std::string const foot = "#14=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048),#10);\n"
                         "#15=IFCCONVERSIONBASEDUNIT(#13,.LENGTHUNIT.,'FOOT',#14);\n";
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
    EXPECT_EQ(found.first.expired() ? 0u : found.first.id(), c.unit);
    EXPECT_DOUBLE_EQ(found.second, c.factor);
  }
}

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
  auto model = open_text("#1=IFCPROJECT('2O2Fr$t4X7Zf8NOew3FLOH',$,$,$,$,$,$,$,$);\n", false);
  ASSERT_EQ(model->status, 0);
  try {
    model->get_unit("LENGTHUNIT");
    FAIL() << "answered without a unit assignment";
  } catch (exception const& e) {
    EXPECT_STREQ(e.what(), "Requested type <instance> does not match actual type <null> at index 8");
  }

  file none(uninitialized_tag{}, log);
  try {
    none.get_unit("LENGTHUNIT");
    FAIL() << "answered without a schema";
  } catch (exception const& e) {
    EXPECT_STREQ(e.what(), "No schema loaded");
  }
}

}  // namespace
}  // namespace quorvane
