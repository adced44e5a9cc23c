// The interface through which the library turns the instances of one schema into
// taxonomy items. Mapping plugins implement it; converters (and hybrid kernels) hold one
// each, made through the mapping registry, and delete it through this interface.
//
// A mapping is used by one thread at a time; every worker of the geometry iterator has
// its own. The order of the virtual operations is part of the plugin protocol: mapping
// plugins are built separately from the library, so never reorder, insert or remove one.
#ifndef QUORVANE_GEOMETRY_CONVERSION_MAPPING_H
#define QUORVANE_GEOMETRY_CONVERSION_MAPPING_H

#include <quorvane/geometry/conversion/settings.h>
#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/geometry/taxonomy/item.h>
#include <quorvane/parse/core/express.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quorvane {
class file;

namespace geom {

// Declared in element.h and layerset_information.h, which implementations include.
struct geometry_conversion_task;
struct layerset_information;

// A product filter of the iterator: the mapping lists a product only when every filter
// of the list returns true for it.
using filter_function = std::function<bool(express::base const&)>;

// The layers of a folded layer set: each entry begins with the instance whose
// layer set applies; the number is the mapping's own (for instance an offset).
using folded_layerset_list = std::vector<std::pair<express::base, double>>;

class QUORVANE_GEOMETRY_API abstract_mapping {
 public:
  // `model` is kept for the mapping's own use; not owned.
  abstract_mapping(quorvane::file* model, geom::settings const& s);
  virtual ~abstract_mapping();

  // The item of an instance; null when there is nothing to convert. A product gives a
  // taxonomy::geom_item whose matrix is its placement, a material an item that casts
  // to taxonomy::style.
  virtual std::shared_ptr<taxonomy::item> map(express::base const& instance) = 0;
  // Appends one task per representation with the products that use it, keeping only
  // the products every filter accepts.
  virtual void conversion_tasks(std::vector<geometry_conversion_task>& tasks,
                                std::vector<filter_function> const& filters) = 0;
  // The containing or decomposing instance; null when there is none.
  virtual express::base parent_of(express::base const& instance, bool containment) = 0;
  // The shape representation a product is converted from; null when it has none.
  virtual express::base representation_of(express::base const& product);
  // The opening elements of a product, in the model's order.
  virtual std::vector<express::base> openings(express::base const& product) = 0;
  // May adjust the mapping's settings (the converter copies them afterwards).
  virtual void initialize_settings() = 0;
  // True when the product has a layer set; `layerset_id` goes into the representation id.
  virtual bool layerset(express::base const& product, layerset_information& info,
                        int& layerset_id) = 0;
  // True when the product's layer set is folded.
  virtual bool folded_layerset(express::base const& product, folded_layerset_list& layers) = 0;
  // The instance whose material applies when the product has none of its own.
  virtual express::base type_of(express::base const& product) = 0;
  // The material of a product or type; null when there is none.
  virtual express::base material_of(express::base const& product) = 0;
  // The products that use a representation, in the model's order.
  virtual std::vector<express::base> products_of(express::base const& representation);
  // The style an item instance carries directly; null when it has none.
  virtual std::shared_ptr<taxonomy::item> style_of(express::base const& item);
  // The representation of an opening; null skips the opening.
  virtual express::base opening_representation(express::base const& opening) = 0;

  geom::settings& settings() { return settings_; }
  geom::settings const& settings() const { return settings_; }
  quorvane::file* model() const { return model_; }

  // Cleared by the iterator before it lists tasks for more than one thread; a mapping
  // that caches between calls must then not share its caches between items it hands out.
  bool single_thread_switch() const { return single_thread_switch_; }
  void set_single_thread_switch(bool on) { single_thread_switch_ = on; }

 protected:
  geom::settings settings_;
  quorvane::file* model_;
  bool single_thread_switch_ = true;
};

}  // namespace geom
}  // namespace quorvane

#endif
