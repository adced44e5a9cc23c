/*
 * Tests of the native representation built from converted items: each test turns faces and
 * extrusions into conversion_result records with a "poly" test kernel and wraps them in native
 * together with settings, an entity name and an id. It then reads them back per item index, as one
 * compound, as summed area and volume, as projected areas and through serialization. Most tests
 * run a table of rows through one loop, with SCOPED_TRACE naming the row that fails.
 */
#include <quorvane/geometry/conversion/representation.h>
#include <quorvane/geometry/taxonomy/sweep.h>
#include <quorvane/parse/model/file.h>

#include <gtest/gtest.h>

#include "geometry/conversion/kernel_test_support.h"
#include "geometry/geometry_test_support.h"
#include "support/test_schema.h"

#include <memory>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using namespace geometry_test_support;
using namespace kernel_test_support;

// A unit square extruded along +z: depth 2 gives area 1 + 1 + 4 * 2 = 10 and volume 2.
std::shared_ptr<extrusion> box(double depth) {
  return std::make_shared<extrusion>(nullptr, face_of({square()}),
                                     std::make_shared<direction3>(0, 0, 1), depth);
}

settings in_millimetres(double scale) {
  settings s;
  s.get<settings_detail::ConvertBackUnits>() = true;
  s.get<settings_detail::LengthUnitScale>() = scale;
  return s;
}

class representation_test : public ::testing::Test {
 protected:
  // Every item goes through one kernel into a shared vector, so results keep item order; a failed
  // conversion marks the test but the loop goes on.
  std::vector<conversion_result> convert(std::vector<std::shared_ptr<item>> const& items) {
    auto k = test_kernel("poly", settings(), log);
    std::vector<conversion_result> results;
    for (auto const& i : items) EXPECT_TRUE(k->convert(i, results));
    return results;
  }

  // The first face line of the shape's text.
  static std::string first_face(conversion_result_shape const& s) {
    // Serialized under the identity matrix, so the coordinates show only the shape's own
    // placement.
    std::string text;
    s.serialize(matrix4(), text);
    auto const begin = text.find("face");
    return text.substr(begin, text.find('\n', begin) - begin);
  }

  static double area(conversion_result_shape const& s) { return s.area().data()->to_double(); }

  record_logger log;
};

// Indices below zero or at or past the result count give a null shape and item_id 0; the others
// give the matching result's id.
TEST_F(representation_test, items_by_index) {
  auto placed = face_of({square()});
  placed->matrix = translation(1, 0, 0);
  auto const results = convert({placed, face_of({square(2)})});
  native n(settings(), "IfcWall", "1", results);
  struct row {
    int index;
    bool valid;
  } const rows[] = {{-1, false}, {0, true}, {1, true}, {2, false}};
  for (auto const& r : rows) {
    SCOPED_TRACE(r.index);
    std::unique_ptr<conversion_result_shape> shape(n.item(r.index));
    EXPECT_EQ(shape != nullptr, r.valid);
    // The cast and the indexing are reached only for valid rows, so -1 never indexes results.
    EXPECT_EQ(n.item_id(r.index), r.valid ? results[static_cast<std::size_t>(r.index)].item_id : 0);
  }
  std::unique_ptr<conversion_result_shape> first(n.item(0));
  // The unit square moved 1 along x has corners (1,0), (2,0), (2,1), (1,1).
  EXPECT_EQ(first_face(*first), "face 1 0 0 2 0 0 2 1 0 1 1 0") << "moved by its placement";
}

