// The interface of spatial search trees over the elements the geometry iterator makes:
// box, point and ray selection, clash detection between two sets of products, distance
// reports and face styles. The library ships no tree; backends come from tree plugins
// through the tree registry. Every operation a backend does not override throws,
// naming the backend and the operation.
//
// The order of the virtual operations is part of the plugin protocol: never reorder,
// insert or remove one. A tree adds no synchronisation of its own; it is owned by its
// creator and destroyed through this interface.
#ifndef QUORVANE_GEOMETRY_CONVERSION_TREE_H
#define QUORVANE_GEOMETRY_CONVERSION_TREE_H

#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/geometry/taxonomy/style.h>
#include <quorvane/parse/core/express.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
class file;

namespace geom {

class element;
class iterator;

class QUORVANE_GEOMETRY_API tree {
 public:
  using point = std::array<double, 3>;
  using bounds = std::array<point, 2>;
  using selection = std::vector<express::base>;
  using clashes = std::vector<std::pair<express::base, express::base>>;

  virtual ~tree();

  virtual std::string backend_name() const = 0;
  virtual void add_file(quorvane::file& model, geom::settings const& s);
  // Initialises the iterator and adds every element it hands out (nothing when
  // initialisation finds none); exceptions of the iterator and of add_element propagate.
  void add_file(iterator& it);
  // Takes the element's geometry; the element stays the caller's.
  virtual void add_element(element* e);
  virtual selection select_box(express::base const& product, bool completely_within,
                               double extend) const;
  virtual selection select_box(point const& p) const;
  virtual selection select_box(bounds const& box, bool completely_within) const;
  virtual selection select(express::base const& product, bool completely_within,
                           double extend) const;
  virtual selection select(element const* e, bool completely_within, double extend) const;
  virtual selection select(point const& p, double extend) const;
  virtual selection select_ray(point const& origin, point const& direction, double length) const;
  virtual clashes clash_intersection_many(std::vector<express::base> const& a,
                                          std::vector<express::base> const& b, double tolerance,
                                          bool check_all) const;
  virtual clashes clash_collision_many(std::vector<express::base> const& a,
                                       std::vector<express::base> const& b,
                                       bool allow_touching) const;
  virtual clashes clash_clearance_many(std::vector<express::base> const& a,
                                       std::vector<express::base> const& b, double clearance,
                                       bool check_all) const;
  virtual std::vector<double> const& distances() const;
  virtual std::vector<double> const& protrusion_distances() const;
  virtual bool enable_face_styles() const;
  virtual void enable_face_styles(bool on);
  virtual std::vector<std::shared_ptr<taxonomy::style>> const& styles() const;

  // Two lower-case hexadecimal digits per byte, in order; empty for no bytes.
  std::string uint8_to_b64(std::vector<std::uint8_t> const& bytes) const;
  // Whether every directed edge of the triangles (three indices each) is matched by an
  // edge running the other way; true for no triangles. A list whose length is not a
  // multiple of three holds no whole triangles and is not manifold.
  static bool is_manifold(std::vector<int> const& triangle_indices);

 private:
  [[noreturn]] void unsupported(char const* operation) const;
};

}  // namespace geom
}  // namespace quorvane

#endif
