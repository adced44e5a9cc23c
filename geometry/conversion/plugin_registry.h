// What the five geometry plugin registries (mappings, kernels, trees, document and
// geometry serializers) share: case folding, the check on names that become plugin file
// names, the search list of a loading call, loading one file under the registry's
// failure policy, the registration call through the plugin's data symbol, "load all"
// and "load one". Each registry keeps its own table and states only what differs: its
// plugin kind, file-name prefix, registration symbol, whether the sibling "serializers"
// directory is searched. Every registry skips a bad plugin file with a warning, so that
// it hides none of the others.
//
// A plugin registers into a registry of its own first (its offer); what it bound is
// then taken over by the registry asked, except names that registry holds already: the
// first binding of a name stays, so that no library whose code is in use (a factory, or
// a kernel, mapping, tree or serializer made through it) is closed by a later copy.
// Such a later binding is noted on the log and left out, and its library closes unless
// the file bound other names. A road that asks for one name (load one, and the roads that
// make an object) takes a file only when its offer gives that name, and an object where
// one is made; a file that does not is warned about and the next file tried.
//
// Every call of a registry that reads or fills its table holds lock_tables(), so that
// threads whose first conversions miss at once load a plugin once and never read a table
// while it is filled; the helpers here run under it. Modules loaded here are released
// when the call returns unless the plugin's registration kept a copy in a registry entry.
#ifndef QUORVANE_GEOMETRY_CONVERSION_PLUGIN_REGISTRY_H
#define QUORVANE_GEOMETRY_CONVERSION_PLUGIN_REGISTRY_H

