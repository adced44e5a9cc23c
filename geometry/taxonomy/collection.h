// Topology collections: loops of edges, faces of loops, shells of faces, solids of
// shells, and the general collection, loft and boolean result of any geometric items.
// Children are shared, never null, and every in-place change of a child (reverse,
// segment counts, a loop's cached function) is seen by every holder. Copies and clones
// are new items: a new id, no hash, instance, orientation, style or placement, the same
// children. Not thread-safe for writing.
#ifndef QUORVANE_GEOMETRY_TAXONOMY_COLLECTION_H
#define QUORVANE_GEOMETRY_TAXONOMY_COLLECTION_H

#include <quorvane/geometry/taxonomy/edge.h>
#include <quorvane/geometry/taxonomy/item.h>
#include <quorvane/geometry/taxonomy/point3.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace geom {
class settings;
namespace taxonomy {

class piecewise_function;

template <typename T>
class QUORVANE_GEOMETRY_API collection_base : public geom_item {
 public:
  std::vector<std::shared_ptr<T>> children;

  collection_base() = default;
  // A new item sharing the children; nothing else is copied.
  collection_base(collection_base const& other);
  ~collection_base() override;

  // Reverses the order of the children, then each child. A child that cannot be
  // reversed throws topology_error after the earlier ones were reversed.
  void reverse() override;
  void print(std::ostream& os, int indent = 0) const override;
  // Members that follow the children in the dump; nothing here.
  virtual void print_impl(std::ostream& os, int indent) const;
};

class edge;
class loop;
class face;
class shell;

extern template class QUORVANE_GEOMETRY_API collection_base<geom_item>;
extern template class QUORVANE_GEOMETRY_API collection_base<edge>;
extern template class QUORVANE_GEOMETRY_API collection_base<loop>;
extern template class QUORVANE_GEOMETRY_API collection_base<face>;
extern template class QUORVANE_GEOMETRY_API collection_base<shell>;

class QUORVANE_GEOMETRY_API loop : public collection_base<edge> {
 public:
  // An outer boundary; readers differ on what unset means.
  std::optional<bool> external;
  std::optional<bool> closed;
  // The piecewise function made from this loop, kept for later requests.
  std::optional<std::shared_ptr<piecewise_function>> cached_function;
  // Vertex tags by which loft sections are matched.
  std::optional<std::vector<std::string>> tags;

  loop() = default;
  loop(loop const&) = default;
  ~loop() override;

  item* clone_() const override;
  kinds kind() const override { return LOOP; }
  std::size_t calc_hash() const override;

  // Point or derivative at t in [0, n] (n edges); throws std::runtime_error outside it
  // and for an empty loop.
  Eigen::Vector3d evaluate(int derivative, double t) const;
  // The edges' polygons joined, closed when `closed` says so; placement applied.
  std::vector<point3> to_polygon(settings const& s) const;
};

class QUORVANE_GEOMETRY_API face : public collection_base<loop> {
 public:
  // The surface the face lies on; empty when it lies in the plane of its loops.
  std::shared_ptr<item> basis;

  face() = default;
  face(face const&) = default;
  ~face() override;

  item* clone_() const override;
  kinds kind() const override { return FACE; }
  std::size_t calc_hash() const override;
  void print_impl(std::ostream& os, int indent) const override;
};

class QUORVANE_GEOMETRY_API shell : public collection_base<face> {
 public:
  // Unset: unknown.
  std::optional<bool> closed;

  shell() = default;
  shell(shell const&) = default;
  ~shell() override;

  item* clone_() const override;
  kinds kind() const override { return SHELL; }
  std::size_t calc_hash() const override;
  void print_impl(std::ostream& os, int indent) const override;

  // A representative location: the mean of the point trims of all edges, placements
  // not applied; the origin for a shell without point trims. A new point.
  std::shared_ptr<point3> centroid() const;
  // Every face planar or without basis and every edge straight or without basis.
  bool is_polyhedral() const;
  // All edge end points within tolerance of one plane; false for degenerate input.
  bool is_coplanar(double tolerance) const;
  // Every edge matched by exactly one reversed edge.
  bool is_manifold() const;
};

class QUORVANE_GEOMETRY_API solid : public collection_base<shell> {
 public:
  solid() = default;
  solid(solid const&) = default;
  ~solid() override;

  item* clone_() const override;
  kinds kind() const override { return SOLID; }
  std::size_t calc_hash() const override;
};

// Sections (loops or faces) along an optional axis item.
class QUORVANE_GEOMETRY_API loft : public collection_base<geom_item> {
 public:
  std::shared_ptr<geom_item> axis;

  loft() = default;
  loft(loft const&) = default;
  ~loft() override;

  item* clone_() const override;
  kinds kind() const override { return LOFT; }
  std::size_t calc_hash() const override;
  void print_impl(std::ostream& os, int indent) const override;

  // The axis (when present) and every section are polygonal; false without sections.
  bool is_polygonal() const;
  // A copy whose sections correspond edge by edge. Throws std::runtime_error when the
  // sections do not correspond.
  std::shared_ptr<loft> make_compatible_sections(settings const& s) const;
  // A compatible copy whose boundaries are straight edges only. Throws std::runtime_error.
  std::shared_ptr<loft> make_polygonal_sections(settings const& s) const;
  // A shell of planar triangles joining the sections. Throws std::runtime_error for a
  // loft that is not polygonal or has fewer than two corresponding sections.
  std::shared_ptr<shell> to_polyhedron() const;
};

// A plain group: its placement applies to all children, its style to the unstyled ones.
class QUORVANE_GEOMETRY_API collection : public collection_base<geom_item> {
 public:
  collection() = default;
  collection(collection const&) = default;
  ~collection() override;

  item* clone_() const override;
  kinds kind() const override { return COLLECTION; }
  std::size_t calc_hash() const override;
};

// The operands of a boolean operation, first operand first.
class QUORVANE_GEOMETRY_API boolean_result : public collection_base<geom_item> {
 public:
  enum operation_t { UNION, SUBTRACTION, INTERSECTION };
  operation_t operation = UNION;

  boolean_result() = default;
  boolean_result(boolean_result const&) = default;
  ~boolean_result() override;

  item* clone_() const override;
  kinds kind() const override { return BOOLEAN_RESULT; }
  std::size_t calc_hash() const override;
};

// A placed group node of a scene, known here by its kind only.
class QUORVANE_GEOMETRY_API node : public geom_item {
 public:
  using geom_item::geom_item;
  ~node() override;
  item* clone_() const override;
  kinds kind() const override { return NODE; }
  std::size_t calc_hash() const override;
};

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane

#endif
