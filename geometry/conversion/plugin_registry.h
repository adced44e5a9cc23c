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
// first binding of a name stays, so that no library whose code is in use (a factory) is
// closed by a later copy. Such a later binding is noted on the log and left out, and its
// library closes unless the file bound other names. A road that asks for one name (load
// one, and the roads that make an object) takes a file only when its offer gives that
// name, and an object where one is made; a file that does not is warned about and the
// next file tried. A file whose registration binds nothing is warned about on every road.
//
// What a file is (it loads, it registers, it binds a name) is the file's; what its
// factory answers is one call's. A name is served, on each call, by the first copy that
// makes the object: where a road makes an object through a bound entry of a plugin file
// and its factory fails (throws anything, or makes nothing), the entries bound for the
// name after it are tried, and then the next copies of the name on the search path, for
// that call only; the binding stays, and its factory is asked again on the next call. A
// copy found on a search whose factory fails is tried again on the next call as well,
// and keeps nothing bound. Every failure, of a file or of its factory, is warned about
// once per change of the file (plugin/given_up.h). Every object made through a plugin
// keeps the plugin's library loaded for as long as it lives (plugin_objects.h), so
// destroying a registry never pulls code from under it.
//
// Every call of a registry that reads or fills its table holds lock_tables(), so that
// threads whose first conversions miss at once load a plugin once and never read a table
// while it is filled; the helpers here run under it. Modules loaded here are released
// when the call returns unless the plugin's registration kept a copy in a registry entry.
#ifndef QUORVANE_GEOMETRY_CONVERSION_PLUGIN_REGISTRY_H
#define QUORVANE_GEOMETRY_CONVERSION_PLUGIN_REGISTRY_H

#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/plugin/given_up.h>
#include <quorvane/plugin/invalid_plugin.h>
#include <quorvane/plugin/manager.h>
#include <quorvane/plugin/metadata.h>
#include <quorvane/plugin/module.h>
#include <quorvane/plugin/registration.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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

