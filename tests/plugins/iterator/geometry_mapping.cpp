// The mapping of the iterator tests' geometry schema (geometry_schema.cpp): products
// become collections placed by their chain of local placements, shape representations
// collections of their items, faceted breps shells of poly-loop faces, materials styles
// (diffuse colour from a Description "r g b", else grey). Tasks group the products by
// their first shape representation, in the order of the products' step ids. Parents come
// from spatial containment, else from aggregation; openings from voiding relationships;
// materials from material associations. Placements are shared between the products that
// refer to one local placement, as mappings that cache do.
//
// Built per schema name (GEOMETRY_SCHEMA_NAME); MAPPING_TASKS_THROW makes the task listing
// throw after the first task.
#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/layerset_information.h>
#include <quorvane/geometry/conversion/mapping.h>
#include <quorvane/geometry/conversion/mapping_registry.h>
#include <quorvane/geometry/loft/profile_helpers.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/point3.h>
#include <quorvane/geometry/taxonomy/style.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/export.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef GEOMETRY_SCHEMA_NAME
#error "GEOMETRY_SCHEMA_NAME must name the schema of this mapping"
#endif

namespace {

using namespace quorvane;
using namespace quorvane::geom;
using express::base;
using express::entity;

// Each id is read once: reading one goes through the instance's weak handle, which a
// comparison per pair would do n log n times while the pool waits for the plan.
std::vector<base> sorted_by_id(std::vector<base> const& v) {
  // Pairs each id with its position; sorting the pairs orders by id and breaks ties by position,
  // so instances with equal ids keep their input order.
  std::vector<std::pair<unsigned, std::size_t>> keys;
  keys.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) keys.emplace_back(v[i].id(), i);
  std::sort(keys.begin(), keys.end());
  std::vector<base> out;
  out.reserve(v.size());
  // Copies the instances in id order: ids 9, 4, 7 at positions 0, 1, 2 give keys (4,1), (7,2),
  // (9,0), and so the output v[1], v[2], v[0].
  for (auto const& k : keys) out.push_back(v[k.second]);
  return out;
}

// Reads at most the first three numbers of a list attribute into a vector; missing components stay
// zero and extra ones are ignored. Coordinates (2, 3) give (2, 3, 0). The fallback is used only
// when the handle has expired, not when the list is empty.
Eigen::Vector3d vector_of(base const& b, char const* attribute, Eigen::Vector3d fallback) {
  if (b.expired()) return fallback;
  auto v = b.as<entity>().get_value<std::vector<double>>(attribute);
  Eigen::Vector3d out = Eigen::Vector3d::Zero();
  for (std::size_t i = 0; i < v.size() && i < 3; ++i) out[static_cast<Eigen::Index>(i)] = v[i];
  return out;
}

// A map from step id to a value, filled once and then only read: one sorted block
// instead of a tree node per entry, as every worker's mapping builds its own.
template <typename T>
class id_index {
 public:
  // Only appends; find may be used only after finish has sorted the entries, which the mapping's
  // constructor does for each of its indexes.
  void add(unsigned id, T value) { entries_.emplace_back(id, std::move(value)); }
  // Sorts the entries; of several for one id the last added counts.
  void finish() {
    // The stable sort keeps entries for one id in the order they were added, which the loop below
    // needs to keep the last. Adding (5,a), (2,b), (5,c) sorts to (2,b), (5,a), (5,c) and keeps
    // (2,b), (5,c).
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](auto const& a, auto const& b) { return a.first < b.first; });
    std::vector<std::pair<unsigned, T>> kept;
    kept.reserve(entries_.size());
    for (auto& e : entries_) {
      if (!kept.empty() && kept.back().first == e.first) {
        // Same id as the entry just kept: the later value replaces it.
        kept.back().second = std::move(e.second);
      } else {
        kept.push_back(std::move(e));
      }
    }
    entries_ = std::move(kept);
  }
  // Null when the id has no entry.
  T const* find(unsigned id) const {
    // Binary search for the first entry whose id is not below the key; it is a hit only if that
    // entry's id is equal.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](auto const& e, unsigned k) { return e.first < k; });
    return it != entries_.end() && it->first == id ? &it->second : nullptr;
  }

 private:
  std::vector<std::pair<unsigned, T>> entries_;
};

