/*
 * Builds native elements and raw conversion results from a converter's mapping and kernel. Both
 * `create_brep_for_representation_and_product` overloads end in the item-based one, which runs the
 * kernel and then passes one `results` vector and one representation id string through each
 * optional step in turn. Each step may change both of them in place.
 * `create_brep_for_processed_representation` runs no kernel: it only wraps the shape of an element
 * that was already made. Only `convert` adds to the mapping and kernel timers.
 */
#include <quorvane/geometry/conversion/converter.h>

#include <quorvane/geometry/conversion/mapping.h>
#include <quorvane/geometry/conversion/mapping_registry.h>
#include <quorvane/geometry/conversion/representation.h>
#include <quorvane/geometry/taxonomy/collection.h>
#include <quorvane/geometry/taxonomy/conversion_log.h>
#include <quorvane/geometry/taxonomy/style.h>
#include <quorvane/geometry/taxonomy/upgrade.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <utility>

namespace quorvane {
namespace geom {

geometry_exception::geometry_exception(std::string const& message, std::string const& detail)
    : std::runtime_error(message), detail_(detail) {}
geometry_exception::~geometry_exception() noexcept = default;
too_many_faces_exception::~too_many_faces_exception() noexcept = default;

namespace {

using namespace settings_detail;

// Processor time of the calling thread: each worker measures only its own work.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // Seconds plus scaled nanoseconds: 2 s and 500000000 ns give 2.5.
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string step_id(express::base const& b) { return std::to_string(b.id()); }

// The placement of a mapped product or opening; "Unexpected topology" when it is no
// geometric item.
std::shared_ptr<taxonomy::matrix4> placement_of(std::shared_ptr<taxonomy::item> const& mapped) {
  auto g = taxonomy::cast<taxonomy::geom_item>(mapped);
  return g->matrix;
}

// The context text of the representation an item was made from: its identifier, else
// the type of its context, else empty. Instances without these attributes have none.
std::string context_of(express::base const& instance) {
  // The cast expires for instances that are not entities, and those have no context.
  auto e = instance.as<express::entity>();
  if (e.expired()) return {};
  auto const* decl = e.declaration()->as_entity();
  // Attributes are looked up in the declaration first, so that `get` is only asked for names that
  // the entity's declaration lists.
  auto has = [decl](char const* name) {
    for (auto const* a : decl->all_attributes()) {
      if (a->name() == name) return true;
    }
    return false;
  };
  if (has("RepresentationIdentifier")) {
    auto identifier = e.get("RepresentationIdentifier");
    // A null identifier falls through to the context type.
    if (!identifier.isNull()) return identifier;
  }
  if (has("ContextOfItems")) {
    auto context = e.get("ContextOfItems");
    if (!context.isNull()) {
      auto c = express::base(context).as<express::entity>();
      if (!c.expired()) return c.get_value<std::string>("ContextType", std::string());
    }
  }
  return {};
}

}  // namespace

converter::converter(std::unique_ptr<kernels::abstract_kernel>&& kernel, file* model,
                     geom::settings& s, logger& log)
    : kernel_(std::move(kernel)), logger_(&log) {
  // The settings are copied only after the mapping is built, so the converter gets any changes the
  // mapping makes.
  mapping_.reset(impl::mapping_implementations().construct(model, s, log));
  settings_ = mapping_->settings();
  shared_settings_ = std::make_shared<geom::settings const>(settings_);
  // A hybrid kernel passes the settings on to its parts.
  kernel_->set_settings(settings_);
}

converter::~converter() = default;

std::vector<conversion_result> converter::convert(express::base const& instance) {
  conversion_log_scope scope(*logger_);
  // Timers grow only when both the mapping and the kernel succeed. With t0 = 1.0, t1 = 1.2 and t2
  // = 1.5, mapping time grows by 0.2 and kernel time by 0.3.
  double t0 = thread_seconds();
  auto item = mapping_->map(instance);
  if (!item) return {};
  double t1 = thread_seconds();
  std::vector<conversion_result> results;
  if (!kernel_->convert(item, results)) throw std::runtime_error("Failed to convert item");
  double t2 = thread_seconds();
  mapping_time_ += t1 - t0;
  kernel_time_ += t2 - t1;
  return results;
}

void converter::apply_layersets(express::base const& product,
                                std::vector<conversion_result>& results, std::string& id) {
  if (!settings_.get<ApplyLayerSets>().get()) return;
  layerset_information info;
  int layerset_id = 0;
  // The id gains the layer set's number: "123" becomes "123-layerset-7" for layer set 7.
  if (!mapping_->layerset(product, info, layerset_id)) return;
  id += "-layerset-" + std::to_string(layerset_id);
  folded_layerset_list layers;
  if (mapping_->folded_layerset(product, layers)) {
    // Each folded layer gets an entry through `operator[]`, even when `layerset` returns false for
    // it. The result and the id of each lookup are not used.
    std::map<express::base, layerset_information> folded;
    for (auto const& layer : layers) {
      int ignored = 0;
      mapping_->layerset(layer.first, folded[layer.first], ignored);
    }
    kernel_->apply_folded_layerset(results, info, folded);
  } else {
    kernel_->apply_layerset(results, info);
  }
}

void converter::apply_material(express::base const& product,
                               std::vector<conversion_result>& results, std::string& id) {
  auto material = mapping_->material_of(product);
  if (material.expired()) {
    // With no material on the product itself, the material of its type is used.
    auto type = mapping_->type_of(product);
    if (!type.expired()) material = mapping_->material_of(type);
  }
  if (!material.expired()) {
    auto mapped = mapping_->map(material);
    if (!mapped) return;
    auto style = taxonomy::cast<taxonomy::style>(mapped);
    bool given = false;
    // Only records that have no style yet take the material. The id records the material only if
    // at least one record took it.
    for (auto& r : results) {
      if (!r.style) {
        r.style = style;
        given = true;
      }
    }
    if (given) id += "-material-" + step_id(material);
    return;
  }
  // Without a material, the warning is logged at most once per product, at the first record that
  // has no style.
  for (auto const& r : results) {
    if (!r.style) {
      logger_->message(logger::warning, "GEO", 31, "No material and surface styles for:",
                       product);
      return;
    }
  }
}

void converter::apply_space_transparency(express::base const& product,
                                         std::vector<conversion_result>& results) {
  auto const& setting = settings_.get<ForceSpaceTransparency>();
  // Without a value for the setting, or for any product not declared as IfcSpace, styles stay
  // untouched.
  if (!setting.has() || !product.declaration()->is("IfcSpace")) return;
  for (auto& r : results) {
    // The style object is changed in place, so every holder of the same shared style sees the new
    // transparency.
    if (r.style) r.style->transparency = setting.get();
  }
}

bool converter::apply_openings(express::base const& product,
                               std::vector<conversion_result>& results,
                               taxonomy::matrix4 const& placement, std::string& id) {
  auto openings = mapping_->openings(product);
  int limit = settings_.get<MaxVoidsPerElement>().get();
  // A negative limit, widened and compared unsigned, never triggers.
  if (limit != 0 && openings.size() > static_cast<std::uint64_t>(static_cast<std::int64_t>(limit))) {
    logger_->message(logger::warning, "GEO", 403,
                     "Element has more openings than the maximum allowed. Openings will not be "
                     "processed for this element:",
                     product);
    // The openings are skipped but the result is still true, so the unopened results go on to
    // world coordinates. With limit 2 and 3 openings, this path is taken.
    return true;
  }
  if (openings.empty() || settings_.get<DisableOpeningSubtractions>().get()) return true;

  // Every opening is listed in the id, including ones skipped below: "-openings-45-46".
  id += "-openings";
  for (auto const& o : openings) id += "-" + step_id(o);

  std::vector<conversion_result> out;
  bool failed = false;
  try {
    kernels::abstract_kernel::opening_list pairs;
    for (auto const& o : openings) {
      auto mapped = mapping_->map(o);
      auto representation = mapping_->opening_representation(o);
      // Openings that have no representation, or whose representation maps to nothing, are left
      // out of the subtraction.
      if (representation.expired()) continue;
      auto opening_placement = placement_of(mapped);
      auto item = mapping_->map(representation);
      if (!item) continue;
      // A null opening placement is passed on as an identity matrix.
      pairs.emplace_back(item, opening_placement ? *opening_placement : taxonomy::matrix4());
    }
    if (pairs.empty()) {
      // With no usable opening, the results pass through unchanged.
      out = results;
    } else if (!kernel_->convert_openings(product, pairs, results, placement, out)) {
      logger_->message(logger::error, "GEO", 33, "Failed to process openings for:", product);
      failed = true;
    }
  } catch (std::exception const& e) {
    logger_->message(logger::error, "GEO", 33,
                     std::string("Error processing openings for: ") + e.what() + ":", product);
    failed = true;
  } catch (...) {
    // Whatever state `out` was left in, the same fallback as for a reported failure.
    logger_->message(logger::error, "GEO", 34, "Error processing openings for:", product);
    failed = true;
  }
  // After a failure, `out` is still used if it holds at least as many records as `results`. With 3
  // results and an `out` of 1, the 3 unopened records stay and the result is false.
  if (failed && out.size() < results.size()) return false;
  results = std::move(out);
  return true;
}

int converter::parent_id(express::base const& product, unsigned short code) {
  try {
    auto parent = mapping_->parent_of(product, true);
    if (!parent.expired()) return static_cast<int>(parent.id());
  } catch (std::exception const& e) {
    // The code tells the callers apart in the log: 32 for new representations, 36 for processed
    // ones.
    logger_->message(logger::error, "GEO", code, e, express::base());
  }
  // -1 when there is no parent or when the lookup threw.
  return -1;
}

std::unique_ptr<native_element> converter::create_brep_for_representation_and_product(
    std::shared_ptr<taxonomy::item> item, express::base const& product,
    std::shared_ptr<taxonomy::matrix4> const& placement_in) {
  // What the kernel, the taxonomy and the element log goes to this converter's logger.
  conversion_log_scope scope(*logger_);
  // A null placement becomes the identity.
  std::shared_ptr<taxonomy::matrix4> placement =
      placement_in ? placement_in : std::make_shared<taxonomy::matrix4>();
  // The representation id starts as the step id of the item's instance, and each step below adds
  // to it.
  std::string id = step_id(item->instance);

  std::vector<conversion_result> results;
  // When the kernel fails, no optional step runs and no element is made.
  if (!kernel_->convert(item, results)) return nullptr;

  apply_layersets(product, results, id);
  apply_material(product, results, id);
  apply_space_transparency(product, results);
  int parent = parent_id(product, 32);

  auto entity = product.as<express::entity>();
  std::string name = entity.get_value<std::string>("Name", std::string());
  std::string guid = entity.get_value<std::string>("GlobalId", std::string());
  std::string type = product.declaration()->name();

  bool placed_openings = apply_openings(product, results, *placement, id);

  // Each record's placement becomes placement × its own, and the element is then placed at the
  // identity. This is skipped when `apply_openings` returned false.
  if (placed_openings && settings_.get<UseWorldCoords>().get()) {
    for (auto& r : results) r.prepend(placement);
    placement = std::make_shared<taxonomy::matrix4>();
    id += "-world-coords";
  }

  if (settings_.get<UnifyShapes>().get()) {
    // Results are replaced only when the kernel reports success. If it throws, the error is logged
    // and the separate shapes are kept.
    try {
      std::vector<conversion_result> unified;
      if (kernel_->unify_shapes(results, unified)) results = std::move(unified);
    } catch (std::exception const& e) {
      logger_->message(logger::error, "GEO", 35, e, express::base());
    }
  }

  // The representation id that was built up becomes the native shape's id.
  auto shape = std::make_shared<native>(shared_settings_, type, id, std::move(results));
  element e(shared_settings_, static_cast<int>(product.id()), parent, std::move(name),
            std::move(type), std::move(guid), context_of(item->instance), placement,
            std::move(entity));
  return std::make_unique<native_element>(std::move(e), std::move(shape));
}

std::unique_ptr<native_element> converter::create_brep_for_representation_and_product(
    express::base const& representation, express::base const& product) {
  auto item = mapping_->map(representation);
  if (!item) {
    // An empty collection still carries the representation as its instance, so that the id at 341
    // has a step id to use.
    auto empty = std::make_shared<taxonomy::collection>();
    empty->instance = representation;
    item = empty;
  }
  auto placement = placement_of(mapping_->map(product));
  return create_brep_for_representation_and_product(item, product, placement);
}

std::unique_ptr<native_element> converter::create_brep_for_processed_representation(
    express::base const& product, std::shared_ptr<taxonomy::matrix4> const& placement,
    native_element const* first) {
  conversion_log_scope scope(*logger_);
  int parent = parent_id(product, 36);
  auto entity = product.as<express::entity>();
  // GlobalId is read without a fallback value, unlike Name.
  std::string guid = entity.get_value<std::string>("GlobalId");
  std::string name = entity.get_value<std::string>("Name", std::string());
  std::string type = product.declaration()->name();
  // No kernel runs here: the new element shares `first`'s shape, together with the settings and
  // context that came with it. `first` is dereferenced, so it must not be null.
  auto const& shape = first->geometry_pointer();
  element e(shape->shared_settings(), static_cast<int>(product.id()), parent, std::move(name),
            std::move(type), std::move(guid), first->context(), placement, std::move(entity));
  return std::make_unique<native_element>(std::move(e), shape);
}

}  // namespace geom
}  // namespace quorvane
