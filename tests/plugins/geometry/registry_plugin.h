// The small plugins of the geometry registry tests. What the plugins of every kind do is
// compiled once (registry_plugin_kinds.cpp) and linked into each plugin file; each file's
// own source (registry_plugin.cpp, built with its compile definitions) says only which
// variant it is and exports the symbols the host looks up. The variant's choices are
// plain values here, so that source includes no geometry header.
#ifndef QUORVANE_TESTS_PLUGINS_GEOMETRY_REGISTRY_PLUGIN_H
#define QUORVANE_TESTS_PLUGINS_GEOMETRY_REGISTRY_PLUGIN_H

#include <quorvane/plugin/abi.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvane {
namespace plugin {
class module;
}  // namespace plugin
namespace geom {
namespace impl {
class mapping_registry;
}  // namespace impl
namespace kernels {
class kernel_registry;
}  // namespace kernels
namespace trees {
class tree_registry;
}  // namespace trees
}  // namespace geom
namespace serializers {
class document_serializer_registry;
class geometry_serializer_registry;
}  // namespace serializers
}  // namespace quorvane

namespace registry_plugin {

// How every factory the plugin binds ends, after the checks of `fails_on_call` and
// `refuses_when_told`.
enum class factory_end { makes, throws, throws_int, gives_null, throws_counted };

// One plugin file's choices; see registry_plugin.cpp for what each compile definition sets.
struct variant {
  int kind = 0;                   // 1 mapping, 2 kernel, 3 tree, 4 document, 5 geometry serializer
  char const* name = nullptr;     // what the plugin serves
  char const* binds = nullptr;    // what the registration binds, if not `name`
  bool binds_nothing = false;
  char const* schema = nullptr;   // document serializers: the schema served, if any
  char const* const* extensions = nullptr;  // geometry serializers, if given
  std::size_t extension_count = 0;
  bool configure = false;         // geometry serializers: bind a configure function
  bool configure_throws = false;  // which sets an option and then throws
  std::optional<std::uint32_t> meta_kind;  // overrides of the metadata record
  char const* meta_id = nullptr;
  char const* meta_schema = nullptr;
  char const* meta_format = nullptr;
  bool bad_abi = false;                   // the interface record reports another generation
  char const* layout_version = nullptr;   // the interface record reports this layout
  bool registration_throws = false;       // the registration throws a std::runtime_error
  bool registration_throws_int = false;   // or an int
  int fails_on_call = 0;                  // the factory throws on that call only (1: first)
  bool refuses_when_told = false;         // while QUORVANE_TEST_FACTORY_REFUSES is set
  factory_end factory = factory_end::makes;
};

// Defined by the plugin file's own source.
variant const& chosen();

quorvane::plugin::abi_info abi();
quorvane::plugin::metadata meta();

// The registration functions of the five kinds, as the host calls them.
void register_mapping(quorvane::geom::impl::mapping_registry& registry,
                      quorvane::plugin::module const& module);
void register_kernel(quorvane::geom::kernels::kernel_registry& registry,
                     quorvane::plugin::module const& module);
void register_tree(quorvane::geom::trees::tree_registry& registry,
                   quorvane::plugin::module const& module);
void register_document_serializer(quorvane::serializers::document_serializer_registry& registry,
                                  quorvane::plugin::module const& module);
void register_geometry_serializer(quorvane::serializers::geometry_serializer_registry& registry,
                                  quorvane::plugin::module const& module);

}  // namespace registry_plugin

#endif
