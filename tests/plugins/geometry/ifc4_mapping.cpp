// The test mapping of the hand-written test schema served as IFC4, as a mapping plugin.
// That schema has representation items (points, directions, poly loops, polylines) but
// no placements, shape representations, openings or styles, so the mapping turns
// exactly those items into taxonomy items and every product into an empty collection at
// the identity placement; it lists no conversion tasks, finds no parents, openings,
// layer sets or materials. (The iterator's own tests bring a schema with geometry.)
#include "../../support/inert_mapping.h"

#include <quorvane/geometry/conversion/mapping_registry.h>
#include <quorvane/geometry/loft/profile_helpers.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/point3.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/export.h>

#include <memory>
#include <vector>

namespace {

namespace geom = quorvane::geom;
namespace taxonomy = quorvane::geom::taxonomy;

Eigen::Vector3d coordinates(std::vector<double> const& values) {
  Eigen::Vector3d v = Eigen::Vector3d::Zero();
  for (std::size_t i = 0; i < values.size() && i < 3; ++i) v(i) = values[i];
  return v;
}

class ifc4_mapping : public quorvane::test::inert_mapping {
 public:
  using inert_mapping::inert_mapping;

  std::shared_ptr<taxonomy::item> map(express::base const& instance) override {
    if (instance.expired() || instance.declaration() == nullptr) return nullptr;
    express::entity const e = instance.as<express::entity>();
    quorvane::declaration const& d = *instance.declaration();
    if (d.is("IfcCartesianPoint")) return point(e);
    if (d.is("IfcDirection")) {
      auto const v = std::make_shared<taxonomy::direction3>(
          coordinates(e.get_value<std::vector<double>>("DirectionRatios")));
      v->instance = instance;
      return v;
    }
    if (d.is("IfcPolyLoop")) return loop(e, "Polygon", true);
    if (d.is("IfcPolyline")) return loop(e, "Points", false);
    if (d.is("IfcProduct")) {
      auto const c = std::make_shared<taxonomy::collection>();
      c->instance = instance;
      c->matrix = std::make_shared<taxonomy::matrix4>();
      return c;
    }
    return nullptr;
  }


 private:
  static std::shared_ptr<taxonomy::point3> point(express::entity const& e) {
    auto const p =
        std::make_shared<taxonomy::point3>(coordinates(e.get_value<std::vector<double>>("Coordinates")));
    p->instance = e;
    return p;
  }

  // A poly loop closes on its first point; a polyline runs as written.
  static std::shared_ptr<taxonomy::item> loop(express::entity const& e, char const* attribute,
                                              bool closed) {
    std::vector<std::shared_ptr<taxonomy::point3>> points;
    for (express::base const& p : e.get_value<std::vector<express::base>>(attribute)) {
      points.push_back(point(p.as<express::entity>()));
    }
    if (closed && !points.empty()) points.push_back(points.front());
    auto const l = geom::polygon_from_points(points, true);
    l->instance = e;
    l->closed = closed;
    return l;
  }
};

quorvane::plugin::abi_info abi() { return quorvane::plugin::host_abi(true); }

quorvane::plugin::metadata meta() { return geom::impl::mapping_plugin_metadata("IFC4"); }

void register_mapping(geom::impl::mapping_registry& registry, quorvane::plugin::module const& module) {
  registry.bind("IFC4",
                [](quorvane::file* model, geom::settings& s, quorvane::logger&) {
                  return new ifc4_mapping(model, s);
                },
                module);
}

}  // namespace

extern "C" {
QUORVANE_PLUGIN_API quorvane::plugin::abi_function quorvane_plugin_abi_v2 = &abi;
QUORVANE_PLUGIN_API quorvane::plugin::metadata_function quorvane_plugin_metadata_v1 = &meta;
QUORVANE_PLUGIN_API geom::impl::mapping_registry::registration_function
    quorvane_register_mapping_plugin_v1 = &register_mapping;
}
