#include <quorvane/geometry/conversion/kernel_registry.h>

#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/conversion/hybrid_kernel.h>
#include <quorvane/geometry/conversion/plugin_objects.h>
#include <quorvane/geometry/conversion/plugin_registry.h>
#include <quorvane/parse/core/exception.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quorvane {
namespace geom {
namespace kernels {

namespace {

char const kernel_prefix[] = "geometry_kernel_";

registry_core::plugin_source const kernel_source{
    plugin::kernel, kernel_prefix, "quorvane_register_kernel_plugin_v1", false, "kernel"};

char const hybrid_prefix[] = "hybrid-";
std::size_t const hybrid_word_length = 6;  // "hybrid" without its '-'

// Lower-case hybrid name -> lower-case part names in order; entries are never replaced.
std::map<std::string, std::vector<std::string>> hybrid_name_cache;
std::mutex hybrid_name_cache_mutex;

bool starts_with(std::string const& text, std::string const& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// First part lets exceptions out; only the last reports unsupported kinds.
void set_part_flags(std::vector<std::unique_ptr<abstract_kernel>>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    parts[i]->propagate_errors_ = i == 0;
    parts[i]->last_resort_ = i + 1 == parts.size();
  }
}

// A kernel name that begins the rest of a hybrid name.
struct prefix_match {
  std::string name;
  // What the plugin file offering the name bound; null when the registry binds it.
  std::shared_ptr<kernel_registry> offer;
};

// Every kernel name, bound or offered by a plugin file, that begins `rest`: longest
// first, bound before offered, then in file order. Files that fail to load or to
// register, or bind nothing, are logged on `log` (once per change of the file) and
// passed over: they offer nothing.
std::vector<prefix_match> known_prefixes(kernel_registry& registry, std::string const& rest,
                                         logger& log) {
  std::vector<prefix_match> found;
  auto const consider = [&](std::vector<kernel_info> const& offered,
                            std::shared_ptr<kernel_registry> const& offer) {
    for (kernel_info const& info : offered) {
      std::string const n = registry_core::lower(info.name);
      if (!n.empty() && starts_with(rest, n)) found.push_back({n, offer});
    }
  };
  consider(registry.kernels(), nullptr);
  registry_core::for_each_plugin(
      kernel_source,
      [&](plugin::module const& module) {
        auto const offer = std::make_shared<kernel_registry>(
            registry_core::whole_offer_of<kernel_registry>(module, kernel_source));
        consider(offer->kernels(), offer);
      },
      log, &registry_core::access::given_up(registry));
  std::stable_sort(found.begin(), found.end(), [](prefix_match const& a, prefix_match const& b) {
    return a.name.size() > b.name.size();
  });
  return found;
}

// Makes a kernel through `e` into `made`, which then needs e's library.
bool make_kernel(kernel_registry::entry const& e, std::unique_ptr<abstract_kernel>& made,
                 quorvane::file* model, geom::settings& s, logger& log) {
  made.reset(e.factory(model, s, log));
  plugin_objects::tie(made.get(), e.module);
  return made != nullptr;
}

// The part for the first of `candidates` that makes one; its name in `chosen`. A
// candidate whose factory throws or makes nothing is warned about on `log` (once per
// change of its file) and the next one tried, but the copies of that name in the same
// file; a bound one stays bound, and its factory is asked again on the next call. A
// builtin factory's failures propagate.
std::unique_ptr<abstract_kernel> first_part(kernel_registry& registry,
                                            std::vector<prefix_match> const& candidates,
                                            quorvane::file* model, geom::settings& s, logger& log,
                                            std::string& chosen) {
  std::vector<std::pair<std::string, std::filesystem::path>> failed;
  for (prefix_match const& candidate : candidates) {
    kernel_registry& holder = candidate.offer ? *candidate.offer : registry;
    kernel_registry::entry const* const e = registry_core::entry_at(holder, candidate.name);
    if (e == nullptr) continue;
    bool const failed_before =
        std::any_of(failed.begin(), failed.end(), [&](auto const& f) {
          return f.first == candidate.name && plugin::same_file(f.second, e->module.path());
        });
    if (failed_before) continue;
    std::unique_ptr<abstract_kernel> part;
    std::string const why = registry_core::try_bound(e->module, "the factory of " + candidate.name,
                                                     [&] { return make_kernel(*e, part, model, s, log); });
    if (why.empty()) {
      // Where the name is bound already (to a copy that failed on this call), this copy
      // served the call only.
      if (candidate.offer) {
        registry_core::adopt(registry, *candidate.offer, kernel_source, log,
                             !registry.has(candidate.name));
      }
      chosen = candidate.name;
      return part;
    }
    registry_core::warn_once(registry, e->module.path(), why, log);
    failed.emplace_back(candidate.name, e->module.path());
  }
  return nullptr;
}

// Called with hybrid_name_cache_mutex held.
std::unique_ptr<abstract_kernel> resolve_hybrid(kernel_registry& registry, std::string const& name,
                                                std::string const& lname, quorvane::file* model,
                                                geom::settings& s, logger& log) {
  std::string rest = lname.substr(hybrid_word_length);
  std::vector<std::unique_ptr<abstract_kernel>> parts;
  std::vector<std::string> names;
  while (!rest.empty()) {
    if (rest.front() != '-') {
      throw quorvane::exception("Invalid hybrid kernel " + name);
    }
    rest.erase(0, 1);
    std::string chosen;
    std::unique_ptr<abstract_kernel> part =
        first_part(registry, known_prefixes(registry, rest, log), model, s, log, chosen);
    if (!part) {
      throw quorvane::exception("Invalid hybrid kernel; no match for prefix of " + rest);
    }
    parts.push_back(std::move(part));
    names.push_back(chosen);
    rest.erase(0, chosen.size());
  }
  if (parts.empty()) {
    throw quorvane::exception("No geometry kernel registered for " + name);
  }
  set_part_flags(parts);
  hybrid_name_cache.emplace(lname, std::move(names));
  return std::make_unique<hybrid_kernel>(name, model, s, std::move(parts), log);
}


// Load one for the kernel name `asked` asks for.
bool load_kernel(kernel_registry& registry, std::string const& name,
                 registry_core::request<kernel_registry> const& asked, logger& log) {
  std::string stem = registry_core::lower(name);
  stem.erase(std::remove(stem.begin(), stem.end(), '-'), stem.end());
  if (stem.empty() || !registry_core::is_plugin_safe_name(name) ||
      !registry_core::is_plugin_safe_name(stem)) {
    return false;
  }
  return registry_core::load_by_id(registry, kernel_source, kernel_prefix + stem, asked, log);
}

// The kernel of a lower-case name from the first copy that makes one: the bound one,
// else the plugin files named after it (make_first); null when none does.
std::unique_ptr<abstract_kernel> first_kernel(kernel_registry& registry, std::string const& lname,
                                              quorvane::file* model, geom::settings& s, logger& log) {
  std::unique_ptr<abstract_kernel> made;
  auto const asked = registry_core::request_for<kernel_registry>(
      lname, [&](kernel_registry::entry const& e) { return make_kernel(e, made, model, s, log); });
  registry_core::make_first(
      registry, asked, [&] { return load_kernel(registry, lname, asked, log); }, log);
  return made;
}

std::vector<std::unique_ptr<abstract_kernel>> create_parts(kernel_registry& registry,
                                                           std::vector<std::string> const& names,
                                                           quorvane::file* model, geom::settings& s,
                                                           logger& log) {
  std::vector<std::unique_ptr<abstract_kernel>> parts;
  parts.reserve(names.size());
  for (std::string const& part : names) {
    parts.push_back(first_kernel(registry, part, model, s, log));
    if (!parts.back()) {
      throw quorvane::exception("No geometry kernel registered for " + part);
    }
  }
  return parts;
}

}  // namespace

void kernel_registry::bind(kernel_info const& info, factory_function factory,
                           plugin::module const& module) {
  auto const held = registry_core::lock_tables();
  entry& e = entries_[registry_core::lower(info.name)];
  // The factory first: its code may live in the library the replaced module holds.
  e.factory = std::move(factory);
  e.info = info;
  e.module = module;
}

bool kernel_registry::has(std::string const& name) const {
  auto const held = registry_core::lock_tables();
  return entries_.count(registry_core::lower(name)) != 0;
}

std::unique_ptr<abstract_kernel> kernel_registry::create(std::string const& name,
                                                         quorvane::file* model,
                                                         geom::settings& s, logger& log) const {
  auto const held = registry_core::lock_tables();
  auto const it = entries_.find(registry_core::lower(name));
  if (it == entries_.end()) {
    throw quorvane::exception("No geometry kernel registered for " + name);
  }
  std::unique_ptr<abstract_kernel> made;
  registry_core::make_bound(it->second.module, "the factory of " + it->first,
                            [&] { return make_kernel(it->second, made, model, s, log); });
  return made;
}

std::vector<kernel_info> kernel_registry::kernels() const {
  auto const held = registry_core::lock_tables();
  std::vector<kernel_info> result;
  result.reserve(entries_.size());
  for (auto const& item : entries_) {
    result.push_back(item.second.info);
  }
  return result;
}

kernel_registry& kernel_registry_instance() {
  // Never destroyed, so the plugin libraries of its entries stay loaded until the
  // process ends: objects those plugins made (shapes, clones) may be held as long.
  static kernel_registry& registry = *new kernel_registry;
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
  auto const held = registry_core::lock_tables();
  registry_core::load_all(registry, kernel_source);
}

bool load_kernel_plugin(kernel_registry& registry, std::string const& name) {
  return load_kernel_plugin(registry, name, logger::root());
}

bool load_kernel_plugin(kernel_registry& registry, std::string const& name, logger& log) {
  auto const held = registry_core::lock_tables();
  return load_kernel(registry, name,
                     registry_core::request_for<kernel_registry>(registry_core::lower(name), nullptr),
                     log);
}

std::unique_ptr<abstract_kernel> construct(quorvane::file* model, std::string const& name,
                                           geom::settings& s, logger& log) {
  auto const held = registry_core::lock_tables();
  kernel_registry& registry = kernel_registry_instance();
  std::string const lname = registry_core::lower(name);
  bool const hybrid = starts_with(lname, hybrid_prefix);
  if (hybrid) {
    std::lock_guard<std::mutex> lock(hybrid_name_cache_mutex);
    auto const cached = hybrid_name_cache.find(lname);
    if (cached != hybrid_name_cache.end()) {
      auto parts = create_parts(registry, cached->second, model, s, log);
      set_part_flags(parts);
      return std::make_unique<hybrid_kernel>(name, model, s, std::move(parts), log);
    }
  }
  if (std::unique_ptr<abstract_kernel> made = first_kernel(registry, lname, model, s, log)) {
    return made;
  }
  if (hybrid) {
    std::lock_guard<std::mutex> lock(hybrid_name_cache_mutex);
    return resolve_hybrid(registry, name, lname, model, s, log);
  }
  throw quorvane::exception("No geometry kernel registered for " + name);
}

}  // namespace kernels
}  // namespace geom
}  // namespace quorvane
