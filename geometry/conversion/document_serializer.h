// Document serializers write a whole model in an output format. Their interface,
// `quorvane::geom::serializer`, is implemented by document serializer plugins; the
// process-wide registry picks the serializer for a file extension and a schema. Several
// serializers may share an extension, each serving one schema or any schema; the first
// one bound for an extension and schema keeps answering.
//
// Plugin protocol: a file "quorvane_document_" + extension [+ "_" + lower-case schema]
// + ".so", of kind document_serializer whose metadata format is the extension and whose
// schema is the upper-case schema, exports quorvane_register_document_serializer_plugin_v1:
// a data symbol holding a document_serializer_registry::registration_function.
//
// Ownership: each entry keeps a copy of the module that supplied its factory; the
// factory is destroyed first. Serializers are shared with the caller and keep their
// plugin's library loaded while they live.
// Threads: every call but entries() holds the registries' lock (plugin_registry.h).
#ifndef QUORVANE_GEOMETRY_CONVERSION_DOCUMENT_SERIALIZER_H
#define QUORVANE_GEOMETRY_CONVERSION_DOCUMENT_SERIALIZER_H

#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/plugin/given_up.h>
#include <quorvane/plugin/metadata.h>
#include <quorvane/plugin/module.h>

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
class file;

namespace geom {

// Writes one model; made for one output and used by one thread.
class QUORVANE_GEOMETRY_API serializer {
 public:
  virtual ~serializer();
  // Whether the output can be written.
  virtual bool ready() = 0;
  // Writes everything of the model that the format holds.
  virtual void write() = 0;
  // Completes and flushes the output.
  virtual void finalize() = 0;
};

}  // namespace geom

namespace geom {
namespace registry_core {
struct access;
}  // namespace registry_core
}  // namespace geom

namespace serializers {

struct document_serializer_info {
  std::string extension;    // stored normalised: lower case, one leading '.' removed
  std::string label;        // empty: the extension in upper case
  std::string description;  // empty: the label
  std::string schema;       // stored in upper case; empty serves any schema
  bool writes_text = true;
  bool binary = false;
  bool experimental = false;
};

// What a serializer is made with.
struct document_serializer_context {
  quorvane::file* model = nullptr;
  // Overrides the model's schema in the choice of the serializer when not empty.
  std::string schema;
  std::ostream* out = nullptr;
};

class QUORVANE_GEOMETRY_API document_serializer_registry {
 public:
  using factory_function =
      std::function<std::shared_ptr<geom::serializer>(document_serializer_context const&)>;
  using registration_function = void (*)(document_serializer_registry&, plugin::module const&);

  struct entry {
    plugin::module module;
    document_serializer_info info;
    factory_function factory;
  };

  // Whether anything is bound for the extension. Never loads.
  bool has(std::string const& extension) const;
  // Whether a serializer is bound for the extension and schema. Never loads.
  bool has(std::string const& extension, std::string const& schema) const;
  // The entry serving the schema for the extension: one bound for the schema, else one
  // for any schema; with an empty schema the first of the extension. Null when none.
  entry const* find_entry_(std::string const& extension, std::string const& schema) const;
  // find_entry_, loading the plugin on a miss; the info, or null.
  document_serializer_info const* find(std::string const& extension, std::string const& schema);
  // A serializer for the context's schema (else the model's) from the first copy that
  // makes one: the one bound for the schema, then the one bound for any schema, else the
  // plugin files. A plugin whose factory throws or makes nothing is logged as a warning
  // on the root logger (once per change of its file) and the next copy tried for this
  // call (a bound one stays bound, asked again on the next call). Throws quorvane::exception "No document serializer
  // registered for " + extension [+ " and schema " + schema] when none makes one; a
  // builtin factory's exceptions pass (std::bad_function_call for an empty one), and one
  // that makes nothing throws "the factory of <extension>[ for <SCHEMA>] gave nothing".
  std::shared_ptr<geom::serializer> create(std::string const& extension,
                                           document_serializer_context const& context);
  // Bound serializers first, then those that plugin files offer, each extension and
  // schema once. Plugin files are loaded into a scratch registry, not into this one; one that fails
  // is warned about on the root logger once per change of it, as on the other roads.
  std::vector<document_serializer_info> serializers() const;
  // Appends an entry for the normalised extension; a module without an id is replaced
  // by a builtin one made from document_serializer_plugin_metadata.
  void bind(document_serializer_info const& info, factory_function factory,
            plugin::module const& module);

  std::map<std::string, std::vector<entry>> const& entries() const { return entries_; }

 private:
  friend struct geom::registry_core::access;
  std::map<std::string, std::vector<entry>> entries_;
  // The warnings given about failing files, and the lists left behind (plugin_registry.h);
  // a listing, which changes nothing else, adds to the warnings.
  mutable plugin::given_up_copies given_up_;
};

QUORVANE_GEOMETRY_API document_serializer_registry& document_serializer_registry_instance();
// The geometry library's directory.
QUORVANE_GEOMETRY_API std::filesystem::path document_serializer_plugin_directory();
// "quorvane_register_document_serializer_plugin_v1".
QUORVANE_GEOMETRY_API char const* document_serializer_plugin_registration_symbol();
// {document_serializer, "document_" + extension [+ "_" + lower-case schema],
//  upper-case schema, extension}, the extension normalised.
QUORVANE_GEOMETRY_API plugin::metadata document_serializer_plugin_metadata(
    std::string const& extension, std::string const& schema);
// Registers every discoverable document serializer plugin. A file that does not load or
// register, or binds nothing, is logged as a warning on the root logger and skipped. An
// extension and
// schema bound already keep their entry; a later file's binding of them is noted
// (notice) and left out.
QUORVANE_GEOMETRY_API void load_document_serializer_plugins(document_serializer_registry& registry);
// Registers the first plugin for the extension and schema whose registration makes them
// resolve; whether one did. False without looking for an empty extension or names that
// cannot be part of a file name. Files that fail, or bind others only (kept), are
// logged and skipped.
QUORVANE_GEOMETRY_API bool load_document_serializer_plugin(document_serializer_registry& registry,
                                                           std::string const& extension,
                                                           std::string const& schema);

}  // namespace serializers
}  // namespace quorvane

#endif
