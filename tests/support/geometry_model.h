// Step text of generated models in the small geometry schema of the iterator tests' plugins
// (tests/plugins/iterator/geometry_schema.cpp, served as "QVGEOM"), which its mapping
// turns into geometry: a project with a site, a building and a storey that contains every
// product, and `tasks` representations, each a closed box of six poly-loop faces (or one
// triangle) used by `products_per_task` walls. Wall k (counted over all tasks from 0)
// stands at (origin_x + spacing * k, 0, 0); every representation's box spans
// (0, 0, 0) to (1, 2, 3) in its product's coordinates. GlobalIds are distinct and the
// same options give the same text.
#ifndef QUORVANE_TESTS_SUPPORT_GEOMETRY_MODEL_H
#define QUORVANE_TESTS_SUPPORT_GEOMETRY_MODEL_H

#include <string>

namespace quorvane {
namespace test {

struct geometry_model_options {
  int tasks = 10;
  int products_per_task = 1;
  double spacing = 10.0;
  double origin_x = 0.0;
  // One triangle per representation instead of a box.
  bool triangles = false;
  // The products of a task share one local placement (at the first one's place).
  bool shared_placement = false;
  std::string schema = "QVGEOM";
};

std::string geometry_model(geometry_model_options const& options);

}  // namespace test
}  // namespace quorvane

#endif
