// Colours and surface styles. A colour holds red, green and blue as an Eigen 3-vector;
// one that stores nothing is unset. A style holds three colours by value (each a full
// item with its own id) and two numbers that are NaN when unset. Not thread-safe.
#ifndef QUORVANE_GEOMETRY_TAXONOMY_STYLE_H
#define QUORVANE_GEOMETRY_TAXONOMY_STYLE_H

#include <quorvane/geometry/taxonomy/eigen_base.h>
#include <quorvane/geometry/taxonomy/item.h>

#include <string>

namespace quorvane {
namespace geom {
namespace taxonomy {

class QUORVANE_GEOMETRY_API colour : public item, public eigen_base<Eigen::Vector3d> {
 public:
  colour() = default;
  colour(double r, double g, double b);
  ~colour() override;

  double r() const { return ccomponents()(0); }
  double g() const { return ccomponents()(1); }
  double b() const { return ccomponents()(2); }

  item* clone_() const override;
  kinds kind() const override { return COLOUR; }
  void print(std::ostream& os, int indent = 0) const override;
  std::size_t calc_hash() const override;
};

class QUORVANE_GEOMETRY_API style : public item {
 public:
  // The IFC class name for default styles.
  std::string name;
  colour diffuse;
  // Preferred over diffuse by serialized output when `flag` is set and it is set.
  colour second_colour;
  colour specular;
  double specularity;
  double transparency;
  bool flag = false;

  explicit style(std::string const& name = std::string());
  ~style() override;

  item* clone_() const override;
  kinds kind() const override { return STYLE; }
  void print(std::ostream& os, int indent = 0) const override;
  std::size_t calc_hash() const override;
};

}  // namespace taxonomy
}  // namespace geom
}  // namespace quorvane

#endif
