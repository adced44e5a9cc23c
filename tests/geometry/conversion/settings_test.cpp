/*
 * Tests of the settings record: defaults, the error raised when an entry without a default is
 * unset, independence of copies, positional access, and stream extraction of enumeration words and
 * comma-separated lists. Lists split at commas and convert each field with boost::lexical_cast,
 * appending to what the container already holds.
 */
#include "support/expect_throw.h"

#include <quorvane/geometry/conversion/settings.h>

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::settings_detail;

// has() is false while get() still returns the default, so has() reports only explicit assignment.
TEST(Settings, DefaultRecordReadsDefaults) {
  settings s;
  EXPECT_FALSE(s.get<LinearDeflection>().has());
  EXPECT_DOUBLE_EQ(s.get<LinearDeflection>().get(), 0.001);
  EXPECT_DOUBLE_EQ(s.get<AngularDeflection>().get(), 0.5);
  EXPECT_DOUBLE_EQ(s.get<Precision>().get(), 0.00001);
  EXPECT_DOUBLE_EQ(s.get<LengthUnitScale>().get(), 1.0);
  EXPECT_EQ(s.get<IteratorOutput>().get(), TRIANGULATED);
  EXPECT_TRUE(s.get<WeldVertices>().get());
  EXPECT_TRUE(s.get<ApplyDefaultMaterials>().get());
  EXPECT_FALSE(s.get<UseWorldCoords>().get());
  EXPECT_FALSE(s.get<UnifyShapes>().get());
  EXPECT_FALSE(s.get<ConvertBackUnits>().get());
  EXPECT_FALSE(s.get<CacheShapes>().get());
  EXPECT_EQ(s.get<MaxVoidsPerElement>().get(), 0);
  EXPECT_FALSE(s.get<CircleSegments>().has());
}

// Each entry has no default, so get() on a fresh record throws a runtime_error naming the entry.
TEST(Settings, UnsetWithoutDefaultThrowsNamedMessage) {
  struct row {
    char const* name;
    std::function<void(settings const&)> read;
    char const* message;
  } const rows[] = {
      {"apply offset", [](settings const& s) { s.get<ApplyOffset>().get(); },
       "Setting 'apply-offset' is not set and has no default"},
      {"max offset", [](settings const& s) { s.get<MaxOffset>().get(); },
       "Setting 'max-offset' is not set and has no default"},
      {"space transparency", [](settings const& s) { s.get<ForceSpaceTransparency>().get(); },
       "Setting 'force-space-transparency' is not set and has no default"},
  };
  settings s;
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(quorvane::test::error_text<std::runtime_error>([&] { r.read(s); }), r.message);
  }
}

TEST(Settings, CopiesAreIndependent) {
  settings a;
  a.get<LinearDeflection>() = 0.25;
  a.get<ApplyOffset>() = std::vector<double>{1, 2, 3};
  settings b = a;
  b.get<LinearDeflection>() = 0.5;
  // Appending through b's value leaves a's three numbers untouched, so copying duplicates the
  // stored vectors.
  b.get<ApplyOffset>().value->push_back(4);
  EXPECT_DOUBLE_EQ(a.get<LinearDeflection>().get(), 0.25);
  EXPECT_EQ(a.get<ApplyOffset>().get(), (std::vector<double>{1, 2, 3}));
  EXPECT_DOUBLE_EQ(b.get<LinearDeflection>().get(), 0.5);
  EXPECT_DOUBLE_EQ(a.get<MaxOffset>().value.value_or(-1), -1);
  a.get<MaxOffset>() = 7.0;
  EXPECT_DOUBLE_EQ(a.get<MaxOffset>().get(), 7.0);
}

// Position 0 is LinearDeflection and position 25 is IteratorOutput, out of 102 entries.
TEST(Settings, TupleOrderMatchesPositions) {
  settings s;
  s.at<0>() = 0.125;
  s.at<25>() = NATIVE;
  EXPECT_DOUBLE_EQ(s.get<LinearDeflection>().get(), 0.125);
  EXPECT_EQ(s.get<IteratorOutput>().get(), NATIVE);
  EXPECT_EQ(settings::size, 102u);
}

