/*
 * Checks how triangulation builds its mesh: addVertex welding keyed on item, material and
 * coordinates, and the constructor fed by native() from kernel conversion results, with per-result
 * numbering, rebasing of far vertices and materials taken from styles or per-class defaults. It
 * also covers a shape triangulated on its own, box-projected texture coordinates and undirected
 * edge counting. Most tests run a table of rows under SCOPED_TRACE so a failure names its case.
 * The mesh_test fixture turns items into one conversion_result per face through the test kernel,
 * and native() wraps those results with an entity name and id.
 */
#include <quorvane/geometry/conversion/default_styles.h>
#include <quorvane/geometry/conversion/triangulation.h>

#include <gtest/gtest.h>

#include "geometry/conversion/kernel_test_support.h"
#include "geometry/geometry_test_support.h"

#include <cmath>
#include <limits>
#include <memory>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;
using namespace geometry_test_support;
using namespace kernel_test_support;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct vertex {
  int item;
  int material;
  double x, y, z;
};

// Equal element by element, NaN matching NaN.
void expect_same(std::vector<double> const& actual, std::vector<double> const& expected) {
  // Stops the test on a size mismatch so the loop below never indexes past the shorter vector.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // NaN compares unequal to itself, so EXPECT_EQ would always fail on it; a NaN expectation
    // instead only asks that the actual value is NaN as well.
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(actual[i])) << i;
    } else {
      EXPECT_EQ(actual[i], expected[i]) << i;
    }
  }
}

TEST(triangulation, add_vertex_welds_within_item_and_material) {
  settings unwelded;
  // get<> hands back a reference into the settings, so assigning through it changes that setting
  // in place.
  unwelded.get<settings_detail::WeldVertices>() = false;
  settings millimetres;
  millimetres.get<settings_detail::ConvertBackUnits>() = true;
  // With ConvertBackUnits and a scale of 0.001 the stored coordinates are divided by the scale:
  // (1.5, 0, -0.25) becomes (1500, 0, -250) in the row below.
  millimetres.get<settings_detail::LengthUnitScale>() = 0.001;

  // Triangles (0,1,2) and (0,2,3) of a unit square, each written out corner by corner, so corners
  // (0,0,0) and (1,1,0) arrive twice.
  std::vector<vertex> const two_triangles = {{1, 0, 0, 0, 0}, {1, 0, 1, 0, 0}, {1, 0, 1, 1, 0},
                                             {1, 0, 0, 0, 0}, {1, 0, 1, 1, 0}, {1, 0, 0, 1, 0}};
  struct row {
    char const* name;
    settings s;
    std::vector<vertex> added;
    std::vector<int> indices;
    std::vector<double> verts;
  } const rows[] = {
      {"two triangles sharing an edge", settings(), two_triangles, {0, 1, 2, 0, 2, 3},
       {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}},
      {"welding switched off", unwelded, two_triangles, {0, 1, 2, 3, 4, 5},
       {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0}},
      {"other material, other vertex", settings(), {{1, 0, 2, 2, 2}, {1, 1, 2, 2, 2}, {1, 0, 2, 2, 2}},
       {0, 1, 0}, {2, 2, 2, 2, 2, 2}},
      {"other item, other vertex", settings(), {{1, 0, 2, 2, 2}, {2, 0, 2, 2, 2}}, {0, 1},
       {2, 2, 2, 2, 2, 2}},
      {"metres back into millimetres", millimetres, {{1, 0, 1.5, 0, -0.25}}, {0}, {1500, 0, -250}},
      // A NaN cannot be ordered in the weld table: each such vertex stays on its own and
      // the vertices after it keep consecutive numbers.
      {"non-finite coordinates are never welded", settings(),
       {{1, 0, nan, 0, 0}, {1, 0, nan, 0, 0}, {1, 0, 1, 0, 0},
        {1, 0, 0, std::numeric_limits<double>::infinity(), 0}, {1, 0, 1, 0, 0}, {1, 0, 2, 0, 0}},
       {0, 1, 2, 3, 2, 4},
       {nan, 0, 0, nan, 0, 0, 1, 0, 0, 0, std::numeric_limits<double>::infinity(), 0, 2, 0, 0}},
  };
  // Traced on the first row: the fourth and fifth adds repeat the first and third corners with the
  // same item and material, so they return 0 and 2 and verts holds four points; with welding off
  // every add gets a fresh index and verts holds six.
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // empty() returns a raw pointer that the unique_ptr takes over.
    std::unique_ptr<triangulation> t(triangulation::empty(r.s));
    std::vector<int> indices;
    for (auto const& v : r.added) indices.push_back(t->addVertex(v.item, v.material, v.x, v.y, v.z));
    EXPECT_EQ(indices, r.indices);
    expect_same(t->verts, r.verts);
    // addVertex leaves entity, id and offset as empty() set them: blank names and a zero offset.
    EXPECT_TRUE(t->entity.empty());
    EXPECT_TRUE(t->id.empty());
    EXPECT_EQ(t->offset, (std::vector<double>{0, 0, 0}));
  }
}

