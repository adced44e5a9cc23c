// A small polyhedral kernel for the tests: it converts shells, faces, loops, extrusions
// of polygonal profiles and (through the base conversions) collections, lofts, sweeps
// and function items into `poly_shape`s: planar polygons (outer boundaries only) and open
// polylines, grouped into pieces. Shapes fan-triangulate themselves, report area, volume,
// closedness and projected areas, move, combine into compounds and write a text form.
// No booleans: `convert_openings` hands the shapes back unchanged.
#ifndef QUORVANE_TESTS_PLUGINS_TEST_KERNEL_POLY_KERNEL_H
#define QUORVANE_TESTS_PLUGINS_TEST_KERNEL_POLY_KERNEL_H

#include <quorvane/geometry/conversion/abstract_kernel.h>

#include <Eigen/Core>

#include <string>
#include <vector>

namespace poly_test {

using polygon = std::vector<Eigen::Vector3d>;

// One connected part: faces (each a planar ring, first point not repeated) and wires.
struct piece {
  std::vector<polygon> faces;
  std::vector<polygon> wires;
  // Every face edge is used by exactly two faces.
  bool closed = false;
};

class poly_shape : public quorvane::geom::conversion_result_shape {
 public:
  poly_shape(std::string kernel, std::vector<piece> pieces, bool compound);

  std::string_view kernel_name() const override { return kernel_; }
  void triangulate(quorvane::geom::settings s, quorvane::geom::taxonomy::matrix4 const& placement,
                   quorvane::geom::triangulation* out, int item_id, int material_index,
                   quorvane::logger& log) const override;
  void serialize(quorvane::geom::taxonomy::matrix4 const& placement, std::string& out) const override;
  bool is_closed() const override;
  quorvane::geom::opaque_number area() const override;
  quorvane::geom::opaque_number volume() const override;
  conversion_result_shape* to_compound() const override;
  conversion_result_shape* add(conversion_result_shape const* other) override;
  conversion_result_shape* moved(std::shared_ptr<quorvane::geom::taxonomy::matrix4> placement) const override;
  bool calculate_projected_surface_area(std::shared_ptr<quorvane::geom::taxonomy::matrix4> const& placement,
                                        double& x, double& y, double& z,
                                        double tolerance) const override;

  std::vector<piece> const& pieces() const { return pieces_; }
  bool compound() const { return compound_; }

 private:
  std::string kernel_;
  std::vector<piece> pieces_;
  bool compound_;
};

class poly_kernel : public quorvane::geom::kernels::abstract_kernel {
 public:
  // A kernel that converts nothing leaves every kind to the base (a hybrid's first part).
  poly_kernel(std::string const& name, quorvane::geom::settings const& s, quorvane::logger& log,
              bool converts, bool booleans);

  using abstract_kernel::convert_impl;
  bool convert_impl(std::shared_ptr<quorvane::geom::taxonomy::shell> shell,
                    std::vector<quorvane::geom::conversion_result>& results) override;
  bool convert_impl(std::shared_ptr<quorvane::geom::taxonomy::face> face,
                    std::vector<quorvane::geom::conversion_result>& results) override;
  bool convert_impl(std::shared_ptr<quorvane::geom::taxonomy::loop> loop,
                    std::vector<quorvane::geom::conversion_result>& results) override;
  bool convert_impl(std::shared_ptr<quorvane::geom::taxonomy::extrusion> extrusion,
                    std::vector<quorvane::geom::conversion_result>& results) override;

  bool supports_boolean_operations() const override { return booleans_; }
  bool convert_openings(express::base const& element, opening_list const& openings,
                        std::vector<quorvane::geom::conversion_result> const& shapes,
                        quorvane::geom::taxonomy::matrix4 const& placement,
                        std::vector<quorvane::geom::conversion_result>& results) override;
  abstract_kernel* clone(quorvane::logger& log) const override;

 private:
  void emit(quorvane::geom::taxonomy::geom_item const& item, std::vector<piece> pieces,
            std::vector<quorvane::geom::conversion_result>& results) const;

  bool converts_;
  bool booleans_;
};

}  // namespace poly_test

#endif
