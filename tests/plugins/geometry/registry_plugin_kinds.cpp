// What the geometry registry test plugins of every kind do, as the chosen variant asks.
// The kernels, mappings, trees and serializers made here do little, but honestly: the
// kernel converts nothing, the mapping maps nothing, the tree names itself and counts
// elements, the serializers write one line that names them.
#include "registry_plugin.h"

#include "../../support/inert_mapping.h"

#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/conversion/document_serializer.h>
#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/geometry_serializer.h>
#include <quorvane/geometry/conversion/kernel_registry.h>
#include <quorvane/geometry/conversion/mapping_registry.h>
#include <quorvane/geometry/conversion/tree_registry.h>
#include <quorvane/plugin/module.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace registry_plugin {

namespace geom = quorvane::geom;
namespace plugin = quorvane::plugin;
namespace serializers = quorvane::serializers;

// The variant's source names the registration symbols' types without the registries'
// headers: they must be the types the host reads.
template <typename Registry>
using registration_pointer = void (*)(Registry&, plugin::module const&);
// Each assertion holds one registry's registration_function to the plain pointer type that
// registry_plugin.cpp uses for its exported symbol, so a change to a registry's signature stops
// this file compiling instead of letting the host call through a mismatched pointer.
static_assert(std::is_same_v<geom::impl::mapping_registry::registration_function,
                             registration_pointer<geom::impl::mapping_registry>>);
static_assert(std::is_same_v<geom::kernels::kernel_registry::registration_function,
                             registration_pointer<geom::kernels::kernel_registry>>);
static_assert(std::is_same_v<geom::trees::tree_registry::registration_function,
                             registration_pointer<geom::trees::tree_registry>>);
static_assert(std::is_same_v<serializers::document_serializer_registry::registration_function,
                             registration_pointer<serializers::document_serializer_registry>>);
static_assert(std::is_same_v<serializers::geometry_serializer_registry::registration_function,
                             registration_pointer<serializers::geometry_serializer_registry>>);

// Starts from the host's own interface record, so the plugin matches the host unless the variant
// overrides a field.
plugin::abi_info abi() {
  plugin::abi_info info = plugin::host_abi(true);
  // bad_abi makes the record report API generation 1 instead of the host's.
  if (chosen().bad_abi) info.api = 1;
  if (chosen().layout_version != nullptr) info.version = chosen().layout_version;
  return info;
}

// Builds the record that the kind's own helper gives for the variant's name, then lays each given
// override over it, so a test can change one field while the others stay as the host expects.
plugin::metadata meta() {
  variant const& v = chosen();
  plugin::metadata m;
  switch (v.kind) {
    case 1: m = geom::impl::mapping_plugin_metadata(v.name); break;
    case 2: m = geom::kernels::kernel_plugin_metadata(v.name); break;
    case 3: m = geom::trees::tree_plugin_metadata(v.name); break;
    case 4:
      // A document serializer with no schema passes an empty string to the helper.
      m = serializers::document_serializer_plugin_metadata(v.name, v.schema != nullptr ? v.schema : "");
      break;
    default: m = serializers::geometry_serializer_plugin_metadata(v.name); break;
  }
  // meta_kind is optional, so any number can be forced, zero included.
  if (v.meta_kind) m.kind = *v.meta_kind;
  if (v.meta_id != nullptr) m.id = v.meta_id;
  if (v.meta_schema != nullptr) m.schema = v.meta_schema;
  if (v.meta_format != nullptr) m.format = v.meta_format;
  return m;
}

namespace {

// The key bound in the registry is binds when it is set and name otherwise, so the metadata can
// name one thing while the registration binds another.
char const* binds() { return chosen().binds != nullptr ? chosen().binds : chosen().name; }

// These counters are shared by every factory of this loaded library and nothing here resets them,
// so they count across all of its calls.
int factory_calls = 0;
int counted_refusals = 0;

// Run first by every factory: throws where the variant asks for a failing factory; true
// where it asks for one that makes nothing.
bool factory_gives_nothing() {
  variant const& v = chosen();
  // The counter moves only when fails_on_call is set. With 3, calls one and two pass this check,
  // the third throws, and every later call passes again because the counter has gone past 3.
  if (v.fails_on_call != 0 && ++factory_calls == v.fails_on_call) {
    throw std::runtime_error("factory refused");
  }
  // The variable is read on each call, so a test can set or clear it between calls.
  if (v.refuses_when_told && std::getenv("QUORVANE_TEST_FACTORY_REFUSES") != nullptr) {
    throw std::runtime_error("factory refused");
  }
  switch (v.factory) {
    // The first call throws "factory refused", the second throws "factory refused (call 2)", and
    // so on.
    case factory_end::throws_counted:
      if (++counted_refusals == 1) throw std::runtime_error("factory refused");
      throw std::runtime_error("factory refused (call " + std::to_string(counted_refusals) + ")");
    case factory_end::throws: throw std::runtime_error("factory refused");
    // The int is not a std::exception, so the host's handling of other thrown types is exercised.
    case factory_end::throws_int: throw 7;
    // true makes the calling factory return nullptr instead of an object.
    case factory_end::gives_null: return true;
    case factory_end::makes: break;
  }
  return false;
}

// False where the registration binds nothing; throws where the variant's registration does.
bool registration_binds() {
  // These throw before anything is bound, so a failing registration adds nothing of this plugin to
  // the registry.
  if (chosen().registration_throws) throw std::runtime_error("registration refused");
  if (chosen().registration_throws_int) throw 42;
  return !chosen().binds_nothing;
}

// Reports no boolean support and converts no openings. clone keeps the name and settings and takes
// the logger it is given.
class idle_kernel : public geom::kernels::abstract_kernel {
 public:
  using abstract_kernel::abstract_kernel;
  bool supports_boolean_operations() const override { return false; }
  bool convert_openings(express::base const&, opening_list const&,
                        std::vector<geom::conversion_result> const&, geom::taxonomy::matrix4 const&,
                        std::vector<geom::conversion_result>&) override {
    return false;
  }
  abstract_kernel* clone(quorvane::logger& log) const override {
    return new idle_kernel(name_, settings_, log);
  }
};

// The backend name is the variant's name. Each added element's id and product are kept in the
// order added, and select_box always gives an empty selection.
class counting_tree : public geom::tree {
 public:
  std::string backend_name() const override { return chosen().name; }
  void add_element(geom::element* e) override {
    ids_.push_back(e->id());
    products_.push_back(e->product());
  }
  selection select_box(point const&) const override { return {}; }
  // Every product added so far, in the order added (lets tests see what was fed in).
  selection select(point const&, double) const override { return products_; }

