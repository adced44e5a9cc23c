// The test mapping plugin of the test schema's IFC4, loaded through the mapping registry:
// the representation items the schema has become taxonomy items that keep their instance.
#include "geometry/conversion/registry_test_support.h"

#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/mapping_registry.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/edge.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/point3.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace quorvane;
using namespace quorvane::geom;

// A STEP file in the IFC4 schema: a polyloop and a polyline over two 3D points and one 2D point, a
// direction, a wall without placement or representation, and a property value.
std::string const data =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
    "FILE_NAME('m.ifc','',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
    "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((4.,0.,0.));\n"
    "#3=IFCCARTESIANPOINT((4.,3.));\n#4=IFCPOLYLOOP((#1,#2,#3));\n#5=IFCPOLYLINE((#1,#2,#3));\n"
    "#6=IFCDIRECTION((0.,0.,1.));\n"
    "#7=IFCWALL('0kTKCsugf1mQ9Q3f60qN4$',$,'Wall',$,$,$,$,$,.STANDARD.);\n"
    "#8=IFCPROPERTYSINGLEVALUE('IsExternal',$,IFCBOOLEAN(.T.),$);\nENDSEC;\nEND-ISO-10303-21;\n";

// The start point of each edge; std::get throws if an edge starts with anything other than a
// point3.
std::vector<Eigen::Vector3d> starts(taxonomy::loop const& l) {
  std::vector<Eigen::Vector3d> out;
  for (auto const& e : l.children) {
    out.push_back(std::get<std::shared_ptr<taxonomy::point3>>(e->start)->ccomponents());
  }
  return out;
}

TEST(ifc4_mapping, ItemsOfTheTestSchemaBecomeTaxonomyItems) {
  test::test_schema();
  registry_test::search_folder plugins("");
  logger log;
  std::string copy = data;
  // The file constructor takes a mutable char pointer, hence the local copy of the text.
  file model(copy.data(), static_cast<int>(copy.size()), log);
  settings s;
  std::unique_ptr<abstract_mapping> m(geom::impl::mapping_implementations().construct(&model, s, log));
  // The ifc4 mapping came from a plugin file found through the search folder, not from a static
  // binding.
  EXPECT_TRUE(geom::impl::mapping_registry_instance().entries().at("ifc4").module.is_dynamic());

  auto const loop = std::dynamic_pointer_cast<taxonomy::loop>(m->map(model.instance_by_id(4)));
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->instance.id(), 4u);
  EXPECT_TRUE(loop->closed.value_or(false));
  // Point #3 is 2D, so its start comes out with z = 0 as (4, 3, 0).
  EXPECT_EQ(starts(*loop), (std::vector<Eigen::Vector3d>{{0, 0, 0}, {4, 0, 0}, {4, 3, 0}}));

  auto const line = std::dynamic_pointer_cast<taxonomy::loop>(m->map(model.instance_by_id(5)));
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->closed.value_or(true));
  // Three points on an open polyline give two edges, while the closed polyloop has one edge per
  // point.
  EXPECT_EQ(line->children.size(), 2u);

  auto const wall = std::dynamic_pointer_cast<taxonomy::collection>(m->map(model.instance_by_id(7)));
  ASSERT_NE(wall, nullptr);
  // The wall maps to a collection with an identity placement.
  ASSERT_NE(wall->matrix, nullptr);
  EXPECT_TRUE(wall->matrix->ccomponents().isIdentity());
  // A property value maps to nothing.
  EXPECT_EQ(m->map(model.instance_by_id(8)), nullptr);
  EXPECT_EQ(m->map(model.instance_by_id(6))->kind(), taxonomy::DIRECTION3);

  std::vector<geometry_conversion_task> tasks;
  m->conversion_tasks(tasks, {});
  // No conversion tasks come back when no products are asked for.
  EXPECT_TRUE(tasks.empty());
}

}  // namespace
