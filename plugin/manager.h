// The plugin manager: an ordered list of search directories, the scans that find plugin
// files in them and the loading of one plugin file into a module. A manager has no lock:
// one thread uses a manager at a time, and hosts make a fresh one per operation (fill it
// with add_search_paths_or_default from search_paths.h). Scans only read the manager
// and the file system, and load touches no state of the manager.
#ifndef QUORVANE_PLUGIN_MANAGER_H
#define QUORVANE_PLUGIN_MANAGER_H

#include <quorvane/plugin/export.h>
#include <quorvane/plugin/invalid_plugin.h>
#include <quorvane/plugin/module.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {
namespace plugin {

class QUORVANE_PLUGIN_API manager {
 public:
  // Receives one message for every candidate or search directory a scan skips because
  // it cannot be examined: a symbolic-link loop, a status query that fails, a file that
  // cannot be read. One bad entry must not hide the other plugins.
  using skip_reporter = std::function<void(std::string const& message)>;

  // A manager with no directories.
  manager();

  // Appends `directory`; no existence check, duplicates kept.
  void add_search_path(std::filesystem::path const& directory);
  std::vector<std::filesystem::path> const& search_paths() const;

  // Where the scans report skipped candidates ("Skipped plugin candidate <path>:
  // <reason>") and search directories ("Skipped plugin search path <path>: <reason>");
  // hosts pass their logger. Without one, what is skipped goes unreported.
  void on_skipped(skip_reporter reporter);

  // Every ".so" file (suffix in any case, links followed to regular files) directly in
  // the search directories whose stem begins, in any case, with "quorvane_" + prefix
  // (prefix kept as is when it already begins with "quorvane_"). The libraries of the
  // system itself are never returned. Sorted by path, duplicates removed; missing
  // directories contribute nothing. Entries and search directories that cannot be
  // examined, and entries that cannot be read, are skipped and reported. Throws
  // std::filesystem::filesystem_error when a search directory cannot be listed.
  std::vector<std::filesystem::path> discover(std::string const& prefix) const;

  // The file "quorvane_" + name + ".so" (same decoration, exact letter case) in each
  // search directory that holds it as a readable regular file. Sorted, duplicates
  // removed. A name that is not a single file name (it holds '/' or a NUL byte) finds
  // nothing. Candidates and search directories that cannot be examined, and candidates
  // that cannot be read, are skipped and reported.
  std::vector<std::filesystem::path> discover_exact(std::string const& name) const;

  // Opens `path` (lazy, local binding; a bare name is taken from the working directory,
  // never from the loader's search path), checks its interface record against
  // host_abi(true) and reads its metadata. Throws invalid_plugin, before the loader
  // sees the file, for a file that is no shared library of this platform (empty, not
  // ELF, another class, byte order, machine or ELF type), for an ELF file shorter than
  // its headers say and for a file that is no regular file; invalid_plugin also when
  // either record's symbol is no variable holding a function pointer (a function of
  // that name); std::system_error when the file does not open or has no metadata
  // symbol, std::runtime_error when the interface record is missing or incompatible,
  // and whatever the plugin's own functions throw; on any failure after opening the
  // library is closed again.
  module load(std::filesystem::path const& path) const;

 private:
  void skip(std::filesystem::path const& candidate, std::string const& reason) const;
  bool usable_file(std::filesystem::path const& candidate) const;
  bool searchable_directory(std::filesystem::path const& directory) const;

  std::vector<std::filesystem::path> search_paths_;
  skip_reporter skip_reporter_;
};

}  // namespace plugin
}  // namespace quorvane

#endif
