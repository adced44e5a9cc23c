// The converter turns the geometry of one product into a native element: the model's
// mapping makes a taxonomy item of the product's representation, the kernel converts it,
// and the product's layer sets, material, space transparency, openings, world
// coordinates and shape unification are applied in that order, while a representation
// id records which of these steps changed the geometry.
//
// Ownership: a converter owns its kernel and the mapping it makes for the model; the
// model and the logger are borrowed and must outlive it. Elements it returns belong to
// the caller. Threads: a converter is used by one thread at a time; the iterator gives
// every worker its own converter (with its own kernel clone and mapping).
#ifndef QUORVANE_GEOMETRY_CONVERSION_CONVERTER_H
#define QUORVANE_GEOMETRY_CONVERSION_CONVERTER_H

#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/conversion/conversion_result.h>
#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/geometry/taxonomy/item.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/parse/core/express.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
class file;
class logger;
namespace geom {

class abstract_mapping;

// Thrown by kernels for a conversion that cannot be done; `detail` carries what the
// kernel adds to the message.
class QUORVANE_GEOMETRY_API geometry_exception : public std::runtime_error {
 public:
  explicit geometry_exception(std::string const& message, std::string const& detail = "");
  ~geometry_exception() noexcept override;
  std::string const& detail() const { return detail_; }

 private:
  std::string detail_;
};

// Thrown by kernels when a shape has more faces than they are willing to process.
class QUORVANE_GEOMETRY_API too_many_faces_exception : public geometry_exception {
 public:
  using geometry_exception::geometry_exception;
  ~too_many_faces_exception() noexcept override;
};

class QUORVANE_GEOMETRY_API converter {
 public:
  // Takes over the kernel and makes the model's mapping through the mapping registry
  // (its errors propagate); the mapping may adjust its settings while it initialises,
  // and the converter and the kernel then take a copy of the adjusted settings.
  converter(std::unique_ptr<kernels::abstract_kernel>&& kernel, file* model, settings& s,
            logger& log);
  ~converter();
  converter(converter const&) = delete;
  converter& operator=(converter const&) = delete;

  // The kernel's results for the mapped instance; empty when the mapping gives nothing.
  // Throws std::runtime_error "Failed to convert item" when the kernel fails.
  std::vector<conversion_result> convert(express::base const& instance);

  // The product with the given representation item at placement; null when the kernel
  // cannot convert the item. Exceptions of the kernel, the mapping and attribute reads
  // propagate; failures of the optional steps are logged and the step is skipped.
  std::unique_ptr<native_element> create_brep_for_representation_and_product(
      std::shared_ptr<taxonomy::item> item, express::base const& product,
      std::shared_ptr<taxonomy::matrix4> const& placement);
  // The same, mapping the representation (an empty collection when it maps to nothing)
  // and the product's placement first. Throws std::runtime_error "Unexpected topology"
  // when the product does not map to a geometric item.
  std::unique_ptr<native_element> create_brep_for_representation_and_product(
      express::base const& representation, express::base const& product);
  // A further product of a task: shares the native representation of `first` and is
  // placed at its own placement. Never null.
  std::unique_ptr<native_element> create_brep_for_processed_representation(
      express::base const& product, std::shared_ptr<taxonomy::matrix4> const& placement,
      native_element const* first);

  abstract_mapping* mapping() const { return mapping_.get(); }
  kernels::abstract_kernel* kernel() const { return kernel_.get(); }
  geom::settings const& settings() const { return settings_; }
  logger& log() const { return *logger_; }
  // Processor seconds of this thread spent in the mapping and in the kernel by `convert`.
  double mapping_time() const { return mapping_time_; }
  double kernel_time() const { return kernel_time_; }

 private:
  // The optional steps of create_brep_for_representation_and_product, in their order.
  // Each appends to the representation id what it changed.
  void apply_layersets(express::base const& product, std::vector<conversion_result>& results,
                       std::string& id);
  void apply_material(express::base const& product, std::vector<conversion_result>& results,
                      std::string& id);
  void apply_space_transparency(express::base const& product,
                                std::vector<conversion_result>& results);
  // False when a failed subtraction keeps the unopened results, which are then not
  // moved to world coordinates either.
  bool apply_openings(express::base const& product, std::vector<conversion_result>& results,
                      taxonomy::matrix4 const& placement, std::string& id);
  int parent_id(express::base const& product, unsigned short code);

  std::unique_ptr<abstract_mapping> mapping_;
  std::unique_ptr<kernels::abstract_kernel> kernel_;
  geom::settings settings_;
  // A read-only copy of settings_, shared by every representation and element made here.
  std::shared_ptr<geom::settings const> shared_settings_;
  logger* logger_;
  double mapping_time_ = 0;
  double kernel_time_ = 0;
};

}  // namespace geom
}  // namespace quorvane

#endif
