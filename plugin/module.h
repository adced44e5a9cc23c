// A handle to one plugin module. Dynamic modules come from manager::load and keep the
// plugin's shared library open; builtin modules stand for code compiled into a host
// library and own no library. Copies share one immutable data record; the library is
// closed when the last copy goes, on whichever thread drops it. Whoever keeps a
// function pointer, object or vtable from a plugin must keep a copy of its module at
// least as long; an object the plugin made lets go of it with release_in_destructor.
// Const members may be called from several threads at once.
#ifndef QUORVANE_PLUGIN_MODULE_H
#define QUORVANE_PLUGIN_MODULE_H

#include <quorvane/plugin/export.h>
#include <quorvane/plugin/metadata.h>

#include <boost/dll/shared_library.hpp>
#include <filesystem>
#include <memory>

namespace quorvane {
namespace plugin {

class QUORVANE_PLUGIN_API module {
 public:
  // The metadata fields lead, so the record is its metadata followed by where it
  // came from.
  struct data : metadata {
    data() : metadata{plugin_kind::kernel, {}, {}, {}} {}
    data(metadata const& meta, std::filesystem::path from,
         std::shared_ptr<boost::dll::shared_library> lib)
        : metadata(meta), path(std::move(from)), library(std::move(lib)) {}
    // Closes the library, unless the record goes inside release_in_destructor.
    ~data();

    std::filesystem::path path;  // exactly as given to manager::load; empty if builtin
    std::shared_ptr<boost::dll::shared_library> library;  // null if builtin
  };

  // A builtin module of kind kernel with empty strings; registries use it as the
  // placeholder of a new entry.
  module();
  // A builtin module carrying a copy of `meta`.
  explicit module(metadata const& meta);
  // Takes over an existing record; `record` must not be null.
  explicit module(std::shared_ptr<data> record);

  static module builtin(metadata const& meta);

  metadata const& meta() const;
  // Empty for builtin modules.
  std::filesystem::path const& path() const;
  bool is_dynamic() const;
  // True when the module holds a library whose native handle is open.
  bool is_loaded() const;
  // The open library, to look up the kind's registration symbol. Adds no owner.
  // Throws std::runtime_error "Plugin module is not dynamic" for builtin modules.
  boost::dll::shared_library const& library() const;

 private:
  std::shared_ptr<data> data_;
};

// Drops `held`, the copy an object of the plugin kept, from inside that object's
// destructor. When it is the last copy, the library stays mapped until the process ends
// instead of closing: the code that runs the destructor is the plugin's own and has yet
// to return into it.
QUORVANE_PLUGIN_API void release_in_destructor(module&& held) noexcept;

}  // namespace plugin
}  // namespace quorvane

#endif
