/*
 * Stores a settings copy and the model pointer, and gives empty defaults for the lookups a mapping
 * plugin may leave unoverridden.
 */
#include <quorvane/geometry/conversion/mapping.h>

#include <quorvane/geometry/conversion/plugin_objects.h>

namespace quorvane {
namespace geom {

abstract_mapping::abstract_mapping(quorvane::file* model, geom::settings const& s)
    : settings_(s), model_(model) {}

// Releases the plugin module tied to this mapping when it was made, if there is one.
abstract_mapping::~abstract_mapping() { plugin_objects::untie(this); }

express::base abstract_mapping::representation_of(express::base const&) { return {}; }

std::vector<express::base> abstract_mapping::products_of(express::base const&) { return {}; }

std::shared_ptr<taxonomy::item> abstract_mapping::style_of(express::base const&) {
  return nullptr;
}

}  // namespace geom
}  // namespace quorvane
