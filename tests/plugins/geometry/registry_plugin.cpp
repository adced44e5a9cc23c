// One source for the small plugins of the geometry registry tests; the compile
// definitions choose the variant:
//   QV_KIND                 1 mapping, 2 kernel, 3 tree, 4 document serializer,
//                           5 geometry serializer (required)
//   QV_NAME                 what the plugin serves: schema, kernel, tree, extension or
//                           serializer name (required)
//   QV_BINDS                what the registration binds instead of QV_NAME
//   QV_BINDS_NOTHING        the registration binds nothing
//   QV_SCHEMA               document serializers: the schema served (default any)
//   QV_EXTENSIONS           geometry serializers: extensions, e.g. {"qvgeo", ".QVG"}
//   QV_CONFIGURE            geometry serializers: bind a configure function
//   QV_CONFIGURE_THROWS     which sets an option and then throws
//   QV_META_KIND, QV_META_ID, QV_META_SCHEMA, QV_META_FORMAT
//                           override what the metadata record reports
//   QV_BAD_ABI              the interface record reports another API generation
//   QV_LAYOUT_VERSION       the interface record reports this layout version
//   QV_NO_REGISTRATION      the registration symbol is missing
//   QV_NULL_REGISTRATION    the registration symbol holds a null pointer
//   QV_REGISTRATION_IS_FUNCTION  the registration function itself is exported under the
//                           symbol's name, instead of a pointer to it
//   QV_REGISTRATION_THROWS  the registration function throws
//   QV_REGISTRATION_THROWS_INT   it throws an int, no std::exception
//   QV_REGISTRATION_HOLDS_DATA   the registration symbol holds the address of data
//   QV_REGISTRATION_HOLDS_FOREIGN  it holds a function of another library (the C library)
//   QV_FACTORY_THROWS, QV_FACTORY_THROWS_INT, QV_FACTORY_GIVES_NULL
//                           the factory bound throws, throws an int or makes nothing
//   QV_FACTORY_FAILS_ON_CALL  the factory throws on that call (1 for its first) only
//   QV_FACTORY_REFUSES_WHEN_TOLD  the factory throws while the environment variable
//                           QUORVANE_TEST_FACTORY_REFUSES is set, on any call
//   QV_FACTORY_THROWS_COUNTED  the factory throws on every call, with a text that names
//                           the call from its second on
// The kernels, mappings, trees and serializers made here do little, but honestly: the
// kernel converts nothing, the mapping maps nothing, the tree names itself and counts
// elements, the serializers write one line that names them.
#include "../../support/inert_mapping.h"

#include <quorvane/geometry/conversion/document_serializer.h>
#include <quorvane/geometry/conversion/geometry_serializer.h>
#include <quorvane/geometry/conversion/kernel_registry.h>
#include <quorvane/geometry/conversion/mapping_registry.h>
#include <quorvane/geometry/conversion/tree_registry.h>
#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/conversion/element.h>
#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/export.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#if !defined(QV_KIND) || !defined(QV_NAME)
#error "QV_KIND and QV_NAME choose the plugin variant"
#endif
#ifndef QV_BINDS
#define QV_BINDS QV_NAME
#endif

