#include <dlfcn.h>
#include <quorvane/plugin/search_paths.h>

#include <boost/dll/runtime_symbol_info.hpp>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quorvane {
namespace plugin {
namespace {

// The installation's library directory, fixed by the build; empty disables it.
constexpr char kLibraryDirectory[] = QUORVANE_PLUGIN_LIBRARY_DIR;

std::mutex& configured_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Only touched with configured_mutex() held.
std::vector<std::string>& configured_paths() {
  static std::vector<std::string> paths;
  return paths;
}

// A directory whose status cannot be read (a link loop) counts as there: the scans
// report and skip it, where an error here would end every plugin lookup.
bool exists_following_links(fs::path const& p) {
  std::error_code ec;
  return fs::status(p, ec).type() != fs::file_type::not_found;
}

}  // namespace

void set_search_paths(std::vector<std::string> const& paths) {
  std::lock_guard<std::mutex> lock(configured_mutex());
  configured_paths() = paths;
}

std::vector<std::string> search_paths() {
  std::lock_guard<std::mutex> lock(configured_mutex());
  return configured_paths();
}

void clear_search_paths() {
  std::lock_guard<std::mutex> lock(configured_mutex());
  configured_paths().clear();
}

fs::path add_search_paths_or_default(manager& m, fs::path (*default_directory)()) {
  std::vector<std::string> const configured = search_paths();
  if (!configured.empty()) {
    for (std::string const& directory : configured) {
      m.add_search_path(directory);
    }
    return {};
  }

  fs::path const d = default_directory();
  m.add_search_path(d);
  // An installation keeps its libraries, and so its plugins, beside bin in lib.
  if (d.filename() == "bin") {
    fs::path const lib = d.parent_path() / "lib";
    if (exists_following_links(lib)) {
      m.add_search_path(lib);
    }
  }
  fs::path const installed = kLibraryDirectory;
  if (!installed.empty() && installed != d && exists_following_links(installed)) {
    m.add_search_path(installed);
  }
  return d;
}

fs::path module_directory(void const* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    throw std::runtime_error("Unable to resolve module path");
  }
  fs::path directory = fs::path(info.dli_fname).parent_path();
  if (directory.empty()) {
    // The loader names the main program by the bare name it was started with.
    directory = boost::dll::program_location().parent_path();
  }
  return directory;
}

}  // namespace plugin
}  // namespace quorvane
