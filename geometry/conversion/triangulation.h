// The triangle-mesh representation of one product: every conversion result's shape
// triangulates itself into the one mesh, tagged with the result's item id and a material
// index into `materials`. Vertices are welded per result (only vertices of the same item
// and material within one result are joined), coordinates can be converted back into
// the model's length unit, unstyled geometry gets the default style of its IFC class,
// and vertices far from the origin are moved close to it, the shift kept in `offset`.
//
// Kernels fill the mesh through `addVertex` and the public lists. The weld table holds
// at most one result's vertices at a time.
// Ownership: the mesh shares its styles with the results and the default-style table.
// Threads: no locks; a mesh is filled by one thread and only read afterwards.
#ifndef QUORVANE_GEOMETRY_CONVERSION_TRIANGULATION_H
#define QUORVANE_GEOMETRY_CONVERSION_TRIANGULATION_H

#include <quorvane/geometry/conversion/representation.h>
#include <quorvane/geometry/taxonomy/style.h>

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace quorvane {
namespace geom {

class QUORVANE_GEOMETRY_API triangulation : public representation {
 public:
  using weld_key = std::tuple<int, int, double, double, double>;

  // Triangulates every result of n in order, then rebases. The shapes log to the
  // conversion logger (conversion_log.h); errors of a shape's triangulation propagate.
  explicit triangulation(native const& n);
  ~triangulation() override;

  // A new, empty mesh owned by the caller, with no entity and no id.
  static triangulation* empty(geom::settings const& s);

  // The index of the vertex at (x, y, z): a new one, or the one welded to it. Converts
  // back into model units when ConvertBackUnits is set and true. A vertex with a
  // non-finite coordinate is never welded: it always becomes a new vertex.
  int addVertex(int item_id, int material_index, double x, double y, double z);
  // Counts one more use of the undirected edge (min(a, b), max(a, b)).
  static void registerEdgeCount(int a, int b, std::map<std::pair<int, int>, int>& counts);
  // Two UV coordinates per whole vertex by box projection along the dominant normal
  // axis; (0, 0) on a tie and where normals run out.
  static std::vector<double> box_project_uvs(std::vector<double> const& vertices,
                                             std::vector<double> const& normals);

  // x, y, z per vertex, in the order added.
  std::vector<double> verts;
  // Triangles: three vertex indices each.
  std::vector<int> faces;
  // Polygons without holes: the vertex indices of each.
  std::vector<std::vector<int>> polygons;
  // Polygons with holes: the loops of each, outer loop first.
  std::vector<std::vector<std::vector<int>>> polygons_with_holes;
  // x, y, z per vertex.
  std::vector<double> normals;
  // u, v per vertex.
  std::vector<double> uvs;
  // Pairs of vertex indices.
  std::vector<int> edges;
  // One material index per triangle.
  std::vector<int> material_ids;
  // The distinct styles in order of first use; a material index is a position here.
  std::vector<std::shared_ptr<taxonomy::style>> materials;
  // One item id per triangle.
  std::vector<int> item_ids;
  // One item id per edge.
  std::vector<int> edge_item_ids;
  // The rebase shift; {0, 0, 0} unless the vertices were moved.
  std::vector<double> offset{0.0, 0.0, 0.0};
  // Vertices welded for the results before the current one.
  std::uint64_t weld_offset = 0;
  // The weld table of the current result.
  std::map<weld_key, int> welds;

 protected:
  // Moves the vertices so that their bounding box is centred on the origin when the
  // largest coordinate (in metres) exceeds VertexRebaseDistance; keeps the shift.
  void rebase_vertices_();

 private:
  explicit triangulation(geom::settings const& s);
  // The index of the style in `materials`, by object identity; appended when new.
  int material_index(std::shared_ptr<taxonomy::style> const& style);
};

}  // namespace geom
}  // namespace quorvane

#endif
