// The process-wide table from upper-case schema name to schema definition, filled by
// schema plugins (loaded on first request through the plugin manager), by every
// schema_definition as it is constructed, and with the built-in header section schema.
//
// Ownership: the registry does not own definitions (a plugin's loader or whoever
// constructed them does). Each entry keeps a copy of the module of the plugin that
// bound it, so a plugin library stays loaded as long as its entry exists; the module of
// a copy given up is kept as long as the registry (plugin/given_up.h).
//
// Threads: every member locks one recursive mutex. get and names hold it across plugin
// discovery, loading, registration and schema construction; registration functions and
// loaders re-enter on the same thread. Every registration of a plugin file, in any
// registry, also holds the process-wide registry's mutex, so that no two plugins'
// registrations run at once. A definition handed out is never changed.
//
// Schema plugin protocol: a plugin of kind parse_schema in a file
// "quorvane_parse_schema_" + schema name + ".so" (any letter case) exports, besides the two
// records of every plugin, the data symbol quorvane_register_schema_plugin_v1 holding a
// schema_registry::registration_function, which calls bind with its loader, its
// clearer and the module it is given.
#ifndef QUORVANE_PARSE_CORE_SCHEMA_REGISTRY_H
#define QUORVANE_PARSE_CORE_SCHEMA_REGISTRY_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/header_section_schema.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/plugin/given_up.h>
#include <quorvane/plugin/metadata.h>
#include <quorvane/plugin/module.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {

class logger;
class schema_registry;

namespace plugin {
class manager;
}  // namespace plugin

QUORVANE_PARSE_API void load_schema_plugins(schema_registry& registry);

class QUORVANE_PARSE_API schema_registry {
 public:
  using loader_function = schema_definition const& (*)();
  using clearer_function = void (*)();
  using registration_function = void (*)(schema_registry&, plugin::module const&);

  struct entry {
    schema_definition const* definition = nullptr;  // not owned; null until built
    loader_function loader = nullptr;
    clearer_function clearer = nullptr;
    plugin::module module;  // keeps the providing library loaded
  };

  // An empty registry. The process-wide one is schema_registry_instance().
  schema_registry();
  ~schema_registry();
  schema_registry(schema_registry const&) = delete;
  schema_registry& operator=(schema_registry const&) = delete;

  // The schema of that name (any letter case), loading its plugin and building it when
  // needed; never null. Only names of letters, digits and underscores are looked for
  // on disk, and plugin files are found by their name in any letter case. Plugin files
  // that cannot be examined, that are not valid plugins (a truncated file, a library
  // with an undefined symbol, a foreign interface record, a record or registration
  // symbol that is missing or holds no function of its library) or that do not give the
  // schema (the registration throws or binds other names only, the loader throws
  // anything or gives no schema) are logged as warnings on the root logger and skipped,
  // and the next file is tried; what such a file bound besides the schema asked for
  // stays. So is the plugin copy bound before (by load_schema_plugins, say) whose loader
  // fails: a schema is served by the first copy that works, on this call and the later
  // ones. A copy whose loader failed is passed over, without a word, until its file
  // changes or clear() is called; a file that fails otherwise is tried again on every
  // call and warned about once per change of it (until clear()). Throws
  // quorvane::exception "No schema named <name>" when there is none; what a loader the
  // host bound throws passes on.
  schema_definition const* get(std::string const& name);
  // The same, logging the skipped plugin files on `log` instead: a model's reader passes
  // its own log, which then says why a schema it does not find was passed over.
  schema_definition const* get(std::string const& name, logger& log);

  // Sorted upper-case names of every registered schema and every discoverable schema
  // plugin. Loads each plugin to read its metadata; skips and logs files as get does.
  std::vector<std::string> names();

  // Registers or re-registers a schema's loader and clearer with the module that
  // provides them. A cached definition stays unless the new module comes from another
  // plugin file than the one it replaces (that library may close with the old module).
  // Plugin registrations reach this registry through a registry of their own whose
  // bindings are taken over as load_schema_plugins says.
  void bind(std::string const& name, loader_function loader, clearer_function clearer,
            plugin::module const& module);
  // Records an already built definition under its upper-case name.
  void bind(schema_definition const& definition);

