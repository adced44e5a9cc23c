// The conversions every kernel inherits for the kinds that are expressed through other
// kinds: lofts and sweeps along curves become shells of planar triangles, function items
// polyline loops; the replacement goes back through `convert` of the same kernel, so its
// cache and flags apply to it as to any item.
#include <quorvane/geometry/conversion/abstract_kernel.h>

#include <quorvane/geometry/taxonomy/conversion_log.h>
#include <quorvane/geometry/taxonomy/function_item_evaluator.h>
#include <quorvane/parse/core/logger.h>

namespace quorvane {
namespace geom {
namespace kernels {

using namespace taxonomy;

bool abstract_kernel::convert_impl(std::shared_ptr<loft> l, std::vector<conversion_result>& results) {
  auto const polygonal = l->is_polygonal() ? l : l->make_polygonal_sections(settings());
  return convert(polygonal->to_polyhedron(), results);
}

bool abstract_kernel::convert_impl(std::shared_ptr<sweep_along_curve> s,
                                   std::vector<conversion_result>& results) {
  return convert(s->to_polyhedron(settings()), results);
}

namespace {

// The evaluator logs where the conversion's caller asked (its converter's logger).
std::shared_ptr<loop> sampled_polyline(geom::settings const& s,
                                       std::shared_ptr<function_item> const& f) {
  function_item_evaluator evaluator(s, f, conversion_logger());
  auto l = evaluator.evaluate();
  l->instance = f->instance;
  return l;
}

}  // namespace

#define QUORVANE_FUNCTION_ITEM_CONVERSION(T)                                            \
  bool abstract_kernel::convert_impl(std::shared_ptr<T> f,                              \
                                     std::vector<conversion_result>& results) {         \
    return convert(sampled_polyline(settings(), f), results);                           \
  }
QUORVANE_FUNCTION_ITEM_CONVERSION(function_item)
QUORVANE_FUNCTION_ITEM_CONVERSION(functor_item)
QUORVANE_FUNCTION_ITEM_CONVERSION(piecewise_function)
QUORVANE_FUNCTION_ITEM_CONVERSION(gradient_function)
QUORVANE_FUNCTION_ITEM_CONVERSION(cant_function)
QUORVANE_FUNCTION_ITEM_CONVERSION(offset_function)
#undef QUORVANE_FUNCTION_ITEM_CONVERSION

}  // namespace kernels
}  // namespace geom
}  // namespace quorvane