// Answers the iterator's queries from indexes built once in the constructor by scanning the
// relationship instances; after that, only the placement cache changes.
class geometry_mapping : public abstract_mapping {
 public:
  // Each of the four relationship types is scanned once, and each relationship may name several
  // related objects.
  geometry_mapping(file* model, geom::settings const& s) : abstract_mapping(model, s) {
    for (auto const& rel : model->instances_by_type("IfcRelContainedInSpatialStructure")) {
      auto e = rel.as<entity>();
      auto structure = e.get_value<base>("RelatingStructure");
      for (auto const& p : e.get_value<std::vector<base>>("RelatedElements")) {
        // An element named by several containment relationships keeps the structure added last,
        // since finish keeps the last entry.
        contained_.add(p.id(), structure);
      }
    }
    for (auto const& rel : model->instances_by_type("IfcRelAggregates")) {
      auto e = rel.as<entity>();
      auto whole = e.get_value<base>("RelatingObject");
      for (auto const& p : e.get_value<std::vector<base>>("RelatedObjects")) aggregated_.add(p.id(), whole);
    }
    // Sorting the voiding relationships by id gives each element's openings in step-id order,
    // whatever order instances_by_type returns.
    for (auto const& rel : sorted_by_id(model->instances_by_type("IfcRelVoidsElement"))) {
      auto e = rel.as<entity>();
      // The first opening of an element creates its list.
      openings_[e.get_value<base>("RelatingBuildingElement").id()].push_back(
          e.get_value<base>("RelatedOpeningElement"));
    }
    for (auto const& rel : model->instances_by_type("IfcRelAssociatesMaterial")) {
      auto e = rel.as<entity>();
      auto material = e.get_value<base>("RelatingMaterial");
      for (auto const& p : e.get_value<std::vector<base>>("RelatedObjects")) materials_.add(p.id(), material);
    }
    // The three id indexes are finished only after every add; openings_ is a std::map and is
    // ordered already.
    contained_.finish();
    aggregated_.finish();
    materials_.finish();
  }

  // Chooses by declaration. A product gives a collection that holds only its placement, with no
  // children; any type not handled here gives nullptr.
  std::shared_ptr<taxonomy::item> map(base const& instance) override {
    auto const* decl = instance.declaration();
    if (decl->is("IfcProduct")) {
      auto c = std::make_shared<taxonomy::collection>();
      c->instance = instance;
      // ObjectPlacement is optional; when it is absent, the default handle is expired, placement
      // returns nullptr, and the matrix stays null.
      c->matrix = placement(instance.as<entity>().get_value<base>("ObjectPlacement", base()));
      return c;
    }
    if (decl->is("IfcShapeRepresentation")) {
      auto c = std::make_shared<taxonomy::collection>();
      c->instance = instance;
      for (auto const& item : instance.as<entity>().get_value<std::vector<base>>("Items")) {
        // Each item is mapped recursively; results that are not geometry items (nullptr for
        // unhandled types, or a style) are dropped.
        if (auto g = std::dynamic_pointer_cast<taxonomy::geom_item>(map(item))) c->children.push_back(g);
      }
      return c;
    }
    if (decl->is("IfcFacetedBrep")) return shell(instance);
    if (decl->is("IfcMaterial")) {
      auto e = instance.as<entity>();
      auto s = std::make_shared<taxonomy::style>(e.get_value<std::string>("Name"));
      s->instance = instance;
      // Without a Description, the default string gives grey, 0.6 in each channel.
      std::istringstream rgb(e.get_value<std::string>("Description", "0.6 0.6 0.6"));
      double r = 0.6, g = 0.6, b = 0.6;
      rgb >> r >> g >> b;
      s->diffuse = taxonomy::colour(r, g, b);
      return s;
    }
    return nullptr;
  }