 private:
  std::vector<int> ids_;
  selection products_;
};

// Writes nothing per element and one line at finalize. It is ready only when the context supplied
// a stream.
class document_line_writer : public geom::serializer {
 public:
  explicit document_line_writer(serializers::document_serializer_context const& c) : out_(c.out) {}
  bool ready() override { return out_ != nullptr; }
  void write() override {}
  void finalize() override { *out_ << "document " << chosen().name << "\n"; }

 private:
  std::ostream* out_;
};

class geometry_line_writer : public geom::geometry_serializer {
 public:
  // prepared_ is read from the "prepared-by" option when the writer is made, so a value the
  // configure function set shows in the final line. It is empty when the option is absent.
  explicit geometry_line_writer(serializers::geometry_serializer_context const& c)
      : out_(c.out), prepared_(c.options.count("prepared-by") ? c.options.at("prepared-by") : "") {}
  bool ready() override { return out_ != nullptr; }
  void write(geom::element const& e) override { *out_ << "element " << e.id() << "\n"; }
  void finalize() override { *out_ << "geometry " << chosen().name << " " << prepared_ << "\n"; }

 private:
  std::ostream* out_;
  std::string prepared_;
};

}  // namespace

// Each registration below first asks registration_binds, then binds a factory that runs
// factory_gives_nothing on every call before it makes its object.
void register_mapping(geom::impl::mapping_registry& registry, plugin::module const& module) {
  if (!registration_binds()) return;
  registry.bind(binds(),
                [](quorvane::file* model, geom::settings& s, quorvane::logger&) -> geom::abstract_mapping* {
                  if (factory_gives_nothing()) return nullptr;
                  return new quorvane::test::inert_mapping(model, s);
                },
                module);
}

void register_kernel(geom::kernels::kernel_registry& registry, plugin::module const& module) {
  if (!registration_binds()) return;
  registry.bind(geom::kernels::kernel_info{binds(), true},
                [](quorvane::file*, geom::settings& s, quorvane::logger& log) -> geom::kernels::abstract_kernel* {
                  if (factory_gives_nothing()) return nullptr;
                  // The kernel takes the bound key as its name, not the variant's name.
                  return new idle_kernel(binds(), s, log);
                },
                module);
}

void register_tree(geom::trees::tree_registry& registry, plugin::module const& module) {
  if (!registration_binds()) return;
  registry.bind(geom::trees::tree_info{binds()},
                []() -> geom::tree* {
                  if (factory_gives_nothing()) return nullptr;
                  return new counting_tree;
                },
                module);
}

void register_document_serializer(serializers::document_serializer_registry& registry,
                                  plugin::module const& module) {
  if (!registration_binds()) return;
  serializers::document_serializer_info info;
  info.extension = binds();
  // Without a schema in the variant, info keeps its default schema.
  if (chosen().schema != nullptr) info.schema = chosen().schema;
  registry.bind(info,
                [](serializers::document_serializer_context const& c) -> std::shared_ptr<geom::serializer> {
                  if (factory_gives_nothing()) return nullptr;
                  return std::make_shared<document_line_writer>(c);
                },
                module);
}

void register_geometry_serializer(serializers::geometry_serializer_registry& registry,
                                  plugin::module const& module) {
  if (!registration_binds()) return;
  variant const& v = chosen();
  serializers::geometry_serializer_info info;
  info.name = binds();
  if (v.extensions != nullptr) info.extensions.assign(v.extensions, v.extensions + v.extension_count);
  // configure stays default-constructed unless the variant asks for one, and it is passed to bind
  // in either case.
  serializers::geometry_serializer_registry::configure_function configure;
  if (v.configure) {
    configure = [](serializers::geometry_serializer_context& c) {
      if (chosen().configure_throws) {
        // This option is set before the throw, so a test can see whether the host keeps options
        // that a failed configure left behind.
        c.options["half-prepared-by"] = chosen().name;
        throw std::runtime_error("configure refused");
      }
      c.options["prepared-by"] = chosen().name;
    };
  }
  registry.bind(info,
                [](serializers::geometry_serializer_context const& c) -> std::shared_ptr<geom::geometry_serializer> {
                  if (factory_gives_nothing()) return nullptr;
                  return std::make_shared<geometry_line_writer>(c);
                },
                configure, module);
}

}  // namespace registry_plugin