// Two unit squares give area 2; at scale 0.001 that becomes 2e6 and the first corner x = 1 becomes
// 1000. Switching conversion off, a scale of exactly 1, and default settings all leave the values
// as they are.
TEST_F(representation_test, compound_converts_back_into_model_units) {
  auto placed = face_of({square()});
  placed->matrix = translation(1, 0, 0);
  auto const results = convert({placed, face_of({square()})});
  struct row {
    char const* name;
    settings s;
    bool switched_off;
    double area;
    char const* first;
  } const rows[] = {
      {"millimetres", in_millimetres(0.001), false, 2e6, "face 1000 0 0 2000 0 0 2000 1000 0 1000 1000 0"},
      {"conversion switched off", in_millimetres(0.001), true, 2, "face 1 0 0 2 0 0 2 1 0 1 1 0"},
      {"scale exactly one", in_millimetres(1), false, 2, "face 1 0 0 2 0 0 2 1 0 1 1 0"},
      {"no conversion asked", settings(), false, 2, "face 1 0 0 2 0 0 2 1 0 1 1 0"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    native n(r.s, "IfcWall", "1", results);
    std::unique_ptr<conversion_result_shape> compound(n.as_compound(r.switched_off));
    ASSERT_TRUE(compound);
    EXPECT_NEAR(area(*compound), r.area, 1e-6);
    EXPECT_EQ(first_face(*compound), r.first);
    // Back conversion is applied to the compound, so the first result keeps its x translation of
    // 1.
    EXPECT_EQ(results[0].placement->ccomponents()(0, 3), 1) << "placements are not changed";
  }
  // With no results there is no compound to build.
  EXPECT_EQ(native(settings(), "IfcWall", "1", {}).as_compound(), nullptr);
}

// The open face adds area 1 to the box's 10 but no volume; in millimetres area 10 becomes 10e6 and
// volume 2 becomes 2e9.
TEST_F(representation_test, area_and_volume_of_the_compound) {
  struct row {
    char const* name;
    settings s;
    std::vector<conversion_result> results;
    bool ok;
    double area, volume;
  } const rows[] = {
      {"box of depth 2", settings(), convert({box(2)}), true, 10, 2},
      {"box and open face", settings(), convert({box(2), face_of({square(1, 5)})}), true, 11, 2},
      {"box in millimetres", in_millimetres(0.001), convert({box(2)}), true, 10e6, 2e9},
      {"no results", settings(), {}, false, 0, 0},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    native n(r.s, "IfcWall", "1", r.results);
    // Both start at -1, so the zero expected on the "no results" row shows that the outputs are
    // written even when false is returned.
    double a = -1, v = -1;
    EXPECT_EQ(n.calculate_surface_area(a), r.ok);
    EXPECT_EQ(n.calculate_volume(v), r.ok);
    EXPECT_NEAR(a, r.area, 1e-6 * (1 + r.area));
    EXPECT_NEAR(v, r.volume, 1e-6 * (1 + r.volume));
  }
}

// Under the identity matrix the 1 by 2 sides give x and y sums of 4, halved to 2; the box's top
// and bottom give 2, halved to 1, plus 1 for the open face.
TEST_F(representation_test, projected_areas_halve_closed_shapes) {
  // The closed box sees each direction twice; the open face once.
  native n(settings(), "IfcWall", "1", convert({box(2), face_of({square(1, 5)})}));
  double x = -1, y = -1, z = -1;
  EXPECT_TRUE(n.calculate_projected_surface_area(std::make_shared<matrix4>(), x, y, z));
  EXPECT_NEAR(x, 2, 1e-12);
  EXPECT_NEAR(y, 2, 1e-12);
  EXPECT_NEAR(z, 1 + 1, 1e-12);
}

// Each result adds four numbers: colour and 1 - transparency (0.25 gives 0.75). A missing style
// gives -1s, a flagged style uses its second colour when it has one and otherwise its first, and a
// style without colours gives black.
TEST_F(representation_test, serialization_lists_one_colour_per_result) {
  quorvane::logger model_log;
  quorvane::file model(&quorvane::test::test_schema(), quorvane::filetype::spf, "", model_log);

  auto diffuse_only = style_of(0.2, 0.4, 0.6);
  diffuse_only->transparency = 0.25;
  // Only this style has an instance, so 42 is the only id; every other result gets -1.
  diffuse_only->instance =
      model.create(quorvane::test::test_schema().declaration_by_name("IfcWall"), 42);
  auto flagged_without_second = style_of(0.5, 0.5, 0.5);
  flagged_without_second->flag = true;
  auto flagged = style_of(0.5, 0.5, 0.5);
  flagged->flag = true;
  flagged->second_colour = colour(0.9, 0.8, 0.7);
  auto colourless = std::make_shared<style>("none");

  std::vector<std::shared_ptr<item>> items;
  for (auto const& s : {diffuse_only, std::shared_ptr<style>(), flagged_without_second, flagged, colourless}) {
    auto f = face_of({square()});
    f->surface_style = s;
    items.push_back(f);
  }
  native n(settings(), "IfcWall", "3", convert(items));
  serialization s(n);
  EXPECT_EQ(s.entity, "IfcWall");
  EXPECT_EQ(s.id, "3");
  EXPECT_EQ(s.surface_styles, (std::vector<double>{0.2, 0.4, 0.6, 0.75,  //
                                                   -1, -1, -1, 1,       //
                                                   0.5, 0.5, 0.5, 1,    //
                                                   0.9, 0.8, 0.7, 1,    //
                                                   0, 0, 0, 1}));
  EXPECT_EQ(s.surface_style_ids, (std::vector<int>{42, -1, -1, -1, -1}));
  std::unique_ptr<conversion_result_shape> compound(n.as_compound());
  std::string expected;
  compound->serialize(matrix4(), expected);
  EXPECT_EQ(s.text, expected);
  // The text starts with the compound header counting the five results.
  EXPECT_EQ(s.text.substr(0, 11), "compound 5\n");

  // An empty representation serializes to empty text and empty lists.
  serialization none(native(settings(), "IfcWall", "4", {}));
  EXPECT_TRUE(none.text.empty());
  EXPECT_TRUE(none.surface_styles.empty());
  EXPECT_TRUE(none.surface_style_ids.empty());
}

}  // namespace
