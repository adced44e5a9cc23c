/*
 * Implements the geometry representations: a base that holds entity, id and a shared settings
 * object; native, which keeps one conversion_result per item; and serialization, which is built
 * from a native. native answers per-item queries by index and merges every item into one compound
 * shape, optionally scaling the placements back into model units. Area and volume come from that
 * compound, and projected area from the separate parts. serialization flattens each result's style
 * into colour and id arrays, then writes the compound into text.
 */
#include <quorvane/geometry/conversion/representation.h>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace quorvane {
namespace geom {

using namespace settings_detail;

// Copies s into a new shared settings object, so later changes to the caller's settings never
// reach this representation.
representation::representation(geom::settings const& s, std::string const& entity,
                               std::string const& id)
    : representation(std::make_shared<geom::settings const>(s), entity, id) {}

representation::representation(std::shared_ptr<geom::settings const> s,
                               std::string const& entity, std::string const& id)
    : entity(entity), id(id), settings_(std::move(s)) {}

representation::~representation() = default;

native::native(geom::settings const& s, std::string const& entity, std::string const& id,
               std::vector<conversion_result> const& results)
    : representation(s, entity, id), results(results) {}

native::native(std::shared_ptr<geom::settings const> s, std::string const& entity,
               std::string const& id, std::vector<conversion_result> results)
    : representation(std::move(s), entity, id), results(std::move(results)) {}

native::~native() = default;

int native::item_id(int i) const {
  // Any out-of-range index, negative ones included, gives 0 rather than throwing.
  if (i < 0 || static_cast<std::size_t>(i) >= results.size()) return 0;
  return results[static_cast<std::size_t>(i)].item_id;
}

conversion_result_shape* native::item(int i) const {
  // An out-of-range index gives null; otherwise the shape is returned moved by its own placement.
  if (i < 0 || static_cast<std::size_t>(i) >= results.size()) return nullptr;
  auto const& r = results[static_cast<std::size_t>(i)];
  return r.shape->moved(r.placement);
}

namespace {

// The factor that takes kernel coordinates back into model units; 1 when no conversion
// is asked for.
double back_conversion_factor(geom::settings const& s) {
  auto const& convert = s.get<ConvertBackUnits>();
  auto const& scale = s.get<LengthUnitScale>();
  // Conversion applies only when ConvertBackUnits is set and true and a LengthUnitScale is set;
  // for example, a scale of 0.001 gives a factor of 1000.
  if (convert.has() && convert.get() && scale.has()) return 1.0 / scale.get();
  return 1.0;
}

std::shared_ptr<taxonomy::matrix4> scaled_placement(taxonomy::matrix4 const& m, double factor) {
  Eigen::Matrix4d value = m.ccomponents();
  // Scaling the top three rows multiplies both the linear block and the translation while keeping
  // the bottom row 0 0 0 1; a translation of 0.5 with factor 1000 becomes 500.
  value.topRows<3>() *= factor;
  return std::make_shared<taxonomy::matrix4>(value);
}

double value_of(opaque_number const& n) {
  // An empty number throws rather than reading as 0.
  if (n.empty()) throw std::runtime_error("Empty opaque number");
  return n.data()->to_double();
}

}  // namespace

conversion_result_shape* native::as_compound(bool without_unit_conversion) const {
  double const factor = without_unit_conversion ? 1.0 : back_conversion_factor(settings());
  // The exact comparison holds, because the factor is exactly 1.0 whenever no conversion applies.
  bool const scale = !(factor == 1.0);
  std::unique_ptr<conversion_result_shape> compound;
  for (auto const& r : results) {
    auto placement = scale ? scaled_placement(*r.placement, factor) : r.placement;
    std::unique_ptr<conversion_result_shape> moved(r.shape->moved(placement));
    // The first item starts the compound, and each later add yields a shape that replaces it;
    // reset destroys the previous one. With no results the loop never runs and null is returned.
    if (!compound) {
      compound.reset(moved->to_compound());
    } else {
      compound.reset(compound->add(moved.get()));
    }
  }
  return compound.release();
}

bool native::calculate_surface_area(double& out) const {
  std::unique_ptr<conversion_result_shape> compound(as_compound());
  // With no results there is no compound, so out is set to 0 and false is returned.
  if (!compound) {
    out = 0;
    return false;
  }
  out = value_of(compound->area());
  return true;
}

bool native::calculate_volume(double& out) const {
  std::unique_ptr<conversion_result_shape> compound(as_compound());
  if (!compound) {
    out = 0;
    return false;
  }
  out = value_of(compound->volume());
  return true;
}

bool native::calculate_projected_surface_area(std::shared_ptr<taxonomy::matrix4> const& axes,
                                              double& x, double& y, double& z) const {
  x = y = z = 0;
  double const tolerance = settings().get<LinearDeflection>().get();
  for (auto const& r : results) {
    double a = 0, b = 0, c = 0;
    r.shape->calculate_projected_surface_area(axes, a, b, c, tolerance);
    // Each closed shape's three totals are halved before they are summed; open shapes add theirs
    // unchanged.
    if (r.shape->is_closed()) {
      a /= 2;
      b /= 2;
      c /= 2;
    }
    x += a;
    y += b;
    z += c;
  }
  return true;
}

namespace {

taxonomy::colour const& surface_colour(taxonomy::style const& s) {
  static taxonomy::colour const black(0, 0, 0);
  // The second colour wins only when flag is set and it has components, then the diffuse colour;
  // the static black keeps the returned reference valid after the call.
  if (s.flag && s.second_colour.has_components()) return s.second_colour;
  if (s.diffuse.has_components()) return s.diffuse;
  return black;
}

}  // namespace

serialization::serialization(native const& n) : representation(n.shared_settings(), n.entity, n.id) {
  for (auto const& r : n.results) {
    // The id stays -1 unless a style with an unexpired instance is present.
    int id = -1;
    if (r.style) {
      auto const& c = surface_colour(*r.style);
      surface_styles.insert(surface_styles.end(), {c.r(), c.g(), c.b()});
      if (!r.style->instance.expired()) id = static_cast<int>(r.style->instance.id());
    } else {
      // An unstyled result is marked with the colour -1, -1, -1.
      surface_styles.insert(surface_styles.end(), {-1.0, -1.0, -1.0});
    }
    // A NaN transparency counts as opaque; otherwise opacity is 1 - transparency, so 0.25 gives
    // 0.75. Each result adds four values here and one id below.
    bool const transparent = r.style && !std::isnan(r.style->transparency);
    surface_styles.push_back(transparent ? 1.0 - r.style->transparency : 1.0);
    surface_style_ids.push_back(id);
  }
  std::unique_ptr<conversion_result_shape> compound(n.as_compound());
  // The compound is serialized under an identity matrix; with no results text is left as it was.
  if (compound) compound->serialize(taxonomy::matrix4(), text);
}

serialization::~serialization() = default;

}  // namespace geom
}  // namespace quorvane
