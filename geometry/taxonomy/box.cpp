/*
 * Builds box solids from corner coordinates. Every face gets four new corner points and one
 * external loop of four straight edges. The three-argument overload puts the corner at the origin.
 */
#include <quorvane/geometry/taxonomy/box.h>

namespace quorvane {
namespace geom {

using namespace taxonomy;

std::shared_ptr<solid> create_box(double x, double y, double z, double dx, double dy, double dz) {
  // Faces in order: x0, x1, y0, y1, z0, z1.
  double const x0 = x, x1 = x + dx, y0 = y, y1 = y + dy, z0 = z, z1 = z + dz;
  // Seen from outside, each loop runs clockwise for positive extents.
  Eigen::Vector3d const faces[6][4] = {
      {{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}},
      {{x1, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0}},
      {{x0, y0, z0}, {x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}},
      {{x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}},
      {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}},
      {{x0, y0, z1}, {x0, y1, z1}, {x1, y1, z1}, {x1, y0, z1}},
  };
  auto result = std::make_shared<solid>();
  auto sh = std::make_shared<shell>();
  result->children.push_back(sh);
  for (auto const& vertices : faces) {
    auto f = std::make_shared<face>();
    auto l = std::make_shared<loop>();
    // The single loop is marked external; its closed flag is left unset.
    l->external = true;
    std::shared_ptr<point3> corners[4];
    for (int i = 0; i < 4; ++i) corners[i] = std::make_shared<point3>(vertices[i]);
    for (int i = 0; i < 4; ++i) {
      // Edge i runs from corner i to corner (i+1) mod 4, so the fourth edge closes back to corner
      // 0.
      l->children.push_back(std::make_shared<edge>(corners[i], corners[(i + 1) % 4]));
    }
    f->children.push_back(l);
    sh->children.push_back(f);
  }
  return result;
}

std::shared_ptr<solid> create_box(double dx, double dy, double dz) {
  return create_box(0, 0, 0, dx, dy, dz);
}

}  // namespace geom
}  // namespace quorvane
