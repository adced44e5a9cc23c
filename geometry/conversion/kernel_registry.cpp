#include <quorvane/geometry/conversion/kernel_registry.h>

#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/conversion/plugin_registry.h>
#include <quorvane/parse/core/exception.h>

#include <algorithm>

namespace quorvane {
namespace geom {
namespace kernels {

namespace {

char const kernel_prefix[] = "geometry_kernel_";

registry_core::plugin_source const kernel_source{
    plugin::kernel, kernel_prefix, "quorvane_register_kernel_plugin_v1", false, false};

}  // namespace

void kernel_registry::bind(kernel_info const& info, factory_function factory,
                           plugin::module const& module) {
  entry& e = entries_[registry_core::lower(info.name)];
  e.module = module;
  e.info = info;
  e.factory = std::move(factory);
}

bool kernel_registry::has(std::string const& name) const {
  return entries_.count(registry_core::lower(name)) != 0;
}

std::unique_ptr<abstract_kernel> kernel_registry::create(std::string const& name,
                                                         quorvane::file* model,
                                                         geom::settings& s, logger& log) const {
  auto const it = entries_.find(registry_core::lower(name));
  if (it == entries_.end()) {
    throw quorvane::exception("No geometry kernel registered for " + name);
  }
  return std::unique_ptr<abstract_kernel>(it->second.factory(model, s, log));
}

std::vector<kernel_info> kernel_registry::kernels() const {
  std::vector<kernel_info> result;
  result.reserve(entries_.size());
  for (auto const& item : entries_) {
    result.push_back(item.second.info);
  }
  return result;
}

kernel_registry& kernel_registry_instance() {
  static kernel_registry registry;
  return registry;
}

std::filesystem::path kernel_plugin_directory() {
  return registry_core::geometry_library_directory();
}

char const* kernel_plugin_registration_symbol() { return kernel_source.symbol; }

plugin::metadata kernel_plugin_metadata(std::string const& name) {
  return plugin::metadata{plugin::kernel, kernel_prefix + name, std::string(), std::string()};
}

void load_kernel_plugins(kernel_registry& registry) {
  registry_core::load_all(registry, kernel_source);
}

bool load_kernel_plugin(kernel_registry& registry, std::string const& name) {
  std::string stem = registry_core::lower(name);
  stem.erase(std::remove(stem.begin(), stem.end(), '-'), stem.end());
  if (stem.empty() || !registry_core::is_plugin_safe_name(name) ||
      !registry_core::is_plugin_safe_name(stem)) {
    return false;
  }
  std::string const probe = kernel_prefix + stem;
  if (!registry_core::load_one(registry, kernel_source, probe,
                               [&](plugin::metadata const& meta) { return meta.id == probe; })) {
    return false;
  }
  return registry.has(name);
}

}  // namespace kernels
}  // namespace geom
}  // namespace quorvane
