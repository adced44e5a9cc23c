#include <quorvane/geometry/conversion/tree_registry.h>

#include <quorvane/geometry/conversion/plugin_registry.h>
#include <quorvane/parse/core/exception.h>

#include <algorithm>

namespace quorvane {
namespace geom {
namespace trees {

namespace {

char const tree_prefix[] = "geometry_tree_";

registry_core::plugin_source const tree_source{
    plugin::tree, tree_prefix, "quorvane_register_tree_plugin_v1", false};

// The registry key keeps dots; the file name has '_' in their place.
std::string plugin_name(std::string const& name) {
  std::string text = registry_core::lower(name);
  std::replace(text.begin(), text.end(), '.', '_');
  return text;
}

}  // namespace

bool tree_registry::has(std::string const& name) const {
  return entries_.count(registry_core::lower(name)) != 0;
}

std::unique_ptr<tree> tree_registry::create(std::string const& name) const {
  auto const it = entries_.find(registry_core::lower(name));
  if (it == entries_.end()) {
    throw quorvane::exception("No geometry tree registered for " + name);
  }
  return std::unique_ptr<tree>(it->second.factory());
}

void tree_registry::bind(tree_info const& info, factory_function factory,
                         plugin::module const& module) {
  entry& e = entries_[registry_core::lower(info.name)];
  e.module = module;
  e.info = info;
  e.factory = std::move(factory);
}

tree_registry& tree_registry_instance() {
  static tree_registry registry;
  return registry;
}

std::unique_ptr<tree> construct(std::string const& name) {
  tree_registry& registry = tree_registry_instance();
  if (!registry.has(name)) {
    load_tree_plugin(registry, name);
  }
  return registry.create(name);
}

std::filesystem::path tree_plugin_directory() { return registry_core::geometry_library_directory(); }

char const* tree_plugin_registration_symbol() { return tree_source.symbol; }

plugin::metadata tree_plugin_metadata(std::string const& name) {
  return plugin::metadata{plugin::tree, tree_prefix + plugin_name(name), std::string(),
                          std::string()};
}

void load_tree_plugins(tree_registry& registry) { registry_core::load_all(registry, tree_source); }

bool load_tree_plugin(tree_registry& registry, std::string const& name) {
  if (name.empty() || !registry_core::is_plugin_safe_name(name)) {
    return false;
  }
  return registry_core::load_by_id(registry, tree_source, tree_prefix + plugin_name(name), name);
}

}  // namespace trees
}  // namespace geom
}  // namespace quorvane
