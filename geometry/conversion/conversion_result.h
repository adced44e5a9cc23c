// What a kernel makes of one taxonomy item: `conversion_result` records, each pairing a
// kernel-owned shape with its placement, surface style and the id of the item it came
// from, and `conversion_result_shape`, the part of a kernel's shape interface that the
// library calls to triangulate, serialize, measure, move and combine shapes.
//
// Ownership: records share their placement, shape and style with their copies; the
// library never changes a shape or a placement in place. Shapes returned by
// `to_compound`, `add` and `moved` are new heap objects owned by the caller.
// Threads: no locks; a record and its shape are used by one thread at a time.
#ifndef QUORVANE_GEOMETRY_CONVERSION_CONVERSION_RESULT_H
#define QUORVANE_GEOMETRY_CONVERSION_CONVERSION_RESULT_H

#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/opaque_number.h>
#include <quorvane/geometry/taxonomy/style.h>

#include <memory>
#include <string>
#include <string_view>

namespace quorvane {
class logger;
namespace geom {

class triangulation;

// Implemented by each kernel. The operations are declared in the order kernels build
// their tables against; the destructor comes last.
class QUORVANE_GEOMETRY_API conversion_result_shape {
 public:
  // The backend name of the kernel that made the shape, equal to its `backend_id()`.
  virtual std::string_view kernel_name() const = 0;
  // Appends the faces of the shape, transformed by placement, to out; every vertex and
  // face is tagged with item_id and material_index (-1 for none).
  virtual void triangulate(settings s, taxonomy::matrix4 const& placement, triangulation* out,
                           int item_id, int material_index, logger& log) const = 0;
  // Writes the kernel's text form of the shape, transformed by placement, into out.
  virtual void serialize(taxonomy::matrix4 const& placement, std::string& out) const = 0;
  // True when the shape encloses a volume.
  virtual bool is_closed() const = 0;
  // Kernel-owned numbers; an empty number means the kernel cannot tell.
  virtual opaque_number area() const = 0;
  virtual opaque_number volume() const = 0;
  // A new compound that holds this shape.
  virtual conversion_result_shape* to_compound() const = 0;
  // A new compound of this compound's members and other; must not refer to either
  // operand afterwards, as the caller deletes both.
  virtual conversion_result_shape* add(conversion_result_shape const* other) = 0;
  // A new shape equal to this one transformed by placement.
  virtual conversion_result_shape* moved(std::shared_ptr<taxonomy::matrix4> placement) const = 0;
  // The areas of the shape, placed by placement, projected along x, y and z; tolerance
  // is the linear deflection. The return value carries no meaning.
  virtual bool calculate_projected_surface_area(std::shared_ptr<taxonomy::matrix4> const& placement,
                                                double& x, double& y, double& z,
                                                double tolerance) const = 0;
  virtual ~conversion_result_shape();

  // Triangulates this shape alone into a new mesh owned by the caller, with item id and
  // material index -1 and an identity placement. Exceptions of the kernel propagate; the
  // mesh is then released.
  triangulation* triangulate(settings const& s, logger& log) const;
};

// One converted item. `placement` is never null; a matrix4 that stores nothing is the
// identity. `style` is null when the result has none.
struct QUORVANE_GEOMETRY_API conversion_result {
  int item_id = 0;
  std::shared_ptr<taxonomy::matrix4> placement;
  std::shared_ptr<conversion_result_shape> shape;
  std::shared_ptr<taxonomy::style> style;

  // placement becomes a new matrix4 (tag 4) holding m x placement: m applied after the
  // current placement. Records that shared the old placement keep it. m must not be null.
  void prepend(std::shared_ptr<taxonomy::matrix4> const& m);
  // The same with placement x m: m applied before the current placement.
  void append(std::shared_ptr<taxonomy::matrix4> const& m);
};

}  // namespace geom
}  // namespace quorvane

#endif