  void conversion_tasks(std::vector<geometry_conversion_task>& tasks,
                        std::vector<filter_function> const& filters) override {
    // Maps a representation instance to its task's position. Products #10 and #12 whose shapes
    // list representation #30 first share one task with products [#10, #12].
    std::map<base, std::size_t> by_representation;
    // Visiting products in step-id order makes the task order and each task's product order the
    // same from run to run.
    for (auto const& product : sorted_by_id(model_->instances_by_type("IfcProduct"))) {
      // Openings get no task of their own; they are reached through openings() of the element they
      // void.
      if (product.declaration()->is("IfcOpeningElement")) continue;
      auto representation = representation_of(product);
      if (representation.expired()) continue;
      // A product must pass every filter; with no filters, all_of is true and every product
      // passes.
      bool accepted = std::all_of(filters.begin(), filters.end(),
                                  [&](filter_function const& f) { return f(product); });
      if (!accepted) continue;
      auto found = by_representation.find(representation);
      if (found == by_representation.end()) {
        found = by_representation.emplace(representation, tasks.size()).first;
        geometry_conversion_task task;
        // The index is the task's position in the vector, which is also the value stored in
        // by_representation.
        task.index = static_cast<int>(tasks.size());
        task.representation = representation;
        tasks.push_back(std::move(task));
      }
      tasks[found->second].products.push_back(product);
#ifdef MAPPING_TASKS_THROW
      // Thrown after the first accepted product has been added, so the exception leaves with one
      // new task holding one product.
      throw std::runtime_error("task listing failed");
#endif
    }
  }

  // Containment takes precedence over aggregation; with neither, an expired handle means the
  // product has no parent. The flag is ignored.
  base parent_of(base const& instance, bool) override {
    unsigned const id = instance.id();
    if (auto const* c = contained_.find(id)) return *c;
    auto const* a = aggregated_.find(id);
    return a != nullptr ? *a : base();
  }

  // Only the first representation of the product definition shape counts; without a shape or
  // representations, an expired handle is returned.
  base representation_of(base const& product) override {
    auto shape = product.as<entity>().get_value<base>("Representation", base());
    if (shape.expired()) return {};
    auto representations = shape.as<entity>().get_value<std::vector<base>>("Representations");
    return representations.empty() ? base() : representations.front();
  }

  // Returns a copy of the element's list; elements that are voided by nothing get an empty list.
  std::vector<base> openings(base const& product) override {
    auto found = openings_.find(product.id());
    return found != openings_.end() ? found->second : std::vector<base>();
  }

  // These report nothing: no settings to set up, no layer sets and no type objects.
  void initialize_settings() override {}
  bool layerset(base const&, layerset_information&, int&) override { return false; }
  bool folded_layerset(base const&, folded_layerset_list&) override { return false; }
  base type_of(base const&) override { return {}; }

  // The material comes from the associations; if a product has several, the one added last wins.
  base material_of(base const& product) override {
    auto const* found = materials_.find(product.id());
    return found != nullptr ? *found : base();
  }

  // Openings use the same first-representation rule as products.
  base opening_representation(base const& opening) override { return representation_of(opening); }