  // Calls every bound clearer and forgets every cached definition; names, loaders and
  // modules stay, so the next get builds again. Forgets which copies failed, so that
  // they are asked again. A plugin's clearer that throws anything is warned about on the
  // root logger ("<path> is not a valid plugin: the clearer of <NAME> failed: <what>")
  // and the others are called all the same; what a clearer the host bound throws passes.
  void clear();

 private:
  friend void load_schema_plugins(schema_registry& registry);
  // The built-in header schema is built and cleared under mutex_.
  friend schema_definition const& Header_section_schema::get_schema();
  friend void Header_section_schema::clear_schema();

  // Fills this registry, a fresh one, with what the plugin's registration binds, so that
  // it is looked at before any of it is taken over; throws plugin::invalid_plugin as
  // plugin::call_registration does, and "<symbol> bound nothing" when it binds no loader.
  void register_plugin(plugin::module const& module);
  // Registers the plugin's offer for `key` and takes it over when its loader builds the
  // schema; throws plugin::invalid_plugin naming the file when it gives none.
  void take_schema(plugin::module const& module, std::string const& key, logger& log);
  // Runs the plugin loader of `e`, bound for `key`, into its definition, catching what it
  // throws; empty when it built the schema, else why not.
  std::string build(entry& e, std::string const& key);
  // Takes over the plugin bindings of `offered` but `left_out`, keeping every name
  // bound already (a note on `log` when another library offers it).
  void adopt(schema_registry& offered, entry const* left_out, logger& log);
  // Loads `file` and hands its module to `use` when it is of the schema kind, holding
  // the process-wide registry's mutex while it registers; warns and skips as get says.
  void with_plugin(plugin::manager const& m, std::filesystem::path const& file,
                   std::function<void(plugin::module const&)> const& use);

  std::map<std::string, entry> entries_;
  // The copies whose loader failed (by upper-case name), passed over until their files
  // change, the modules of those given up, and the warnings given about failing files.
  plugin::given_up_copies given_up_;
  std::recursive_mutex mutex_;
};

// The process-wide registry; its first use binds "HEADER_SECTION_SCHEMA" as a builtin.
QUORVANE_PARSE_API schema_registry& schema_registry_instance();
// schema_registry_instance().get(name).
QUORVANE_PARSE_API schema_definition const* schema_by_name(std::string const& name);
// schema_registry_instance().names().
QUORVANE_PARSE_API std::vector<std::string> schema_names();
// schema_registry_instance().clear().
QUORVANE_PARSE_API void clear_schemas();
// schema_registry_instance().bind(definition); every schema_definition calls it.
QUORVANE_PARSE_API void register_schema(schema_definition const& definition);

// Loads every discoverable schema plugin and lets each register in `registry`, one file
// at a time (the registry's mutex and the process-wide one are held while a file
// registers, not between files), passing over copies that failed. Files are skipped
// and logged on the root logger as get does, and so is a file whose
// registration binds nothing ("<symbol> bound nothing"); a file whose registration fails
// binds nothing. A name bound already (by an earlier file in the sorted list, a get, or
// the host) stays as it is: closing its library would pull the code from under the
// schemas and models made through it. A later file of another library offering it is
// noted on the root logger ("Skipped schema <NAME> of plugin <path>: already bound by
// <path>") and closed unless it bound other names. Loaders run when a schema is first
// asked for; one that fails then is given up for the next copy, as get says.
QUORVANE_PARSE_API void load_schema_plugins(schema_registry& registry);

// {parse_schema, "parse_schema_" + lower-case name, upper-case name, ""}.
QUORVANE_PARSE_API plugin::metadata schema_plugin_metadata(std::string const& schema_name);
// "quorvane_register_schema_plugin_v1".
QUORVANE_PARSE_API char const* schema_plugin_registration_symbol();
// The directory that holds the parse library: the default place of schema plugins.
QUORVANE_PARSE_API std::filesystem::path schema_plugin_directory();

// One byte whose only use is that its address lies inside the parse library.
extern QUORVANE_PARSE_API char const quorvane_libkelvrin_anchor;

}  // namespace quorvane

#endif
