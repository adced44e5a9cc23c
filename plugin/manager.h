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
  // it cannot be examined: a symbolic-link loop, a status query that fails, a directory
  // or file that cannot be read; and for every candidate that attempt gives up. One bad
  // entry must not hide the other plugins.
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

  // Every plugin file directly in the search directories whose name begins with the
  // decorated prefix: "quorvane_" + prefix (prefix kept as is when it already begins
  // with "quorvane_"). A plugin file name ends with ".so", its stem is none of the
  // system's own libraries, and links are followed to readable regular files; every
  // comparison ignores letter case. Sorted by full path across all search directories
  // (not in the order of the list; a relative directory's files by the absolute path,
  // and listed as found), each file once: one reached by several paths (a linked
  // directory beside its target) is listed by the first of them. Missing directories
  // contribute nothing. Search directories that cannot be examined or listed, and
  // entries that cannot be examined or read, are skipped and reported.
  std::vector<std::filesystem::path> discover(std::string const& prefix) const;

  // The plugin files named "quorvane_" + name + ".so" (same decoration) in the search
  // directories, by the same rule as discover: a file that discover lists is found here
  // by its name in any letter case. Sorted and each file once, as discover lists. A
  // name that is not a single file name (it holds '/' or a NUL byte) finds nothing.
  // Skips and reports as discover does.
  std::vector<std::filesystem::path> discover_exact(std::string const& name) const;

  // Opens `path` (immediate binding of every symbol, local symbols; a bare name is taken
  // from the working directory, never from the loader's search path), checks its
  // interface record against host_abi(true) and reads its metadata. Both records are
  // read through read_function_symbol. Throws invalid_plugin, before the loader sees
  // the file, for a file that is no shared library of this platform (empty, not ELF,
  // another class, byte order, machine or ELF type), for an ELF file shorter than its
  // headers say and for a file that is no regular file; invalid_plugin also when a
  // record's symbol is no variable holding a function pointer or holds no function of
  // that library, and when the metadata symbol is missing; std::system_error with the
  // loader's text when the file does not open (an undefined symbol among them);
  // std::runtime_error when the interface record is missing or incompatible, and
  // whatever the plugin's own functions throw. On any failure after opening the library
  // is closed again.
  module load(std::filesystem::path const& path) const;

  // Runs `step` (a host's load, check and registration of one candidate file). Whatever
  // it throws is reported through the skip reporter as "<candidate> is not a valid
  // plugin: <reason>" (an invalid_plugin's own text as it is; "unknown exception" for
  // what is no std::exception) and the candidate given up, so that one bad plugin never
  // hides the others. Returns whether the step ran through.
  bool attempt(std::filesystem::path const& candidate, std::function<void()> const& step) const;
  // The same, reporting what the step threw only when `news`, given the report's text,
  // holds: a host that warns about a file once per change of it says so there.
  bool attempt(std::filesystem::path const& candidate, std::function<void()> const& step,
               std::function<bool(std::string const& message)> const& news) const;

 private:
  void skip(std::filesystem::path const& candidate, std::string const& reason) const;
  bool usable_file(std::filesystem::path const& candidate) const;
  bool searchable_directory(std::filesystem::path const& directory) const;
  std::vector<std::filesystem::path> scan(std::string const& base, bool whole) const;

  std::vector<std::filesystem::path> search_paths_;
  skip_reporter skip_reporter_;
};

}  // namespace plugin
}  // namespace quorvane

#endif
