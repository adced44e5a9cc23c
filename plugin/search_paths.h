// Where plugins are looked for: the process-wide list of configured search directories
// that an application sets once, and the rule that fills a manager from it or, when it
// is empty, from defaults next to the calling library. The configured list is guarded
// by one mutex, so its functions may be called from any thread.
#ifndef QUORVANE_PLUGIN_SEARCH_PATHS_H
#define QUORVANE_PLUGIN_SEARCH_PATHS_H

#include <quorvane/plugin/export.h>
#include <quorvane/plugin/manager.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane {
namespace plugin {

// Replaces the configured list with a copy of `paths`, kept exactly as given (no
// normalisation or existence check; duplicates, empty strings and order kept).
QUORVANE_PLUGIN_API void set_search_paths(std::vector<std::string> const& paths);
// A copy of the configured list.
QUORVANE_PLUGIN_API std::vector<std::string> search_paths();
// Empties the configured list, bringing the defaults back for later fills.
QUORVANE_PLUGIN_API void clear_search_paths();

// With a non-empty configured list, appends exactly its entries to `m` and returns an
// empty path; `default_directory` is not called. Otherwise appends d =
// default_directory(), then d's sibling "lib" when d's last element is "bin" and the
// sibling exists, then the library directory of the installation when it exists and
// differs from d, and returns d. "Exists" is any status but not-found: a directory
// whose status cannot be read is added, and the scans report and skip it.
QUORVANE_PLUGIN_API std::filesystem::path add_search_paths_or_default(
    manager& m, std::filesystem::path (*default_directory)());

// The directory of the shared library that contains `address`, or of the running program.
// Throws std::runtime_error "Unable to resolve module path" when the address lies in no
// loaded file.
QUORVANE_PLUGIN_API std::filesystem::path module_directory(void const* address);

}  // namespace plugin
}  // namespace quorvane

#endif