// The tables of the registries, for the takeover of an offer, and what each keeps of the
// copies it gave up; each registry names this its friend.
struct access {
  template <typename Registry>
  static auto& entries(Registry& registry) {
    return registry.entries_;
  }
  template <typename Registry>
  static plugin::given_up_copies& given_up(Registry& registry) {
    return registry.given_up_;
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
// With `warned`, a failure is warned about once per change of its file.
QUORVANE_GEOMETRY_API void for_each_plugin(plugin_source const& source,
                                           std::function<void(plugin::module const&)> const& visit,
                                           logger& log = logger::root(),
                                           plugin::given_up_copies* warned = nullptr);

// Whether a road passes over a plugin file (one whose code failed on this call).
using passes_over_function = std::function<bool(std::filesystem::path const&)>;

// Calls `use` with the first module of the source's kind among the files named after
// `probe` (in any letter case), but those `passes_over` names, whose metadata `accept`
// holds and for which `use` runs through; files that fail are logged and skipped as
// for_each_plugin does, and the next file is tried. Whether one was used.
QUORVANE_GEOMETRY_API bool use_first_plugin(
    plugin_source const& source, std::string const& probe,
    std::function<bool(plugin::metadata const&)> const& accept,
    std::function<void(plugin::module const&)> const& use, logger& log = logger::root(),
    passes_over_function const& passes_over = nullptr, plugin::given_up_copies* warned = nullptr);

// The module an entry keeps: `given` when its metadata has an id, otherwise a builtin
// module carrying `builtin`.
QUORVANE_GEOMETRY_API plugin::module module_or_builtin(plugin::module const& given,
                                                       plugin::metadata const& builtin);

// Logs at notice on `log` that `offered`'s binding of `what` is left out because `kept`
// holds it; nothing when both are one library (a file registered again).
QUORVANE_GEOMETRY_API void note_already_bound(std::string const& what, plugin::module const& kept,
                                              plugin::module const& offered, logger& log);

// The trial of plugin code on a road that makes an object: runs `make`, which tells
// whether it made one. Empty when it did, else why not: "<maker> failed: <what it
// threw>" or "<maker> gave nothing", where `maker` names the code ("the factory of qva").
QUORVANE_GEOMETRY_API std::string trial(std::string const& maker, std::function<bool()> const& make);

// Runs `make` through an entry bound with `module`; empty when it made the object. A
// plugin's failure is returned as trial gives it. A builtin entry is the host's own code:
// what it throws passes, and when it makes nothing quorvane::exception "<maker> gave
// nothing" is thrown, rather than a null object handed on for the library to use.
QUORVANE_GEOMETRY_API std::string try_bound(plugin::module const& module, std::string const& maker,
                                            std::function<bool()> const& make);

// The same on a road that never loads and so has no other copy to try: a plugin's
// failure throws quorvane::exception "<path> is not a valid plugin: <why>".
QUORVANE_GEOMETRY_API void make_bound(plugin::module const& module, std::string const& maker,
                                      std::function<bool()> const& make);

// What one plugin file offers: a fresh registry of the kind filled by its registration.
// Throws invalid_plugin as plugin::call_registration does.
template <typename Registry>
Registry offer_of(plugin::module const& module, plugin_source const& source) {
  Registry offered;
  plugin::call_registration(offered, module, source.symbol);
  return offered;
}

// The same on every road that registers a file: a registration that binds nothing is an
// invalid_plugin "<symbol> bound nothing".
template <typename Registry>
Registry whole_offer_of(plugin::module const& module, plugin_source const& source) {
  Registry offered = offer_of<Registry>(module, source);
  if (access::entries(offered).empty()) {
    throw plugin::invalid_plugin(module.path().native(),
                                 std::string(source.symbol) + " bound nothing");
  }
  return offered;
}

// Appends `e` to a list of entries without moving those in it: a full list leaves its
// buffer to `given_up`, which keeps it, and continues in a copy, so that what was handed
// out of the entries stays valid.
template <typename Entry>
void append_in_place(std::vector<Entry>& list, Entry&& e, plugin::given_up_copies& given_up) {
  if (!list.empty() && list.size() == list.capacity()) {
    auto const old = std::make_shared<std::vector<Entry>>(std::move(list));
    list = std::vector<Entry>();
    list.reserve(2 * old->size());
    list.insert(list.end(), old->begin(), old->end());
    given_up.keep(old);
  }
  list.push_back(std::move(e));
}

// The name a copy in a table of several entries per key is known by: the key, and the
// schema served, if any.
inline std::string copy_name(std::string const& key, std::string const& schema) {
  return schema.empty() ? key : key + " for " + schema;
}

// Takes over the entries of `offered` into `bound`; keys bound already keep their entry
// (noted, unless `notes` is false).
template <typename Entry>
void adopt_entries(std::map<std::string, Entry>& bound, std::map<std::string, Entry>& offered,
                   plugin::given_up_copies&, char const* noun, logger& log, bool notes) {
  for (auto& item : offered) {
    auto const it = bound.find(item.first);
    if (it == bound.end()) {
      bound.emplace(item.first, std::move(item.second));
    } else if (notes) {
      note_already_bound(std::string(noun) + " " + item.first, it->second.module,
                         item.second.module, log);
    }
  }
}

// The same for tables that keep several entries per key, one per schema served.
template <typename Entry>
void adopt_entries(std::map<std::string, std::vector<Entry>>& bound,
                   std::map<std::string, std::vector<Entry>>& offered,
                   plugin::given_up_copies& given_up, char const* noun, logger& log, bool notes) {
  for (auto& item : offered) {
    for (Entry& e : item.second) {
      std::string const name = copy_name(item.first, e.info.schema);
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
        append_in_place(bound[item.first], std::move(e), given_up);
      } else if (notes) {
        note_already_bound(std::string(noun) + " " + name, kept->module, e.module, log);
      }
    }
  }
}

template <typename Registry>
void adopt(Registry& registry, Registry& offered, plugin_source const& source, logger& log,
           bool notes = true) {
  adopt_entries(access::entries(registry), access::entries(offered), access::given_up(registry),
                source.noun, log, notes);
}

// What a road that asks for one name wants of a registry, bound or offered by a file:
// the entry that answers it but those already tried on this call (`passed`; null when
// there is none) and, where an object is made, the call of that entry's code that makes
// it (true when it did), named `maker` in messages ("the factory of qva"). `name` names
// what is asked in messages. `failed` holds the files whose code failed on this call,
// which the call tries no more.
template <typename Registry>
struct request {
  using entry = typename Registry::entry;
  std::string name;
  std::function<entry const*(Registry&, std::vector<entry const*> const& passed)> answer;
  std::string maker;
  std::function<bool(entry const&)> make;
  std::shared_ptr<std::vector<std::filesystem::path>> failed =
      std::make_shared<std::vector<std::filesystem::path>>();
};

// The entry of a table keyed by `key` unless it is among `passed`, or null.
template <typename Registry>
typename Registry::entry const* entry_at(Registry& registry, std::string const& key,
                                         std::vector<typename Registry::entry const*> const& passed = {}) {
  auto const& entries = access::entries(registry);
  auto const it = entries.find(key);
  if (it == entries.end() ||
      std::find(passed.begin(), passed.end(), &it->second) != passed.end()) {
    return nullptr;
  }
  return &it->second;
}

// The request for the entry under the table key `key`, which also names it in messages.
// Without `make` it only asks for the binding.
template <typename Registry>
request<Registry> request_for(std::string const& key,
                              std::function<bool(typename Registry::entry const&)> make) {
  return {key,
          [key](Registry& r, std::vector<typename Registry::entry const*> const& passed) {
            return entry_at(r, key, passed);
          },
          "the factory of " + key, std::move(make)};
}

// Whether `file` is one whose code failed on the call of `asked`.
template <typename Registry>
bool failed_on_this_call(request<Registry> const& asked, std::filesystem::path const& file) {
  return std::any_of(asked.failed->begin(), asked.failed->end(),
                     [&](std::filesystem::path const& f) { return plugin::same_file(f, file); });
}

// Load all: registers every plugin of the source's kind in sorted file order.
template <typename Registry>
void load_all(Registry& registry, plugin_source const& source, logger& log = logger::root()) {
  for_each_plugin(
      source,
      [&](plugin::module const& module) {
        Registry offered = whole_offer_of<Registry>(module, source);
        adopt(registry, offered, source, log);
      },
      log, &access::given_up(registry));
}

// Load one: registers the first accepted plugin named after `probe`, but those whose code
// failed on this call, whose offer gives what `asked` wants; a file whose offer does not
// is logged as a warning ("<path> is not a valid plugin: <symbol> did not bind <name>",
// "... bound nothing", or the trial's reason), once per change of the file, and the
// next file is tried. Whether one gave it. A file that bound other names only keeps
// them; one whose trial failed keeps nothing, as one factory may be bound under several
// names (a serializer's extensions) and must not stay bound under the others. Where the
// registry binds the name already (a copy whose factory failed on this call), the file
// serves this call and adds only the names still free, without a note.
template <typename Registry>
bool load_one(Registry& registry, plugin_source const& source, std::string const& probe,
              std::function<bool(plugin::metadata const&)> const& accept,
              request<Registry> const& asked, logger& log = logger::root()) {
  return use_first_plugin(
      source, probe, accept,
      [&](plugin::module const& module) {
        Registry offered = whole_offer_of<Registry>(module, source);
        typename Registry::entry const* const answer = asked.answer(offered, {});
        std::string why;
        if (answer == nullptr) {
          why = std::string(source.symbol) + " did not bind " + asked.name;
        } else if (asked.make) {
          why = trial(asked.maker, [&] { return asked.make(*answer); });
          if (!why.empty()) asked.failed->push_back(module.path());
        }
        if (why.empty() || answer == nullptr) {
          // Serving a call that a bound copy failed, the file leaves that copy bound.
          bool const behind_bound = asked.make && asked.answer(registry, {}) != nullptr;
          adopt(registry, offered, source, log, !behind_bound);
        }
        if (!why.empty()) {
          throw plugin::invalid_plugin(module.path().native(), why);
        }
      },
      log,
      [&](std::filesystem::path const& file) { return failed_on_this_call(asked, file); },
      &access::given_up(registry));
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

// Logs `why` of `file` as a warning on `log` ("<path> is not a valid plugin: <why>") the
// first time for the file as it is now.
template <typename Registry>
void warn_once(Registry& registry, std::filesystem::path const& file, std::string const& why,
               logger& log) {
  std::string const text = plugin::invalid_plugin(file.native(), why).what();
  if (access::given_up(registry).first_warning(text, file)) {
    log.message(logger::warning, text, express::base());
  }
}

// The road that makes an object for the name `asked` asks for: through the entries bound
// for it (try_bound), in the order `answer` gives them, else through the plugin files
// that offer it (`search`, load one with the request). A bound entry of a plugin file
// whose maker fails is warned about on `log`, naming the file and why, once per change
// of the file, and the next copy is tried for this call; the entry stays bound. Whether
// an object was made.
template <typename Registry>
bool make_first(Registry& registry, request<Registry> const& asked,
                std::function<bool()> const& search, logger& log) {
  std::vector<typename Registry::entry const*> passed;
  while (typename Registry::entry const* const bound = asked.answer(registry, passed)) {
    std::string const why = try_bound(bound->module, asked.maker, [&] { return asked.make(*bound); });
    if (why.empty()) return true;
    warn_once(registry, bound->module.path(), why, log);
    passed.push_back(bound);
    asked.failed->push_back(bound->module.path());
  }
  return search();
}

}  // namespace registry_core
}  // namespace geom
}  // namespace quorvane

#endif
