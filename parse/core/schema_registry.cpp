#include <quorvane/parse/core/schema_registry.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/header_section_schema.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema_name_case.h>
#include <quorvane/plugin/invalid_plugin.h>
#include <quorvane/plugin/manager.h>
#include <quorvane/plugin/registration.h>
#include <quorvane/plugin/search_paths.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

namespace quorvane {

char const quorvane_libkelvrin_anchor = 0;

namespace {

std::string const schema_plugin_prefix = "parse_schema_";

// A schema name from a file's header becomes a plugin file name whose initialisers
// run when opened; only plain identifiers may get that far.
// A name a plugin file could carry: plain characters, and short enough that the file
// name fits the file system's limit, so that a hostile header cannot make a lookup fail
// with anything but "not found".
bool is_plugin_safe_name(std::string const& name) {
  constexpr std::size_t longest = 128;
  return !name.empty() && name.size() <= longest && std::all_of(name.begin(), name.end(), [](char c) {
    unsigned char const byte = static_cast<unsigned char>(c);
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '_';
  });
}

// A fresh manager per operation; candidates it cannot examine are logged on `log` and
// skipped.
plugin::manager schema_plugin_manager(logger& log) {
  plugin::manager m;
  plugin::add_search_paths_or_default(m, &schema_plugin_directory);
  m.on_skipped([&log](std::string const& message) {
    log.message(logger::warning, message, express::base());
  });
  return m;
}

// The address of the schema a plugin's loader returns. Read back through a volatile so
// that a plugin handing back a null reference is seen, not assumed away.
schema_definition const* built_by(schema_registry::loader_function loader) {
  schema_definition const* volatile built = &loader();
  return built;
}

exception no_schema(std::string const& name) { return exception("No schema named " + name); }

}  // namespace

// A file that fails anywhere on the way (it does not load, its records or its
// registration symbol are missing, wrong or null, its registration throws, it does not
// give what was asked) is logged as a warning through the manager's reporter and
// skipped. A plugin's static initializers and its registration may touch state of the
// plugin that only one registration at a time may touch: the process-wide mutex is taken
// after the caller's own registry's, as everywhere.
void schema_registry::with_plugin(plugin::manager const& m, std::filesystem::path const& file,
                                  std::function<void(plugin::module const&)> const& use) {
  std::lock_guard<std::recursive_mutex> registering(schema_registry_instance().mutex_);
  m.attempt(
      file,
      [&] {
        plugin::module const module = m.load(file);
        if (module.meta().kind == plugin::parse_schema) {
          use(module);
        }
      },
      // A file fails the same way until it changes: warned about once per change.
      [&](std::string const& message) { return given_up_.first_warning(message, file); });
}

schema_registry::schema_registry() = default;
schema_registry::~schema_registry() = default;

schema_definition const* schema_registry::get(std::string const& name) {
  return get(name, logger::root());
}

schema_definition const* schema_registry::get(std::string const& name, logger& log) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string const key = name_case::upper(name);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    entry& found = it->second;
    if (found.definition != nullptr) {
      return found.definition;
    }
    if (found.loader == nullptr) {
      throw no_schema(name);
    }
    if (!found.module.is_dynamic()) {
      // The host's own loader: what it throws is the host's.
      found.definition = built_by(found.loader);
      if (found.definition == nullptr) {
        throw no_schema(name);
      }
      return found.definition;
    }
    std::string const why = build(found, key);
    if (why.empty()) {
      return found.definition;
    }
    // The copy bound first does not work: it is given up, and the name is looked for as
    // one never bound, on this call and every later one, so that another copy, or this
    // one changed, can serve it.
    log.message(logger::warning, plugin::invalid_plugin(found.module.path().native(), why).what(),
                express::base());
    given_up_.record(key, found.module.path());
    given_up_.keep(std::make_shared<plugin::module>(found.module));
    entries_.erase(it);
  }
  if (!is_plugin_safe_name(name)) {
    throw no_schema(name);
  }
  plugin::manager const m = schema_plugin_manager(log);
  for (auto const& file : m.discover_exact(schema_plugin_prefix + name_case::lower(name))) {
    if (given_up_.passes_over(key, file)) continue;
    bool taken = false;
    with_plugin(m, file, [&](plugin::module const& module) {
      if (name_case::upper(module.meta().schema) == key) {
        take_schema(module, key, log);
        taken = true;
      }
    });
    if (taken) break;
  }
  it = entries_.find(key);
  if (it == entries_.end() || it->second.definition == nullptr) {
    throw no_schema(name);
  }
  return it->second.definition;
}

std::vector<std::string> schema_registry::names() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::set<std::string> result;
  for (auto const& item : entries_) {
    result.insert(item.first);
  }
  plugin::manager const m = schema_plugin_manager(logger::root());
  for (auto const& file : m.discover(schema_plugin_prefix)) {
    with_plugin(m, file, [&](plugin::module const& module) {
      if (!module.meta().schema.empty()) {
        result.insert(name_case::upper(module.meta().schema));
      }
    });
  }
  return {result.begin(), result.end()};
}

std::string schema_registry::build(entry& e, std::string const& key) {
  // A schema registers itself process-wide as it is built; one that a failing loader
  // built goes with the library, so that entry is put back as it was.
  schema_registry& process = schema_registry_instance();
  std::lock_guard<std::recursive_mutex> hold(process.mutex_);
  auto const before = process.entries_.find(key);
  bool const existed = before != process.entries_.end();
  schema_definition const* const registered = existed ? before->second.definition : nullptr;
  schema_definition const* built = nullptr;
  std::string const failed = plugin::failure_of([&] { built = built_by(e.loader); });
  std::string why;
  if (!failed.empty()) {
    why = "the loader of " + key + " failed: " + failed;
  } else if (built == nullptr) {
    why = "the loader of " + key + " gave no schema";
  } else {
    e.definition = built;
    return why;
  }
  if (existed) {
    process.entries_[key].definition = registered;
  } else {
    process.entries_.erase(key);
  }
  return why;
}

