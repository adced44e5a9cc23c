// Each small plugin of the geometry registry tests is this file, built with compile
// definitions that choose its variant, and what registry_plugin_kinds.cpp does for every
// variant (linked in beside it):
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
#include "registry_plugin.h"

#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/export.h>

#include <unistd.h>

#include <cstdint>
#include <iterator>

#if !defined(QV_KIND) || !defined(QV_NAME)
#error "QV_KIND and QV_NAME choose the plugin variant"
#endif

namespace registry_plugin {

namespace {
#ifdef QV_EXTENSIONS
char const* const extensions[] = QV_EXTENSIONS;
#endif
}  // namespace

variant const& chosen() {
  static variant const v = [] {
    variant made;
    made.kind = QV_KIND;
    made.name = QV_NAME;
#ifdef QV_BINDS
    made.binds = QV_BINDS;
#endif
#ifdef QV_BINDS_NOTHING
    made.binds_nothing = true;
#endif
#ifdef QV_SCHEMA
    made.schema = QV_SCHEMA;
#endif
#ifdef QV_EXTENSIONS
    made.extensions = extensions;
    made.extension_count = std::size(extensions);
#endif
#ifdef QV_CONFIGURE
    made.configure = true;
#endif
#ifdef QV_CONFIGURE_THROWS
    made.configure_throws = true;
#endif
#ifdef QV_META_KIND
    made.meta_kind = QV_META_KIND;
#endif
#ifdef QV_META_ID
    made.meta_id = QV_META_ID;
#endif
#ifdef QV_META_SCHEMA
    made.meta_schema = QV_META_SCHEMA;
#endif
#ifdef QV_META_FORMAT
    made.meta_format = QV_META_FORMAT;
#endif
#ifdef QV_BAD_ABI
    made.bad_abi = true;
#endif
#ifdef QV_LAYOUT_VERSION
    made.layout_version = QV_LAYOUT_VERSION;
#endif
#ifdef QV_REGISTRATION_THROWS
    made.registration_throws = true;
#endif
#ifdef QV_REGISTRATION_THROWS_INT
    made.registration_throws_int = true;
#endif
#ifdef QV_FACTORY_FAILS_ON_CALL
    made.fails_on_call = QV_FACTORY_FAILS_ON_CALL;
#endif
#ifdef QV_FACTORY_REFUSES_WHEN_TOLD
    made.refuses_when_told = true;
#endif
#if defined(QV_FACTORY_THROWS_COUNTED)
    made.factory = factory_end::throws_counted;
#elif defined(QV_FACTORY_THROWS)
    made.factory = factory_end::throws;
#elif defined(QV_FACTORY_THROWS_INT)
    made.factory = factory_end::throws_int;
#elif defined(QV_FACTORY_GIVES_NULL)
    made.factory = factory_end::gives_null;
#endif
    return made;
  }();
  return v;
}

}  // namespace registry_plugin

namespace {

#if QV_KIND == 1
using registry_type = quorvane::geom::impl::mapping_registry;
#define QV_SYMBOL quorvane_register_mapping_plugin_v1
#define QV_REGISTER registry_plugin::register_mapping
#elif QV_KIND == 2
using registry_type = quorvane::geom::kernels::kernel_registry;
#define QV_SYMBOL quorvane_register_kernel_plugin_v1
#define QV_REGISTER registry_plugin::register_kernel
#elif QV_KIND == 3
using registry_type = quorvane::geom::trees::tree_registry;
#define QV_SYMBOL quorvane_register_tree_plugin_v1
#define QV_REGISTER registry_plugin::register_tree
#elif QV_KIND == 4
using registry_type = quorvane::serializers::document_serializer_registry;
#define QV_SYMBOL quorvane_register_document_serializer_plugin_v1
#define QV_REGISTER registry_plugin::register_document_serializer
#else
using registry_type = quorvane::serializers::geometry_serializer_registry;
#define QV_SYMBOL quorvane_register_geometry_serializer_plugin_v1
#define QV_REGISTER registry_plugin::register_geometry_serializer
#endif
// The registry's registration_function (registry_plugin_kinds.cpp checks the two agree).
using registration_function = void (*)(registry_type&, quorvane::plugin::module const&);

[[maybe_unused]] char const not_code[16] = "no code at all";

}  // namespace

#if defined(QV_NULL_REGISTRATION)
#define QV_REGISTRATION nullptr
#elif defined(QV_REGISTRATION_HOLDS_DATA)
#define QV_REGISTRATION reinterpret_cast<registration_function>(reinterpret_cast<std::uintptr_t>(not_code))
#elif defined(QV_REGISTRATION_HOLDS_FOREIGN)
#define QV_REGISTRATION reinterpret_cast<registration_function>(reinterpret_cast<std::uintptr_t>(&::getpid))
#else
#define QV_REGISTRATION &QV_REGISTER
#endif

extern "C" {
QUORVANE_PLUGIN_API quorvane::plugin::abi_function quorvane_plugin_abi_v2 = &registry_plugin::abi;
QUORVANE_PLUGIN_API quorvane::plugin::metadata_function quorvane_plugin_metadata_v1 = &registry_plugin::meta;
#if defined(QV_REGISTRATION_IS_FUNCTION)
// What a plugin author gets by exporting the function itself instead of a pointer to it.
QUORVANE_PLUGIN_API void QV_SYMBOL(registry_type& registry, quorvane::plugin::module const& module) {
  QV_REGISTER(registry, module);
}
#elif !defined(QV_NO_REGISTRATION)
QUORVANE_PLUGIN_API registration_function QV_SYMBOL = QV_REGISTRATION;
#endif
}
