/*
 * Builds the triangle mesh of one product. The constructor walks the native results in order. For
 * each result it first folds the previous result's weld count into weld_offset and clears the weld
 * table, then picks a material index and lets the result's shape triangulate itself into this mesh
 * through addVertex. Only after every result has been added does rebase_vertices_ run, so one
 * shift applies to the whole mesh. Styles are deduplicated by object identity in material_index.
 */
#include <quorvane/geometry/conversion/triangulation.h>

#include <quorvane/geometry/conversion/default_styles.h>
#include <quorvane/geometry/taxonomy/conversion_log.h>
#include <quorvane/parse/core/logger.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {
namespace geom {

using namespace settings_detail;

triangulation::triangulation(geom::settings const& s) : representation(s, std::string(), std::string()) {}

triangulation::triangulation(native const& n) : representation(n.shared_settings(), n.entity, n.id) {
  auto const& defaults = settings().get<ApplyDefaultMaterials>();
  // Default materials are on unless ApplyDefaultMaterials is present and false; an absent setting
  // counts as true.
  bool const default_materials = !(defaults.has() && !defaults.get());
  for (auto const& r : n.results) {
    // Vertex numbering continues across results. For example, if the first result welded 4
    // distinct vertices (indices 0 to 3), this makes weld_offset 4, and the next result's first
    // new vertex gets index 4.
    weld_offset += welds.size();
    welds.clear();
    // Stays -1 when the result has no style and default materials are off.
    int material = -1;
    if (r.style) {
      material = material_index(r.style);
    } else if (default_materials) {
      std::shared_ptr<taxonomy::style> const style = get_default_style(entity);
      material = material_index(style);
    }
    r.shape->triangulate(settings(), *r.placement, this, r.item_id, material, conversion_logger());
  }
  rebase_vertices_();
}

triangulation::~triangulation() = default;

triangulation* triangulation::empty(geom::settings const& s) { return new triangulation(s); }

// A linear search comparing shared_ptr values, so two distinct style objects with equal contents
// get separate indices.
int triangulation::material_index(std::shared_ptr<taxonomy::style> const& style) {
  auto it = std::find(materials.begin(), materials.end(), style);
  if (it != materials.end()) return static_cast<int>(it - materials.begin());
  materials.push_back(style);
  return static_cast<int>(materials.size() - 1);
}

int triangulation::addVertex(int item_id, int material_index, double x, double y, double z) {
  // Conversion happens before the weld key is built, so welding compares model-unit coordinates.
  // For example, with a scale of 0.001, x = 1.5 becomes 1500.
  auto const& convert = settings().get<ConvertBackUnits>();
  if (convert.has() && convert.get()) {
    double const scale = settings().get<LengthUnitScale>().get();
    x /= scale;
    y /= scale;
    z /= scale;
  }
  auto const& weld = settings().get<WeldVertices>();
  int const next = static_cast<int>(verts.size() / 3);
  bool const finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
  // Welding is on unless WeldVertices is present and false.
  if (!(weld.has() && !weld.get())) {
    if (finite) {
      // The key includes item id and material, so one position used with two materials gives two
      // vertices. The index is computed from the table size before insertion.
      auto inserted = welds.emplace(weld_key(item_id, material_index, x, y, z),
                                    static_cast<int>(weld_offset + welds.size()));
      // An existing key returns its earlier index and appends nothing.
      if (!inserted.second) return inserted.first->second;
      verts.insert(verts.end(), {x, y, z});
      return inserted.first->second;
    }
    // A NaN cannot be ordered in the weld table; such a vertex stays on its own, and
    // counting it keeps the numbering of the vertices after it.
    ++weld_offset;
  }
  verts.insert(verts.end(), {x, y, z});
  return next;
}

// Normalising the pair makes (3, 1) and (1, 3) count as the same edge.
void triangulation::registerEdgeCount(int a, int b, std::map<std::pair<int, int>, int>& counts) {
  ++counts[std::make_pair(std::min(a, b), std::max(a, b))];
}

std::vector<double> triangulation::box_project_uvs(std::vector<double> const& vertices,
                                                   std::vector<double> const& normals) {
  std::size_t const count = vertices.size() / 3;
  std::vector<double> uvs(2 * count, 0.0);
  // Stops when normals run out; the remaining UVs stay (0, 0), as do trailing coordinates that
  // form no whole vertex.
  for (std::size_t i = 0; i < count && 3 * i + 2 < normals.size(); ++i) {
    double const x = vertices[3 * i], y = vertices[3 * i + 1], z = vertices[3 * i + 2];
    double const ax = std::abs(normals[3 * i]);
    double const ay = std::abs(normals[3 * i + 1]);
    double const az = std::abs(normals[3 * i + 2]);
    double u = 0, v = 0;
    // Comparisons are strict, so ties leave (0, 0). A normal of (0, 0, 1) projects onto the xy
    // plane: u = x, v = y.
    if (ax > ay && ax > az) {
      u = z;
      v = y;
    } else if (ay > ax && ay > az) {
      u = x;
      v = z;
    } else if (az > ax && az > ay) {
      u = x;
      v = y;
    }
    uvs[2 * i] = u;
    uvs[2 * i + 1] = v;
  }
  return uvs;
}

void triangulation::rebase_vertices_() {
  auto const& distance = settings().get<VertexRebaseDistance>();
  // Returns early when the distance is absent, zero, negative or NaN, or when there is no whole
  // vertex.
  if (!distance.has() || !(distance.get() > 0) || verts.size() < 3) return;
  auto const& convert = settings().get<ConvertBackUnits>();
  auto const& unit = settings().get<LengthUnitScale>();
  // Vertices converted back are in model units; multiplying by the unit scale gives metres for the
  // comparison against the distance.
  double const scale = convert.has() && convert.get() && unit.has() ? unit.get() : 1.0;

  std::size_t const whole = verts.size() / 3 * 3;
  double largest = 0;
  double low[3], high[3];
  std::fill(low, low + 3, std::numeric_limits<double>::infinity());
  std::fill(high, high + 3, -std::numeric_limits<double>::infinity());
  for (std::size_t i = 0; i < whole; ++i) {
    double const v = verts[i];
    largest = std::max(largest, std::abs(v));
    low[i % 3] = std::min(low[i % 3], v);
    high[i % 3] = std::max(high[i % 3], v);
  }
  // For example, with a distance of 1000, a scale of 0.001 and a largest coordinate of 2e6, the
  // extent is 2000 > 1000, so the vertices are rebased. A NaN extent returns here.
  if (!(scale * largest > distance.get())) return;

  // This is the bounding-box centre per axis: an x range of 100 to 300 gives 200. Original
  // coordinates are vert + offset.
  double const centre[3] = {(low[0] + high[0]) / 2, (low[1] + high[1]) / 2, (low[2] + high[2]) / 2};
  for (std::size_t i = 0; i < whole; ++i) verts[i] -= centre[i % 3];
  offset.assign(centre, centre + 3);
}

triangulation* conversion_result_shape::triangulate(settings const& s, logger& log) const {
  // One identity for every call: it is only read.
  static std::shared_ptr<taxonomy::matrix4> const identity = std::make_shared<taxonomy::matrix4>();
  // Held in a unique_ptr so the mesh is freed if triangulation throws; it is released to the
  // caller only on success.
  std::unique_ptr<triangulation> mesh(triangulation::empty(s));
  // An item id and material of -1 mark geometry that has no item and no style.
  triangulate(s, *identity, mesh.get(), -1, -1, log);
  return mesh.release();
}

}  // namespace geom
}  // namespace quorvane