void schema_registry::register_plugin(plugin::module const& module) {
  plugin::call_registration(*this, module, schema_plugin_registration_symbol());
  bool const binds = std::any_of(entries_.begin(), entries_.end(),
                                 [](auto const& item) { return item.second.loader != nullptr; });
  if (!binds) {
    throw plugin::invalid_plugin(module.path().native(),
                                 std::string(schema_plugin_registration_symbol()) + " bound nothing");
  }
}

void schema_registry::take_schema(plugin::module const& module, std::string const& key,
                                  logger& log) {
  schema_registry offered;
  offered.register_plugin(module);
  auto const found = offered.entries_.find(key);
  entry* const answer =
      found == offered.entries_.end() || found->second.loader == nullptr ? nullptr : &found->second;
  std::string why;
  if (answer == nullptr) {
    why = std::string(schema_plugin_registration_symbol()) + " did not bind " + key;
  } else {
    why = build(*answer, key);
    if (!why.empty()) given_up_.record(key, module.path());
  }
  adopt(offered, why.empty() ? nullptr : answer, log);
  if (!why.empty()) {
    throw plugin::invalid_plugin(module.path().native(), why);
  }
}

void schema_registry::adopt(schema_registry& offered, entry const* left_out, logger& log) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto const& item : offered.entries_) {
    entry const& e = item.second;
    // Only a plugin's loader comes with the module that keeps its code loaded; a copy
    // whose loader failed already is not asked again.
    if (&e == left_out || e.loader == nullptr || given_up_.passes_over(item.first, e.module.path())) {
      continue;
    }
    auto const bound = entries_.find(item.first);
    if (bound != entries_.end() && bound->second.loader != nullptr) {
      if (!plugin::same_library(bound->second.module, e.module)) {
        log.message(logger::notice,
                    plugin::already_bound("schema " + item.first, bound->second.module, e.module),
                    express::base());
      }
      continue;
    }
    entry& mine = entries_[item.first];
    mine.loader = e.loader;
    mine.clearer = e.clearer;
    mine.module = e.module;
    if (e.definition != nullptr) mine.definition = e.definition;
  }
}

void schema_registry::bind(std::string const& name, loader_function loader,
                           clearer_function clearer, plugin::module const& module) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  entry& e = entries_[name_case::upper(name)];
  // A definition built by the library of the replaced module would dangle once that
  // library closes; the next get builds it again through the new loader.
  if (e.module.is_dynamic() && (!module.is_dynamic() || e.module.path() != module.path())) {
    e.definition = nullptr;
  }
  e.loader = loader;
  e.clearer = clearer;
  e.module = module;
}

void schema_registry::bind(schema_definition const& definition) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  entries_[name_case::upper(definition.name())].definition = &definition;
}

void schema_registry::clear() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  given_up_.forget_failures();
  for (auto& item : entries_) {
    entry& e = item.second;
    if (e.clearer != nullptr && !e.module.is_dynamic()) {
      // The host's own clearer: what it throws is the host's.
      e.clearer();
    } else if (e.clearer != nullptr) {
      std::string const failed = plugin::failure_of([&e] { e.clearer(); });
      if (!failed.empty()) {
        logger::root().message(
            logger::warning,
            plugin::invalid_plugin(e.module.path().native(),
                                   "the clearer of " + item.first + " failed: " + failed)
                .what(),
            express::base());
      }
    }
    e.definition = nullptr;
  }
}

schema_registry& schema_registry_instance() {
  // Never destroyed, so the plugin libraries of its entries stay loaded until the process
  // ends: a model held as long still reads the schemas they made.
  static schema_registry& registry = *new schema_registry;
  static std::once_flag header_bound;
  std::call_once(header_bound, [] {
    registry.bind(Header_section_schema::Identifier, &Header_section_schema::get_schema,
                  &Header_section_schema::clear_schema,
                  plugin::module::builtin(schema_plugin_metadata(Header_section_schema::Identifier)));
  });
  return registry;
}

schema_definition const* schema_by_name(std::string const& name) {
  return schema_registry_instance().get(name);
}


std::vector<std::string> schema_names() { return schema_registry_instance().names(); }

void clear_schemas() { schema_registry_instance().clear(); }

void register_schema(schema_definition const& definition) {
  schema_registry_instance().bind(definition);
}

void load_schema_plugins(schema_registry& registry) {
  plugin::manager const m = schema_plugin_manager(logger::root());
  for (auto const& file : m.discover(schema_plugin_prefix)) {
    // One file at a time, so that two threads loading every plugin never run two
    // registrations at once; other calls go on between files.
    std::lock_guard<std::recursive_mutex> lock(registry.mutex_);
    registry.with_plugin(m, file, [&](plugin::module const& module) {
      schema_registry offered;
      offered.register_plugin(module);
      registry.adopt(offered, nullptr, logger::root());
    });
  }
}

plugin::metadata schema_plugin_metadata(std::string const& schema_name) {
  return plugin::metadata{plugin::parse_schema, schema_plugin_prefix + name_case::lower(schema_name),
                          name_case::upper(schema_name), std::string()};
}

char const* schema_plugin_registration_symbol() { return "quorvane_register_schema_plugin_v1"; }

std::filesystem::path schema_plugin_directory() {
  return plugin::module_directory(&quorvane_libkelvrin_anchor);
}

}  // namespace quorvane