namespace {

namespace geom = quorvane::geom;
namespace plugin = quorvane::plugin;

plugin::abi_info abi() {
  plugin::abi_info info = plugin::host_abi(true);
#ifdef QV_BAD_ABI
  info.api = 1;
#endif
#ifdef QV_LAYOUT_VERSION
  info.version = QV_LAYOUT_VERSION;
#endif
  return info;
}

plugin::metadata default_metadata() {
#if QV_KIND == 1
  return geom::impl::mapping_plugin_metadata(QV_NAME);
#elif QV_KIND == 2
  return geom::kernels::kernel_plugin_metadata(QV_NAME);
#elif QV_KIND == 3
  return geom::trees::tree_plugin_metadata(QV_NAME);
#elif QV_KIND == 4
#ifdef QV_SCHEMA
  return quorvane::serializers::document_serializer_plugin_metadata(QV_NAME, QV_SCHEMA);
#else
  return quorvane::serializers::document_serializer_plugin_metadata(QV_NAME, "");
#endif
#else
  return quorvane::serializers::geometry_serializer_plugin_metadata(QV_NAME);
#endif
}

plugin::metadata meta() {
  plugin::metadata m = default_metadata();
#ifdef QV_META_KIND
  m.kind = QV_META_KIND;
#endif
#ifdef QV_META_ID
  m.id = QV_META_ID;
#endif
#ifdef QV_META_SCHEMA
  m.schema = QV_META_SCHEMA;
#endif
#ifdef QV_META_FORMAT
  m.format = QV_META_FORMAT;
#endif
  return m;
}

#ifdef QV_FACTORY_FAILS_ON_CALL
int factory_calls = 0;
#endif

// What every factory of the variant returns: the object `make` makes, unless the variant
// asks for a failing factory.
template <typename Make>
auto made(Make make) -> decltype(make()) {
#ifdef QV_FACTORY_FAILS_ON_CALL
  if (++factory_calls == QV_FACTORY_FAILS_ON_CALL) {
    throw std::runtime_error("factory refused");
  }
#endif
#ifdef QV_FACTORY_REFUSES_WHEN_TOLD
  if (std::getenv("QUORVANE_TEST_FACTORY_REFUSES") != nullptr) {
    throw std::runtime_error("factory refused");
  }
#endif
#if defined(QV_FACTORY_THROWS) || defined(QV_FACTORY_THROWS_INT) || defined(QV_FACTORY_GIVES_NULL) || \
    defined(QV_FACTORY_THROWS_COUNTED)
  (void)make;
#endif
#if defined(QV_FACTORY_THROWS_COUNTED)
  static int refusals = 0;
  if (++refusals == 1) throw std::runtime_error("factory refused");
  throw std::runtime_error("factory refused (call " + std::to_string(refusals) + ")");
#elif defined(QV_FACTORY_THROWS)
  throw std::runtime_error("factory refused");
#elif defined(QV_FACTORY_THROWS_INT)
  throw 7;
#elif defined(QV_FACTORY_GIVES_NULL)
  return nullptr;
#else
  return make();
#endif
}

#if QV_KIND == 1
using empty_mapping = quorvane::test::inert_mapping;

[[maybe_unused]] void register_plugin(geom::impl::mapping_registry& registry,
                                      plugin::module const& module) {
  registry.bind(QV_BINDS,
                [](quorvane::file* model, geom::settings& s, quorvane::logger&) {
                  return made([&]() -> geom::abstract_mapping* {
                    return new empty_mapping(model, s);
                  });
                },
                module);
}
#elif QV_KIND == 2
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

[[maybe_unused]] void register_plugin(geom::kernels::kernel_registry& registry,
                                      plugin::module const& module) {
  registry.bind(geom::kernels::kernel_info{QV_BINDS, true},
                [](quorvane::file*, geom::settings& s, quorvane::logger& log) {
                  return made([&]() -> geom::kernels::abstract_kernel* {
                    return new idle_kernel(QV_BINDS, s, log);
                  });
                },
                module);
}
#elif QV_KIND == 3
class counting_tree : public geom::tree {
 public:
  std::string backend_name() const override { return QV_NAME; }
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

[[maybe_unused]] void register_plugin(geom::trees::tree_registry& registry,
                                      plugin::module const& module) {
  registry.bind(geom::trees::tree_info{QV_BINDS},
                [] { return made([]() -> geom::tree* { return new counting_tree; }); }, module);
}
#elif QV_KIND == 4
class line_writer : public geom::serializer {
 public:
  explicit line_writer(quorvane::serializers::document_serializer_context const& c) : out_(c.out) {}
  bool ready() override { return out_ != nullptr; }
  void write() override {}
  void finalize() override { *out_ << "document " << QV_NAME << "\n"; }

 private:
  std::ostream* out_;
};

[[maybe_unused]] void register_plugin(quorvane::serializers::document_serializer_registry& registry,
                                      plugin::module const& module) {
  quorvane::serializers::document_serializer_info info;
  info.extension = QV_BINDS;
#ifdef QV_SCHEMA
  info.schema = QV_SCHEMA;
#endif
  registry.bind(info,
                [](quorvane::serializers::document_serializer_context const& c) {
                  return made([&]() -> std::shared_ptr<geom::serializer> {
                    return std::make_shared<line_writer>(c);
                  });
                },
                module);
}
#else
class line_writer : public geom::geometry_serializer {
 public:
  explicit line_writer(quorvane::serializers::geometry_serializer_context const& c)
      : out_(c.out), prepared_(c.options.count("prepared-by") ? c.options.at("prepared-by") : "") {}
  bool ready() override { return out_ != nullptr; }
  void write(geom::element const& e) override { *out_ << "element " << e.id() << "\n"; }
  void finalize() override { *out_ << "geometry " << QV_NAME << " " << prepared_ << "\n"; }

