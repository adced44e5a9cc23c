// The interface of a geometry kernel: it turns taxonomy items into conversion results.
// Concrete kernels come from kernel plugins (through the kernel registry) and from the
// hybrid kernel, which chains several kernels. This base implements, for every kernel,
// the entry point `convert` with its result cache, the dispatch on the item's kind, the
// fallback through kind upgrades, the logging of unsupported kinds and failed
// conversions, and the base conversions of collections, lofts, sweeps along curves and
// function items, which are expressed through other kinds and handed back to the same
// kernel. A kernel overrides the `convert_impl` overloads of the kinds it converts
// itself (with `using abstract_kernel::convert_impl;` so that the others stay visible).
//
// Two flags decide how a kernel behaves as a part of a hybrid kernel:
//   propagate_errors_  exceptions of a conversion leave `convert` unlogged (set on the
//                      first part, so that the hybrid kernel tries the next one);
//   last_resort_       unsupported kinds are logged, and a failing child of a
//                      collection is skipped instead of failing the collection (set on
//                      the last part, and on every standalone kernel).
//
// Ownership: the kernel keeps a copy of the settings and borrows the logger, which must
// outlive it; cached results share their shapes with the results handed out.
// Threads: none of this is synchronised. A kernel, its cache and its logger belong to
// one thread; parallel conversion gives each thread its own `clone`.
#ifndef QUORVANE_GEOMETRY_CONVERSION_ABSTRACT_KERNEL_H
#define QUORVANE_GEOMETRY_CONVERSION_ABSTRACT_KERNEL_H

#include <quorvane/geometry/conversion/conversion_result.h>
#include <quorvane/geometry/conversion/layerset_information.h>
#include <quorvane/geometry/conversion/not_supported_error.h>
#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/function_item.h>
#include <quorvane/geometry/taxonomy/item_order.h>
#include <quorvane/geometry/taxonomy/surface.h>
#include <quorvane/geometry/taxonomy/sweep.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/not_implemented_error.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane {
class logger;
namespace geom {
namespace kernels {

class QUORVANE_GEOMETRY_API abstract_kernel {
 public:
  using cache_map = std::unordered_map<std::shared_ptr<taxonomy::item>,
                                       std::vector<conversion_result>, taxonomy::hash_functor,
                                       taxonomy::equal_functor>;
  // Each opening: the item to subtract and its placement.
  using opening_list = std::vector<std::pair<std::shared_ptr<taxonomy::item>, taxonomy::matrix4>>;

  // Copies the settings, keeps the logger by address; empty cache, default flags.
  abstract_kernel(std::string const& name, geom::settings const& s, logger& log);
  abstract_kernel(abstract_kernel const&) = delete;
  abstract_kernel& operator=(abstract_kernel const&) = delete;
  virtual ~abstract_kernel();

  // Converts one item and appends its results; true on success. With CacheShapes on, an
  // item equal to one converted before gets the earlier results (notice SYS 25). Failures
  // are logged (GEO 27 for a std::exception, GEO 28 for any other) or passed on as the
  // two flags say.
  virtual bool convert(std::shared_ptr<taxonomy::item> item, std::vector<conversion_result>& results);
  // The name the kernel was constructed with.
  virtual std::string_view backend_id() const;
  // Whether the shape was made by this kernel: its kernel name equals `backend_id()`.
  virtual bool accepts(conversion_result_shape const& shape) const;
  virtual bool supports_boolean_operations() const = 0;

  // One overload per kind. The base of the elementary kinds throws
  // quorvane::not_implemented_error, which `convert` answers with the kind upgrades.
  virtual bool convert_impl(std::shared_ptr<taxonomy::matrix4>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::point3>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::direction3>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::line>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::circle>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::ellipse>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::bspline_curve>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::edge>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::loop>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::shell>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::face>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::extrusion>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::node>, std::vector<conversion_result>&);
  // Never reached through `convert`: colours are not dispatched.
  virtual bool convert_impl(std::shared_ptr<taxonomy::colour>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::boolean_result>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::plane>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::offset_curve>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::revolve>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::bspline_surface>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::cylinder>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::sphere>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::torus>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::solid>, std::vector<conversion_result>&);
  // A shell of planar triangles for a circular-disk profile, converted by this kernel.
  virtual bool convert_impl(std::shared_ptr<taxonomy::sweep_along_curve>, std::vector<conversion_result>&);
  // A shell of planar triangles joining the sections (made polygonal first when needed).
  virtual bool convert_impl(std::shared_ptr<taxonomy::loft>, std::vector<conversion_result>&);
  // The children converted in order; the collection's placement is put before theirs and
  // its style given to unstyled results. False when nothing resulted.
  virtual bool convert_impl(std::shared_ptr<taxonomy::collection>, std::vector<conversion_result>&);
  // The six function-item kinds: a polyline loop through the adaptively sampled
  // positions, carrying the item's instance, converted by this kernel.
  virtual bool convert_impl(std::shared_ptr<taxonomy::function_item>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::functor_item>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::piecewise_function>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::gradient_function>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::cant_function>, std::vector<conversion_result>&);
  virtual bool convert_impl(std::shared_ptr<taxonomy::offset_function>, std::vector<conversion_result>&);

  // Base: throws quorvane::not_implemented_error.
  virtual bool apply_layerset(std::vector<conversion_result>& results,
                              layerset_information const& info);
  // Base: throws quorvane::not_implemented_error.
  virtual bool apply_folded_layerset(std::vector<conversion_result>& results,
                                     layerset_information const& info,
                                     std::map<express::base, layerset_information> const& folded);
  // Subtracts the openings of element from shapes into results.
  virtual bool convert_openings(express::base const& element, opening_list const& openings,
                                std::vector<conversion_result> const& shapes,
                                taxonomy::matrix4 const& placement,
                                std::vector<conversion_result>& results) = 0;
  // Base: throws quorvane::not_implemented_error.
  virtual bool unify_shapes(std::vector<conversion_result> const& shapes,
                            std::vector<conversion_result>& unified);
  // A new kernel owned by the caller that logs to log and starts with an empty cache.
  virtual abstract_kernel* clone(logger& log) const = 0;
  // Replaces the settings copy; a kernel made of other kernels passes them on to each.
  virtual void set_settings(geom::settings const& s);

  geom::settings const& settings() const { return settings_; }

 protected:
  cache_map cache_;
  std::string name_;
  geom::settings settings_;
  logger* logger_;

 public:
  // Set by kernel construction on the parts of a hybrid kernel; see above.
  bool propagate_errors_ = false;
  bool last_resort_ = true;

 private:
  enum class unsupported { not_dispatched, no_upgrade };

  bool dispatch(std::shared_ptr<taxonomy::item> const& item, std::vector<conversion_result>& results);
  bool upgrade_fallback(std::shared_ptr<taxonomy::item> const& item,
                        std::vector<conversion_result>& results);
  bool report_unsupported(unsupported why, taxonomy::item const& item);
  bool cache_lookup(std::shared_ptr<taxonomy::item> const& item,
                    std::vector<conversion_result>& results);
};

}  // namespace kernels
}  // namespace geom
}  // namespace quorvane

#endif