// Words are matched without regard to case after leading blanks; an unknown word or an empty
// stream sets failbit and leaves the variable as it was.
TEST(Settings, EnumerationWords) {
  struct row {
    char const* name;
    char const* text;
    bool ok;
    IteratorOutputOptions expected;
  } const rows[] = {
      {"lower case", "native", true, NATIVE},
      {"mixed case", "Native", true, NATIVE},
      {"upper case", "SERIALIZED", true, SERIALIZED},
      {"leading blanks", "   triangulated", true, TRIANGULATED},
      {"unknown word", "NATIVE2", false, SERIALIZED},
      {"empty stream", "", false, SERIALIZED},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::istringstream in(r.text);
    IteratorOutputOptions v = SERIALIZED;
    in >> v;
    EXPECT_EQ(!in.fail(), r.ok);
    EXPECT_EQ(v, r.expected);
  }
  // Underscored words read in too, and the name tables hold upper-case words at the enumeration's
  // positions.
  std::istringstream dims("curves_surfaces_and_solids"), tri("polyhedron_with_holes");
  OutputDimensionalityTypes d = CURVES;
  TriangulationMethod t = TRIANGLE_MESH;
  dims >> d;
  tri >> t;
  EXPECT_EQ(d, CURVES_SURFACES_AND_SOLIDS);
  EXPECT_EQ(t, POLYHEDRON_WITH_HOLES);
  EXPECT_STREQ(output_dimensionality_names[1], "SURFACES_AND_SOLIDS");
  EXPECT_STREQ(triangulation_method_names[1], "POLYHEDRON_WITHOUT_HOLES");
}

// Extraction adds to the set instead of replacing it, and duplicates collapse.
TEST(Settings, CommaListIntoSetOfIntAccumulates) {
  std::set<int> ids;
  std::istringstream first("1,2,2");
  first >> ids;
  EXPECT_EQ(ids, (std::set<int>{1, 2}));
  std::istringstream second("3");
  second >> ids;
  EXPECT_EQ(ids, (std::set<int>{1, 2, 3}));
}

// The empty field between the commas fails lexical_cast for int after 1 was already inserted; for
// strings it is kept as "".
TEST(Settings, EmptyFieldFailsForIntButNotForString) {
  std::set<int> ids;
  std::istringstream in("1,,2");
  EXPECT_THROW(in >> ids, boost::bad_lexical_cast);
  EXPECT_EQ(ids, (std::set<int>{1}));

  std::set<std::string> names;
  std::istringstream again("1,,2");
  again >> names;
  EXPECT_EQ(names, (std::set<std::string>{"", "1", "2"}));
}

// Values are appended after the existing 9, so 0.5 lands at index 1; lexical_cast accepts "-INF"
// and "nan".
TEST(Settings, CommaListIntoVectorOfDouble) {
  std::vector<double> v{9};
  std::istringstream in("0.5,-INF,nan");
  in >> v;
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[1], 0.5);
  EXPECT_EQ(v[2], -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(v[3]));

  std::istringstream bad("1.5x");
  // The failed field adds nothing, so the size stays 4.
  EXPECT_THROW(bad >> v, boost::bad_lexical_cast);
  EXPECT_EQ(v.size(), 4u);
}

// An exhausted stream still yields one empty field: "" for strings, a conversion error for int.
TEST(Settings, ExhaustedStreamAddsEmptyString) {
  std::istringstream in("");
  std::set<std::string> names;
  in >> names;
  EXPECT_EQ(names, (std::set<std::string>{""}));
  std::set<int> ids;
  std::istringstream none("");
  EXPECT_THROW(none >> ids, boost::bad_lexical_cast);
}

// 2147483648 is one past the int maximum, so it throws after -7 and +4 (sign accepted) were
// inserted.
TEST(Settings, IntOutsideRangeFails) {
  std::set<int> ids;
  std::istringstream in("-7,+4,2147483648");
  EXPECT_THROW(in >> ids, boost::bad_lexical_cast);
  EXPECT_EQ(ids, (std::set<int>{-7, 4}));
}

}  // namespace