 private:
  std::ostream* out_;
  std::string prepared_;
};

[[maybe_unused]] void register_plugin(quorvane::serializers::geometry_serializer_registry& registry,
                                      plugin::module const& module) {
  quorvane::serializers::geometry_serializer_info info;
  info.name = QV_BINDS;
#ifdef QV_EXTENSIONS
  info.extensions = std::vector<std::string> QV_EXTENSIONS;
#endif
  quorvane::serializers::geometry_serializer_registry::configure_function configure;
#ifdef QV_CONFIGURE
  configure = [](quorvane::serializers::geometry_serializer_context& c) {
#ifdef QV_CONFIGURE_THROWS
    c.options["half-prepared-by"] = QV_NAME;
    throw std::runtime_error("configure refused");
#endif
    c.options["prepared-by"] = QV_NAME;
  };
#endif
  registry.bind(info,
                [](quorvane::serializers::geometry_serializer_context const& c) {
                  return made([&]() -> std::shared_ptr<geom::geometry_serializer> {
                    return std::make_shared<line_writer>(c);
                  });
                },
                configure, module);
}
#endif

#if QV_KIND == 1
using registry_type = geom::impl::mapping_registry;
#define QV_SYMBOL quorvane_register_mapping_plugin_v1
#elif QV_KIND == 2
using registry_type = geom::kernels::kernel_registry;
#define QV_SYMBOL quorvane_register_kernel_plugin_v1
#elif QV_KIND == 3
using registry_type = geom::trees::tree_registry;
#define QV_SYMBOL quorvane_register_tree_plugin_v1
#elif QV_KIND == 4
using registry_type = quorvane::serializers::document_serializer_registry;
#define QV_SYMBOL quorvane_register_document_serializer_plugin_v1
#else
using registry_type = quorvane::serializers::geometry_serializer_registry;
#define QV_SYMBOL quorvane_register_geometry_serializer_plugin_v1
#endif

[[maybe_unused]] void registration(registry_type& registry, plugin::module const& module) {
#if defined(QV_REGISTRATION_THROWS)
  throw std::runtime_error("registration refused");
#elif defined(QV_REGISTRATION_THROWS_INT)
  throw 42;
#endif
#ifndef QV_BINDS_NOTHING
  register_plugin(registry, module);
#else
  (void)registry;
  (void)module;
#endif
}

[[maybe_unused]] char const not_code[16] = "no code at all";

}  // namespace

#if defined(QV_NULL_REGISTRATION)
#define QV_REGISTRATION nullptr
#elif defined(QV_REGISTRATION_HOLDS_DATA)
#define QV_REGISTRATION \
  reinterpret_cast<registry_type::registration_function>(reinterpret_cast<std::uintptr_t>(not_code))
#elif defined(QV_REGISTRATION_HOLDS_FOREIGN)
#define QV_REGISTRATION \
  reinterpret_cast<registry_type::registration_function>(reinterpret_cast<std::uintptr_t>(&::getpid))
#else
#define QV_REGISTRATION &registration
#endif

extern "C" {
QUORVANE_PLUGIN_API plugin::abi_function quorvane_plugin_abi_v2 = &abi;
QUORVANE_PLUGIN_API plugin::metadata_function quorvane_plugin_metadata_v1 = &meta;
#if defined(QV_REGISTRATION_IS_FUNCTION)
// What a plugin author gets by exporting the function itself instead of a pointer to it.
QUORVANE_PLUGIN_API void QV_SYMBOL(registry_type& registry, plugin::module const& module) {
  registration(registry, module);
}
#elif !defined(QV_NO_REGISTRATION)
QUORVANE_PLUGIN_API registry_type::registration_function QV_SYMBOL = QV_REGISTRATION;
#endif
}