#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/plugin/invalid_plugin.h>
#include <quorvane/plugin/manager.h>
#include <quorvane/plugin/metadata.h>
#include <quorvane/plugin/module.h>
#include <quorvane/plugin/registration.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace geom {
namespace registry_core {

// Byte-wise case folding through the ctype facet of a default-constructed locale.
QUORVANE_GEOMETRY_API std::string lower(std::string text);
QUORVANE_GEOMETRY_API std::string upper(std::string text);

// Whether a caller's text may be joined into a plugin file name: only the bytes
// [A-Za-z0-9_.-] and no leading '.'. Empty text is safe (it adds nothing to a name).
// Every other text is "not found" before the file system is touched: the name of a
// plugin file decides which code runs when it is opened.
QUORVANE_GEOMETRY_API bool is_plugin_safe_name(std::string const& text);

// The directory of the geometry library's own file: the default plugin directory.
QUORVANE_GEOMETRY_API std::filesystem::path geometry_library_directory();

// The one lock of the five registries' tables. Recursive: registrations bind, and a
// hybrid kernel makes its mapping, while it is held.
QUORVANE_GEOMETRY_API std::unique_lock<std::recursive_mutex> lock_tables();

// How one registry finds, loads and registers its plugins.
struct plugin_source {
  std::uint32_t kind;               // plugin_kind code the registry serves
  char const* prefix;               // file-name prefix after "quorvane_", e.g. "geometry_kernel_"
  char const* symbol;               // registration symbol
  bool serializer_directory;        // also search <d>/../../serializers/<last of d>
  char const* noun;                 // what an entry is called in messages, e.g. "kernel"
};

// The tables of the registries, for the takeover of an offer; each registry names this
// its friend.
struct access {
  template <typename Registry>
  static auto& entries(Registry& registry) {
    return registry.entries_;
  }
};

// A manager whose search list holds the configured directories, or else the defaults
// around the geometry library (plus the serializer directory when the source asks). What
// its scans and attempts skip is logged as a warning on `log`.
QUORVANE_GEOMETRY_API plugin::manager make_manager(plugin_source const& source, logger& log);

// Calls `visit` with every module of the source's kind whose file name starts with the
// source's prefix, in sorted file order. Modules of other kinds are released unvisited.
// A file that does not load, or for which `visit` throws (a registration symbol that is
// missing or holds no function, a registration that throws), is logged as a warning on
// `log` naming it and the reason, and skipped: one bad plugin never hides the others.
QUORVANE_GEOMETRY_API void for_each_plugin(plugin_source const& source,
                                           std::function<void(plugin::module const&)> const& visit,
                                           logger& log = logger::root());

// Calls `use` with the first module of the source's kind among the files named after
// `probe` (in any letter case) whose metadata `accept` holds and for which `use` runs
// through; files that fail are logged and skipped as for_each_plugin does, and the next
// file is tried. Whether one was used.
QUORVANE_GEOMETRY_API bool use_first_plugin(
    plugin_source const& source, std::string const& probe,
    std::function<bool(plugin::metadata const&)> const& accept,
    std::function<void(plugin::module const&)> const& use, logger& log = logger::root());

// The module an entry keeps: `given` when its metadata has an id, otherwise a builtin
// module carrying `builtin`.
QUORVANE_GEOMETRY_API plugin::module module_or_builtin(plugin::module const& given,
                                                       plugin::metadata const& builtin);

// Logs at notice on `log` that `offered`'s binding of `what` is left out because `kept`
// holds it; nothing when both are one library (a file registered again).
QUORVANE_GEOMETRY_API void note_already_bound(std::string const& what, plugin::module const& kept,
                                              plugin::module const& offered, logger& log);

// The trial of a factory on a road that makes an object: runs `make` (plugin code),
// which tells whether it made one. Empty when it did, else why not: "the factory of
// <name> failed: <what it threw>" or "the factory of <name> gave nothing".
QUORVANE_GEOMETRY_API std::string factory_trial(std::string const& name,
                                                std::function<bool()> const& make);

// Throws quorvane::exception "the factory of <name> gave nothing" unless `made`: a bound
// factory that makes nothing fails as one that throws, rather than handing on a null
// object the library would then use.
QUORVANE_GEOMETRY_API void require_made(bool made, std::string const& name);

// What one plugin file offers: a fresh registry of the kind filled by its registration.
// Throws invalid_plugin as plugin::call_registration does.
template <typename Registry>
Registry offer_of(plugin::module const& module, plugin_source const& source) {
  Registry offered;
  plugin::call_registration(offered, module, source.symbol);
  return offered;
}

// Takes over the entries of `offered` into `bound`; keys bound already keep their entry
// (noted).
template <typename Entry>
void adopt_entries(std::map<std::string, Entry>& bound, std::map<std::string, Entry>& offered,
                   char const* noun, logger& log) {
  for (auto& item : offered) {
    auto const it = bound.find(item.first);
    if (it == bound.end()) {
      bound.emplace(item.first, std::move(item.second));
    } else {
      note_already_bound(std::string(noun) + " " + item.first, it->second.module,
                         item.second.module, log);
    }
  }
}

// The same for tables that keep several entries per key, one per schema served.
template <typename Entry>
void adopt_entries(std::map<std::string, std::vector<Entry>>& bound,
                   std::map<std::string, std::vector<Entry>>& offered, char const* noun,
                   logger& log) {
  for (auto& item : offered) {
    for (Entry& e : item.second) {
      auto const it = bound.find(item.first);
      Entry const* kept = nullptr;
      if (it != bound.end()) {
        for (Entry const& b : it->second) {
          if (b.info.schema == e.info.schema) {
            kept = &b;
            break;
          }
        }
      }
      if (kept == nullptr) {
        bound[item.first].push_back(std::move(e));
      } else {
        std::string what = std::string(noun) + " " + item.first;
        if (!e.info.schema.empty()) what += " for " + e.info.schema;
        note_already_bound(what, kept->module, e.module, log);
      }
    }
  }
}

template <typename Registry>
void adopt(Registry& registry, Registry& offered, plugin_source const& source, logger& log) {
  adopt_entries(access::entries(registry), access::entries(offered), source.noun, log);
}

// What a road that asks for one name wants of a file's offer: the entry that answers it
// (null when the file bound none) and, where an object is made, the trial of that entry
// (empty when it gave one, else why not). `name` names it in messages.
template <typename Registry>
struct request {
  std::string name;
  std::function<typename Registry::entry const*(Registry& offered)> answer;
  std::function<std::string(typename Registry::entry const&)> trial;
};

// The entry of a table keyed by `key`, or null.
template <typename Registry>
typename Registry::entry const* entry_at(Registry& registry, std::string const& key) {
  auto const& entries = access::entries(registry);
  auto const it = entries.find(key);
  return it == entries.end() ? nullptr : &it->second;
}

// The request for the entry under the table key `key`, which also names it in messages.
template <typename Registry>
request<Registry> request_for(
    std::string const& key, std::function<std::string(typename Registry::entry const&)> trial) {
  return {key, [key](Registry& offered) { return entry_at(offered, key); }, std::move(trial)};
}

// Load all: registers every plugin of the source's kind in sorted file order.
template <typename Registry>
void load_all(Registry& registry, plugin_source const& source, logger& log = logger::root()) {
  for_each_plugin(
      source,
      [&](plugin::module const& module) {
        Registry offered = offer_of<Registry>(module, source);
        adopt(registry, offered, source, log);
      },
      log);
}

// Load one: registers the first accepted plugin named after `probe` whose offer gives
// what `asked` wants; a file whose offer does not is logged as a warning ("<path> is not
// a valid plugin: <symbol> did not bind <name>", or the trial's reason) and the next file
// is tried. Whether one gave it. A file that bound other names only keeps them; one whose
// trial failed keeps nothing, as one factory may be bound under several names (a
// serializer's extensions) and must not stay bound under the others.
template <typename Registry>
bool load_one(Registry& registry, plugin_source const& source, std::string const& probe,
              std::function<bool(plugin::metadata const&)> const& accept,
              request<Registry> const& asked, logger& log = logger::root()) {
  return use_first_plugin(
      source, probe, accept,
      [&](plugin::module const& module) {
        Registry offered = offer_of<Registry>(module, source);
        typename Registry::entry const* const answer = asked.answer(offered);
        std::string why;
        if (answer == nullptr) {
          why = std::string(source.symbol) + " did not bind " + asked.name;
        } else if (asked.trial) {
          why = asked.trial(*answer);
        }
        if (why.empty() || answer == nullptr) adopt(registry, offered, source, log);
        if (!why.empty()) {
          throw plugin::invalid_plugin(module.path().native(), why);
        }
      },
      log);
}

// Load one by id: the first plugin whose metadata id is `probe` and whose offer gives
// what `asked` wants.
template <typename Registry>
bool load_by_id(Registry& registry, plugin_source const& source, std::string const& probe,
                request<Registry> const& asked, logger& log = logger::root()) {
  return load_one(
      registry, source, probe, [&](plugin::metadata const& meta) { return meta.id == probe; },
      asked, log);
}

}  // namespace registry_core
}  // namespace geom
}  // namespace quorvane

#endif
