/*
 * Implements the part of every geometry kernel that concrete kernels share. `convert` first
 * consults the result cache when CacheShapes is on, then `dispatch` picks the `convert_impl`
 * overload by the item's kind. The base overloads of the elementary kinds throw
 * not_implemented_error; `call_overload` turns that into a flag, and `upgrade_fallback` then
 * retries the item through the edge, loop, face or piecewise-function overloads. Failures are
 * logged or passed on as `propagate_errors_` says, and unsupported kinds are reported only under
 * `last_resort_`. Collections send each child back through `convert`, so children also get the
 * cache and the error handling.
 */
#include <quorvane/geometry/conversion/abstract_kernel.h>

#include <quorvane/geometry/conversion/plugin_objects.h>

#include <quorvane/geometry/taxonomy/upgrade.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>

#include <stdexcept>

namespace quorvane {
namespace geom {
namespace kernels {

using namespace taxonomy;

abstract_kernel::abstract_kernel(std::string const& name, geom::settings const& s, logger& log)
    : name_(name), settings_(s), logger_(&log) {}

abstract_kernel::~abstract_kernel() { plugin_objects::untie(this); }

std::string_view abstract_kernel::backend_id() const { return name_; }

bool abstract_kernel::accepts(conversion_result_shape const& shape) const {
  // Shapes are matched by name alone, so two kernels built with the same name accept each other's
  // shapes.
  return shape.kernel_name() == backend_id();
}

// The cache is left untouched, so results cached before the change are still returned for equal
// items.
void abstract_kernel::set_settings(geom::settings const& s) { settings_ = s; }

namespace {

bool cache_enabled(geom::settings const& s) {
  auto const& c = s.get<settings_detail::CacheShapes>();
  // Unset counts as off.
  return c.has() && c.get();
}

// The step id of a live handle; a placeholder for an empty or expired one, so that a
// cache hit on items made by code is reported rather than turned into an error.
std::string step_id_text(express::base const& h) {
  // For example, a hit on a generated item reads "Cache hit #? -> #12".
  if (h.expired()) return "?";
  return std::to_string(h.id());
}

}  // namespace

bool abstract_kernel::convert(std::shared_ptr<item> item, std::vector<conversion_result>& results) {
  // The cache and its hit notice stay outside the guard below: an item the order cannot
  // compare is an error of the caller whatever the flags say.
  bool const cached = cache_enabled(settings_);
  // On a hit, the cached results are appended and nothing is dispatched.
  if (cached && cache_lookup(item, results)) return true;

  // Marks where this item's results begin, so only they are cached, not entries the caller already
  // had in results.
  auto const start = results.size();
  bool ok = false;
  if (propagate_errors_) {
    ok = dispatch(item, results);
  } else {
    try {
      ok = dispatch(item, results);
    } catch (std::exception const& e) {
      // A null item reaches here as the invalid_argument from dispatch, logged against an empty
      // handle.
      logger_->message(logger::error, "GEO", 27, e, item ? item->instance : express::base());
      ok = false;
    } catch (...) {
      // Not a std::exception (an int, a kernel's own type): without a record the
      // product would vanish without a word.
      logger_->message(logger::error, "GEO", 28, "Unknown exception occurred while converting",
                       item ? item->instance : express::base());
      ok = false;
    }
  }

  // Only successes are cached. On failure, anything dispatch appended stays in results, and the
  // item is dispatched again next time.
  if (ok && cached) {
    // emplace keeps an equal key already present, which a nested convert of an equal item may have
    // added meanwhile.
    cache_.emplace(item, std::vector<conversion_result>(
                             results.begin() + static_cast<std::ptrdiff_t>(start), results.end()));
  }
  return ok;
}

bool abstract_kernel::cache_lookup(std::shared_ptr<item> const& item,
                                   std::vector<conversion_result>& results) {
  auto it = cache_.find(item);
  if (it == cache_.end()) return false;
  results.insert(results.end(), it->second.begin(), it->second.end());
  // Names both the item asked for and the equal item its results were cached under; the two can
  // differ because equality goes through equal_functor.
  logger_->message(logger::notice, "SYS", 25,
                   "Cache hit #" + step_id_text(item->instance) + " -> #" +
                       step_id_text(it->first->instance),
                   express::base());
  return true;
}

namespace {

// Calls the overload of kind T; a not_implemented_error from it asks for the upgrades.
template <typename T>
bool call_overload(abstract_kernel& k, std::shared_ptr<item> const& i,
                   std::vector<conversion_result>& results, bool& not_implemented) {
  try {
    // The cast is unchecked: it relies on kind() matching the item's dynamic type.
    return k.convert_impl(std::static_pointer_cast<T>(i), results);
  } catch (quorvane::not_implemented_error const&) {
    not_implemented = true;
    return false;
  }
}

}  // namespace

bool abstract_kernel::dispatch(std::shared_ptr<item> const& i,
                               std::vector<conversion_result>& results) {
  // With propagate_errors_ off, convert logs this as GEO 27.
  if (!i) throw std::invalid_argument("Cannot convert an empty item");
  bool not_implemented = false;
  bool ok = false;
  switch (i->kind()) {
#define QUORVANE_DISPATCH(K, T)                                      \
  case K:                                                           \
    ok = call_overload<T>(*this, i, results, not_implemented);      \
    break;
    QUORVANE_DISPATCH(MATRIX4, matrix4)
    QUORVANE_DISPATCH(POINT3, point3)
    QUORVANE_DISPATCH(DIRECTION3, direction3)
    QUORVANE_DISPATCH(LINE, line)
    QUORVANE_DISPATCH(CIRCLE, circle)
    QUORVANE_DISPATCH(ELLIPSE, ellipse)
    QUORVANE_DISPATCH(BSPLINE_CURVE, bspline_curve)
    QUORVANE_DISPATCH(OFFSET_CURVE, offset_curve)
    QUORVANE_DISPATCH(PLANE, plane)
    QUORVANE_DISPATCH(CYLINDER, cylinder)
    QUORVANE_DISPATCH(SPHERE, sphere)
    QUORVANE_DISPATCH(TORUS, torus)
    QUORVANE_DISPATCH(BSPLINE_SURFACE, bspline_surface)
    QUORVANE_DISPATCH(EDGE, edge)
    QUORVANE_DISPATCH(LOOP, loop)
    QUORVANE_DISPATCH(FACE, face)
    QUORVANE_DISPATCH(SHELL, shell)
    QUORVANE_DISPATCH(SOLID, solid)
    QUORVANE_DISPATCH(LOFT, loft)
    QUORVANE_DISPATCH(EXTRUSION, extrusion)
    QUORVANE_DISPATCH(REVOLVE, revolve)
    QUORVANE_DISPATCH(SWEEP_ALONG_CURVE, sweep_along_curve)
    QUORVANE_DISPATCH(NODE, node)
    QUORVANE_DISPATCH(COLLECTION, collection)
    QUORVANE_DISPATCH(BOOLEAN_RESULT, boolean_result)
    QUORVANE_DISPATCH(FUNCTION_ITEM, function_item)
    QUORVANE_DISPATCH(FUNCTOR_ITEM, functor_item)
    QUORVANE_DISPATCH(PIECEWISE_FUNCTION, piecewise_function)
    QUORVANE_DISPATCH(GRADIENT_FUNCTION, gradient_function)
    QUORVANE_DISPATCH(CANT_FUNCTION, cant_function)
    QUORVANE_DISPATCH(OFFSET_FUNCTION, offset_function)
#undef QUORVANE_DISPATCH
    default:
      // Colours and styles are attributes of geometry, not geometry.
      return report_unsupported(unsupported::not_dispatched, *i);
  }
  // The fallback runs only when an overload threw not_implemented_error; a plain false return is
  // final.
  if (not_implemented) return upgrade_fallback(i, results);
  return ok;
}

bool abstract_kernel::upgrade_fallback(std::shared_ptr<item> const& i,
                                       std::vector<conversion_result>& results) {
  // A not_implemented_error thrown by these calls is not turned into a flag; it reaches convert
  // like any other exception.
  if (auto e = dcast<edge>(i)) return convert_impl(e, results);
  if (auto l = dcast<loop>(i)) return convert_impl(l, results);
  if (auto f = dcast<face>(i)) return convert_impl(f, results);
  if (auto p = dcast<piecewise_function>(i)) return convert_impl(p, results);
  return report_unsupported(unsupported::no_upgrade, *i);
}

bool abstract_kernel::report_unsupported(unsupported why, item const& i) {
  // Silent when not the last resort, so a hybrid kernel can hand the item to its next part.
  if (!last_resort_) return false;
  std::string text = why == unsupported::not_dispatched
                         ? "No support for "
                         : "No support (after considering item upgrade) for ";
  text += kind_to_string(i.kind());
  // Only items made from a file instance carry a declaration name.
  if (!i.instance.expired()) {
    text += " (created from " + i.instance.declaration()->name() + ")";
  }
  text += " in kernel " + name_;
  // UNS 1 means the kind was not dispatched, UNS 2 that no upgrade was found. The instance goes
  // into the text, not into the handle.
  logger_->message(logger::error, "UNS", why == unsupported::not_dispatched ? 1 : 2, text,
                   express::base());
  return false;
}

// The elementary kinds are the concrete kernel's work.
#define QUORVANE_NOT_IMPLEMENTED(T)                                                    \
  bool abstract_kernel::convert_impl(std::shared_ptr<T>, std::vector<conversion_result>&) { \
    throw quorvane::not_implemented_error();                                           \
  }
QUORVANE_NOT_IMPLEMENTED(matrix4)
QUORVANE_NOT_IMPLEMENTED(point3)
QUORVANE_NOT_IMPLEMENTED(direction3)
QUORVANE_NOT_IMPLEMENTED(line)
QUORVANE_NOT_IMPLEMENTED(circle)
QUORVANE_NOT_IMPLEMENTED(ellipse)
QUORVANE_NOT_IMPLEMENTED(bspline_curve)
QUORVANE_NOT_IMPLEMENTED(edge)
QUORVANE_NOT_IMPLEMENTED(loop)
QUORVANE_NOT_IMPLEMENTED(shell)
QUORVANE_NOT_IMPLEMENTED(face)
QUORVANE_NOT_IMPLEMENTED(extrusion)
QUORVANE_NOT_IMPLEMENTED(node)
QUORVANE_NOT_IMPLEMENTED(colour)
QUORVANE_NOT_IMPLEMENTED(boolean_result)
QUORVANE_NOT_IMPLEMENTED(plane)
QUORVANE_NOT_IMPLEMENTED(offset_curve)
QUORVANE_NOT_IMPLEMENTED(revolve)
QUORVANE_NOT_IMPLEMENTED(bspline_surface)
QUORVANE_NOT_IMPLEMENTED(cylinder)
QUORVANE_NOT_IMPLEMENTED(sphere)
QUORVANE_NOT_IMPLEMENTED(torus)
QUORVANE_NOT_IMPLEMENTED(solid)
#undef QUORVANE_NOT_IMPLEMENTED

bool abstract_kernel::convert_impl(std::shared_ptr<collection> c,
                                   std::vector<conversion_result>& results) {
  auto const start = results.size();
  for (auto const& child : c->children) {
    // Children go through convert, with its cache and logging. Without last_resort_, the first
    // failure returns false and leaves the earlier children's results appended.
    if (!convert(child, results) && !last_resort_) return false;
  }
  // Touches only the results this collection's children appended.
  for (auto it = results.begin() + static_cast<std::ptrdiff_t>(start); it != results.end(); ++it) {
    // Nesting composes outward: an inner collection with matrix N prepends N first, then an outer
    // one with M prepends M, giving M·N·(child's own).
    if (c->matrix) it->prepend(c->matrix);
    // A child's own style wins over the collection's.
    if (!it->style && c->surface_style) it->style = c->surface_style;
  }
  // True if any result was produced; an empty collection gives false even though nothing failed.
  return results.size() > start;
}

// These base versions throw not_implemented_error, and the exception goes straight to the caller,
// since they are not reached through convert.
bool abstract_kernel::apply_layerset(std::vector<conversion_result>&, layerset_information const&) {
  throw quorvane::not_implemented_error();
}

bool abstract_kernel::apply_folded_layerset(std::vector<conversion_result>&,
                                            layerset_information const&,
                                            std::map<express::base, layerset_information> const&) {
  throw quorvane::not_implemented_error();
}

bool abstract_kernel::unify_shapes(std::vector<conversion_result> const&,
                                   std::vector<conversion_result>&) {
  throw quorvane::not_implemented_error();
}

}  // namespace kernels
}  // namespace geom
}  // namespace quorvane