 private:
  // The chain of local placements, shared per placement instance.
  std::shared_ptr<taxonomy::matrix4> placement(base const& local) {
    // The recursion ends at a placement without PlacementRelTo, whose expired handle gives
    // nullptr.
    if (local.expired()) return nullptr;
    // The first visit inserts an empty pointer that is filled below. A std::map reference stays
    // valid while the recursive call inserts parents.
    auto& cached = placements_[local.id()];
    if (cached) return cached;
    auto e = local.as<entity>();
    auto axes = e.get_value<base>("RelativePlacement").as<entity>();
    // Built from the location, the Axis (+Z when absent) and the RefDirection (+X when absent).
    auto own = std::make_shared<taxonomy::matrix4>(
        vector_of(axes.get_value<base>("Location"), "Coordinates", Eigen::Vector3d::Zero()),
        vector_of(axes.get_value<base>("Axis", base()), "DirectionRatios", Eigen::Vector3d::UnitZ()),
        vector_of(axes.get_value<base>("RefDirection", base()), "DirectionRatios",
                  Eigen::Vector3d::UnitX()));
    own->instance = local;
    if (auto relative = placement(e.get_value<base>("PlacementRelTo", base()))) {
      // Parent times own, so the own placement is expressed in the parent's frame: with no
      // rotations, a parent at (10, 0, 0) and an own offset (0, 5, 0) give (10, 5, 0).
      own->components() = relative->ccomponents() * own->ccomponents();
      own->tag = 4;
    }
    // The cache holds the composed matrix, so every product and child placement that refers to
    // this placement gets the same object.
    cached = own;
    return cached;
  }

  // Each face of the outer closed shell becomes a face, and each of its poly loops becomes a loop.
  std::shared_ptr<taxonomy::shell> shell(base const& brep) {
    auto s = std::make_shared<taxonomy::shell>();
    s->instance = brep;
    auto outer = brep.as<entity>().get_value<base>("Outer").as<entity>();
    for (auto const& face_instance : outer.get_value<std::vector<base>>("CfsFaces")) {
      auto f = std::make_shared<taxonomy::face>();
      f->instance = face_instance;
      bool first = true;
      for (auto const& bound : face_instance.as<entity>().get_value<std::vector<base>>("Bounds")) {
        std::vector<std::shared_ptr<taxonomy::point3>> points;
        for (auto const& p : bound.as<entity>().get_value<std::vector<base>>("Polygon")) {
          points.push_back(std::make_shared<taxonomy::point3>(
              vector_of(p, "Coordinates", Eigen::Vector3d::Zero())));
        }
        // An empty polygon is skipped and does not use up the first flag.
        if (points.empty()) continue;
        // Repeats the first point to close the loop: a triangle passes four points.
        points.push_back(points.front());
        // The flag is true only for the face's first non-empty bound.
        auto l = polygon_from_points(points, first);
        l->instance = bound;
        f->children.push_back(l);
        first = false;
      }
      s->children.push_back(f);
    }
    return s;
  }

  // Keyed by element id; gives the relating spatial structure.
  id_index<base> contained_;
  // Keyed by part id; gives the aggregating whole.
  id_index<base> aggregated_;
  // Keyed by voided element id; openings in relationship-id order.
  std::map<unsigned, std::vector<base>> openings_;
  // Keyed by object id; gives the associated material.
  id_index<base> materials_;
  // Keyed by local placement id; holds the composed matrices and grows as map runs.
  std::map<unsigned, std::shared_ptr<taxonomy::matrix4>> placements_;
};

plugin::abi_info abi() { return plugin::host_abi(true); }

plugin::metadata meta() { return geom::impl::mapping_plugin_metadata(GEOMETRY_SCHEMA_NAME); }

// Each call of the factory builds a new mapping, and with it its own indexes and placement cache.
void register_mapping(geom::impl::mapping_registry& registry, plugin::module const& module) {
  registry.bind(GEOMETRY_SCHEMA_NAME,
                [](file* model, geom::settings& s, logger&) -> abstract_mapping* {
                  return new geometry_mapping(model, s);
                },
                module);
}

}  // namespace

extern "C" {
// Symbols the host finds by name in the plugin file.
QUORVANE_PLUGIN_API plugin::abi_function quorvane_plugin_abi_v2 = &abi;
QUORVANE_PLUGIN_API plugin::metadata_function quorvane_plugin_metadata_v1 = &meta;
QUORVANE_PLUGIN_API geom::impl::mapping_registry::registration_function
    quorvane_register_mapping_plugin_v1 = &register_mapping;
}
