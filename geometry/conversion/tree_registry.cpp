#include <quorvane/geometry/conversion/tree_registry.h>

#include <quorvane/geometry/conversion/plugin_objects.h>
#include <quorvane/geometry/conversion/plugin_registry.h>
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace quorvane {
namespace geom {
namespace trees {

namespace {

char const tree_prefix[] = "geometry_tree_";

registry_core::plugin_source const tree_source{
    plugin::tree, tree_prefix, "quorvane_register_tree_plugin_v1", false, "tree"};

// The registry key keeps dots; the file name has '_' in their place.
std::string plugin_name(std::string const& name) {
  std::string text = registry_core::lower(name);
  std::replace(text.begin(), text.end(), '.', '_');
  return text;
}

// Makes a tree through `e` into `made`, which then needs e's library.
bool make_tree(tree_registry::entry const& e, std::unique_ptr<tree>& made) {
  made.reset(e.factory());
  plugin_objects::tie(made.get(), e.module);
  return made != nullptr;
}

// Load one for the backend `asked` asks for.
bool load_tree(tree_registry& registry, std::string const& name,
               registry_core::request<tree_registry> const& asked) {
  if (name.empty() || !registry_core::is_plugin_safe_name(name)) {
    return false;
  }
  return registry_core::load_by_id(registry, tree_source, tree_prefix + plugin_name(name), asked,
                                   logger::root());
}

}  // namespace

bool tree_registry::has(std::string const& name) const {
  auto const held = registry_core::lock_tables();
  return entries_.count(registry_core::lower(name)) != 0;
}

std::unique_ptr<tree> tree_registry::create(std::string const& name) const {
  auto const held = registry_core::lock_tables();
  auto const it = entries_.find(registry_core::lower(name));
  if (it == entries_.end()) {
    throw quorvane::exception("No geometry tree registered for " + name);
  }
  std::unique_ptr<tree> made;
  registry_core::make_bound(it->second.module, "the factory of " + it->first,
                            [&] { return make_tree(it->second, made); });
  return made;
}

void tree_registry::bind(tree_info const& info, factory_function factory,
                         plugin::module const& module) {
  auto const held = registry_core::lock_tables();
  entry& e = entries_[registry_core::lower(info.name)];
  // The factory first: its code may live in the library the replaced module holds.
  e.factory = std::move(factory);
  e.info = info;
  e.module = module;
}

tree_registry& tree_registry_instance() {
  // Never destroyed, so the plugin libraries of its entries stay loaded until the
  // process ends: objects those plugins made (shapes, clones) may be held as long.
  static tree_registry& registry = *new tree_registry;
  return registry;
}

std::unique_ptr<tree> construct(std::string const& name) {
  auto const held = registry_core::lock_tables();
  tree_registry& registry = tree_registry_instance();
  std::unique_ptr<tree> made;
  auto const asked = registry_core::request_for<tree_registry>(
      registry_core::lower(name), [&](tree_registry::entry const& e) { return make_tree(e, made); });
  bool const given = registry_core::make_first(
      registry, asked, [&] { return load_tree(registry, name, asked); }, logger::root());
  if (!given) {
    throw quorvane::exception("No geometry tree registered for " + name);
  }
  return made;
}

std::filesystem::path tree_plugin_directory() { return registry_core::geometry_library_directory(); }

char const* tree_plugin_registration_symbol() { return tree_source.symbol; }

plugin::metadata tree_plugin_metadata(std::string const& name) {
  return plugin::metadata{plugin::tree, tree_prefix + plugin_name(name), std::string(),
                          std::string()};
}

void load_tree_plugins(tree_registry& registry) {
  auto const held = registry_core::lock_tables();
  registry_core::load_all(registry, tree_source);
}

bool load_tree_plugin(tree_registry& registry, std::string const& name) {
  auto const held = registry_core::lock_tables();
  return load_tree(registry, name,
                   registry_core::request_for<tree_registry>(registry_core::lower(name), nullptr));
}

}  // namespace trees
}  // namespace geom
}  // namespace quorvane