// Fixture whose convert() runs each item through a test kernel built with the given settings and
// records every message in log.
class mesh_test : public ::testing::Test {
 protected:
  // One result per face, made by the test kernel.
  std::vector<conversion_result> convert(std::vector<std::shared_ptr<item>> const& items,
                                         settings const& s = settings()) {
    auto k = test_kernel("poly", s, log);
    std::vector<conversion_result> results;
    // Each convert call must succeed and appends to the shared vector, so results stay in item
    // order.
    for (auto const& i : items) EXPECT_TRUE(k->convert(i, results));
    return results;
  }
  record_logger log;
};

// Two identical unit squares each give four corners and two triangles; the second result's indices
// start at 4, and weld_offset is the count of vertices before the last result, here 4.
TEST_F(mesh_test, results_are_numbered_after_each_other) {
  auto const results = convert({face_of({square()}), face_of({square()})});
  triangulation t(native(settings(), "IfcWall", "7", results));
  EXPECT_EQ(t.entity, "IfcWall");
  EXPECT_EQ(t.id, "7");
  // The same coordinates in the second result make new vertices.
  EXPECT_EQ(t.verts.size(), 8u * 3);
  EXPECT_EQ(t.faces, (std::vector<int>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  EXPECT_EQ(t.weld_offset, 4u);
  EXPECT_EQ(t.welds.size(), 4u) << "the table holds the last result only";
}

// The face spans x 500..510, y 0..20, z 0..6, centre (505, 10, 3). When rebasing applies, offset
// holds that centre and each vertex is stored minus it, so (500,0,0) becomes (-5,-10,-3). A
// distance of 100 triggers it, 1000 does not; with millimetres the distance is compared against
// metre coordinates (600 leaves the face alone) while offset and verts come out in millimetres,
// e.g. 505000.
TEST_F(mesh_test, rebase_moves_far_vertices_to_the_origin) {
  auto far_face = [] {
    return face_of({closed_polyline({{500, 0, 0}, {510, 0, 0}, {510, 20, 6}, {500, 20, 6}})});
  };
  auto with = [](double distance, bool millimetres) {
    settings s;
    s.get<settings_detail::VertexRebaseDistance>() = distance;
    if (millimetres) {
      s.get<settings_detail::ConvertBackUnits>() = true;
      s.get<settings_detail::LengthUnitScale>() = 0.001;
    }
    return s;
  };
  struct row {
    char const* name;
    settings s;
    std::vector<double> offset;
    std::vector<double> verts;
  } const rows[] = {
      {"beyond the distance", with(100, false), {505, 10, 3},
       {-5, -10, -3, 5, -10, -3, 5, 10, 3, -5, 10, 3}},
      {"within the distance", with(1000, false), {0, 0, 0},
       {500, 0, 0, 510, 0, 0, 510, 20, 6, 500, 20, 6}},
      {"distance compared in metres", with(600, true), {0, 0, 0},
       {500000, 0, 0, 510000, 0, 0, 510000, 20000, 6000, 500000, 20000, 6000}},
      {"offset in model units", with(100, true), {505000, 10000, 3000},
       {-5000, -10000, -3000, 5000, -10000, -3000, 5000, 10000, 3000, -5000, 10000, 3000}},
      {"no distance set", settings(), {0, 0, 0}, {500, 0, 0, 510, 0, 0, 510, 20, 6, 500, 20, 6}},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    triangulation t(native(r.s, "IfcWall", "1", convert({far_face()})));
    EXPECT_EQ(t.offset, r.offset);
    ASSERT_EQ(t.verts.size(), r.verts.size());
    // Subtracting the offset and rescaling are floating-point steps, hence a tolerance rather than
    // exact equality.
    for (std::size_t i = 0; i < r.verts.size(); ++i) EXPECT_NEAR(t.verts[i], r.verts[i], 1e-9) << i;
  }
}

// red and same_red are separate style objects with the same colour; each face gives two triangles,
// so material_ids has two entries per face.
TEST_F(mesh_test, materials_by_style_object_and_default_styles) {
  auto const red = style_of(1, 0, 0);
  auto const same_red = style_of(1, 0, 0);
  auto styled = [](std::shared_ptr<style> const& s) {
    auto f = face_of({square()});
    f->surface_style = s;
    return f;
  };
  settings no_defaults;
  no_defaults.get<settings_detail::ApplyDefaultMaterials>() = false;

  {
    SCOPED_TRACE("styles compared by identity");
    // Faces styled red, same_red, red: the list gains red then same_red, and the third face reuses
    // index 0 because it carries the very object red, giving 0,0,1,1,0,0.
    triangulation t(native(settings(), "IfcWall", "1",
                           convert({styled(red), styled(same_red), styled(red)})));
    EXPECT_EQ(t.materials, (std::vector<std::shared_ptr<style>>{red, same_red}));
    EXPECT_EQ(t.material_ids, (std::vector<int>{0, 0, 1, 1, 0, 0}));
  }
  {
    SCOPED_TRACE("unstyled geometry gets the style of its class");
    // The unstyled face comes first, so the IfcDoor default lands at index 0 and red at 1.
    triangulation t(native(settings(), "IfcDoor", "1", convert({styled(nullptr), styled(red)})));
    ASSERT_EQ(t.materials.size(), 2u);
    EXPECT_EQ(t.materials[0], get_default_style("IfcDoor"));
    EXPECT_EQ(t.materials[0]->diffuse.ccomponents(), Eigen::Vector3d(0.55, 0.3, 0.15));
    EXPECT_EQ(t.material_ids, (std::vector<int>{0, 0, 1, 1}));
  }
  {
    SCOPED_TRACE("classes without entry share the default style");
    // Two class names without a default entry of their own get the identical style object, the
    // same one any other unlisted name gets.
    triangulation a(native(settings(), "IfcMeshTestFooting", "1", convert({styled(nullptr)})));
    triangulation b(native(settings(), "IfcMeshTestPile", "1", convert({styled(nullptr)})));
    ASSERT_EQ(a.materials.size(), 1u);
    EXPECT_EQ(a.materials, b.materials);
    EXPECT_EQ(a.materials[0], get_default_style("IfcMeshTestOther"));
  }
  {
    SCOPED_TRACE("default materials switched off");
    // With ApplyDefaultMaterials off an unstyled face gets no material: the list stays empty and
    // both triangles carry -1.
    triangulation t(native(no_defaults, "IfcDoor", "1", convert({styled(nullptr)})));
    EXPECT_TRUE(t.materials.empty());
    EXPECT_EQ(t.material_ids, (std::vector<int>{-1, -1}));
  }
}

// triangulate() on a bare shape has no item or material to tag, so each triangle gets -1 for both
// and the weld keys use -1 too; the first key in the table is the square's corner at the origin.
TEST_F(mesh_test, shape_triangulated_alone_has_no_item_and_no_material) {
  auto const results = convert({face_of({square()})});
  // The returned raw pointer is owned by the unique_ptr.
  std::unique_ptr<triangulation> t(results[0].shape->triangulate(settings(), log));
  EXPECT_EQ(t->verts.size(), 4u * 3);
  EXPECT_EQ(t->item_ids, (std::vector<int>{-1, -1}));
  EXPECT_EQ(t->material_ids, (std::vector<int>{-1, -1}));
  EXPECT_TRUE(t->materials.empty());
  EXPECT_EQ(t->welds.begin()->first, triangulation::weld_key(-1, -1, 0, 0, 0));
}

// The coordinates kept are the two other than the normal's largest-magnitude component. For vertex
// (1,2,3): x dominant (|-2|) gives (z,y) = (3,2), y dominant gives (x,z) = (1,3), and z dominant,
// even when negative, gives (x,y) = (1,2). A tie for the largest component, or no normal, yields
// (0,0).
TEST(triangulation, box_projection_follows_the_dominant_normal_axis) {
  std::vector<double> const vertices = {1, 2, 3};
  struct row {
    char const* name;
    std::vector<double> normals;
    std::vector<double> uvs;
  } const rows[] = {
      {"x dominant", {-2, 1, 1}, {3, 2}},
      {"y dominant", {0, 1, 0.5}, {1, 3}},
      {"z dominant, negative", {0, 0, -1}, {1, 2}},
      {"tie for the largest", {1, 1, 0}, {0, 0}},
      {"no normal", {}, {0, 0}},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(triangulation::box_project_uvs(vertices, r.normals), r.uvs);
  }
  // Two vertices but only one normal: the first projects along z to (1,2), the second gets (0,0).
  EXPECT_EQ(triangulation::box_project_uvs({1, 2, 3, 4, 5, 6}, {0, 0, 1}),
            (std::vector<double>{1, 2, 0, 0}))
      << "vertices beyond the normals keep (0, 0)";
}

// registerEdgeCount files each edge under (smaller, larger), so (5,2) and (2,5) both count towards
// key (2,5), which ends at 2.
TEST(triangulation, edge_counts_ignore_direction) {
  std::map<std::pair<int, int>, int> counts;
  triangulation::registerEdgeCount(5, 2, counts);
  triangulation::registerEdgeCount(2, 5, counts);
  triangulation::registerEdgeCount(2, 3, counts);
  EXPECT_EQ(counts, (std::map<std::pair<int, int>, int>{{{2, 5}, 2}, {{2, 3}, 1}}));
}

}  // namespace
