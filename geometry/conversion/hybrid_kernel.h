// A kernel that chains other kernels, its parts: what one part cannot convert the next
// one tries. `construct` makes it for a name "hybrid-" followed by part names and sets
// the parts' flags by position (the first part lets its exceptions out, only the last
// reports unsupported kinds). An item whose instance has openings is left to the parts
// that compute booleans, never to the one named "passthrough", and the openings of a
// product go back to the part that made its shapes.
//
// Ownership: owns its parts and a mapping of its own for the model (made through the
// mapping registry); the model and the logger are borrowed.
// Threads: used by one thread; parallel conversion clones it per worker, and each clone
// has its own parts, mapping and caches.
#ifndef QUORVANE_GEOMETRY_CONVERSION_HYBRID_KERNEL_H
#define QUORVANE_GEOMETRY_CONVERSION_HYBRID_KERNEL_H

#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/conversion/mapping.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane {
class file;
class logger;

namespace geom {
namespace kernels {

class QUORVANE_GEOMETRY_API hybrid_kernel : public abstract_kernel {
 public:
  // Makes the model's mapping; its exceptions end the construction (the parts are then
  // destroyed with it): std::invalid_argument without a model.
  hybrid_kernel(std::string const& name, quorvane::file* model, geom::settings& s,
                std::vector<std::unique_ptr<abstract_kernel>>&& parts, logger& log);
  ~hybrid_kernel() override;

  // The results of the first part that converts the item; false (results unchanged)
  // when none does. Exceptions of the parts count as failures.
  bool convert(std::shared_ptr<taxonomy::item> item, std::vector<conversion_result>& results) override;
  // True when some part, at any depth, computes booleans.
  bool supports_boolean_operations() const override;
  // The parts in order, their exceptions ignored; true at the first part that succeeds.
  bool apply_layerset(std::vector<conversion_result>& results, layerset_information const& info) override;
  bool apply_folded_layerset(std::vector<conversion_result>& results, layerset_information const& info,
                             std::map<express::base, layerset_information> const& folded) override;
  // Asks, in order, the parts that accept every shape; true at the first that succeeds.
  bool convert_openings(express::base const& element, opening_list const& openings,
                        std::vector<conversion_result> const& shapes,
                        taxonomy::matrix4 const& placement,
                        std::vector<conversion_result>& results) override;
  // The same name, model and settings, clones of the parts with their flags, a new
  // mapping and an empty cache.
  abstract_kernel* clone(logger& log) const override;
  // Takes the settings and passes them on to every part, so that all parts convert
  // with the settings the converter settled on.
  void set_settings(geom::settings const& s) override;

  std::vector<std::unique_ptr<abstract_kernel>> const& parts() const { return parts_; }
  abstract_mapping const* mapping() const { return mapping_.get(); }

 private:
  std::vector<std::unique_ptr<abstract_kernel>> parts_;
  std::unique_ptr<abstract_mapping> mapping_;
  quorvane::file* file_;
};

}  // namespace kernels
}  // namespace geom
}  // namespace quorvane

#endif
