#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/manager.h>

#include <algorithm>
#include <array>
#include <locale>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace fs = std::filesystem;

namespace quorvane {
namespace plugin {
namespace {

constexpr std::string_view kFilePrefix = "quorvane_";
constexpr std::string_view kFileSuffix = ".so";
constexpr char kAbiSymbol[] = "quorvane_plugin_abi_v2";
constexpr char kMetadataSymbol[] = "quorvane_plugin_metadata_v1";

// The system's own libraries lie beside the plugins but are never plugins themselves.
constexpr std::array<std::string_view, 4> kNeverPlugins = {
    "quorvane_parse", "quorvane_geometry", "quorvane_geometry_writer", "quorvane_plugin"};

// Letter case is folded through the global locale, so names compare as the
// application's locale sees them.
class case_folder {
 public:
  case_folder() : locale_(), ctype_(std::use_facet<std::ctype<char>>(locale_)) {}

  bool equal(char a, char b) const { return ctype_.toupper(a) == ctype_.toupper(b); }

  bool starts_with(std::string_view text, std::string_view prefix) const {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [this](char a, char b) { return equal(a, b); });
  }

  bool ends_with(std::string_view text, std::string_view suffix) const {
    return text.size() >= suffix.size() &&
           starts_with(text.substr(text.size() - suffix.size()), suffix);
  }

  bool same(std::string_view a, std::string_view b) const {
    return a.size() == b.size() && starts_with(a, b);
  }

 private:
  std::locale locale_;
  std::ctype<char> const& ctype_;
};

std::string decorated_name(std::string const& name, case_folder const& fold) {
  if (fold.starts_with(name, kFilePrefix)) {
    return name;
  }
  return std::string(kFilePrefix) + name;
}

bool is_directory_following_links(fs::path const& directory) {
  return fs::is_directory(fs::status(directory));
}

void sort_unique(std::vector<fs::path>& paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

}  // namespace

manager::manager() = default;

void manager::add_search_path(fs::path const& directory) { search_paths_.push_back(directory); }

std::vector<fs::path> const& manager::search_paths() const { return search_paths_; }

std::vector<fs::path> manager::discover(std::string const& prefix) const {
  case_folder const fold;
  std::string const base = decorated_name(prefix, fold);
  std::vector<fs::path> found;
  for (fs::path const& directory : search_paths_) {
    if (!is_directory_following_links(directory)) {
      continue;
    }
    for (fs::directory_entry const& entry : fs::directory_iterator(directory)) {
      if (!entry.is_regular_file()) {
        continue;
      }
      std::string const name = entry.path().filename().string();
      if (!fold.ends_with(name, kFileSuffix)) {
        continue;
      }
      std::string_view const stem =
          std::string_view(name).substr(0, name.size() - kFileSuffix.size());
      bool const reserved = std::any_of(kNeverPlugins.begin(), kNeverPlugins.end(),
                                        [&](std::string_view own) { return fold.same(stem, own); });
      if (!reserved && fold.starts_with(stem, base)) {
        found.push_back(directory / name);
      }
    }
  }
  sort_unique(found);
  return found;
}

std::vector<fs::path> manager::discover_exact(std::string const& name) const {
  case_folder const fold;
  std::string const file = decorated_name(name, fold) + std::string(kFileSuffix);
  // The name often comes from a model file; letting it climb out of the search
  // directories would let input choose which code gets loaded.
  if (file.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return {};
  }
  std::vector<fs::path> found;
  for (fs::path const& directory : search_paths_) {
    if (!is_directory_following_links(directory)) {
      continue;
    }
    fs::path candidate = directory / file;
    if (fs::is_regular_file(fs::status(candidate))) {
      found.push_back(std::move(candidate));
    }
  }
  sort_unique(found);
  return found;
}

module manager::load(fs::path const& path) const {
  // Owned by the local pointer until the module takes it, so every throw below closes it.
  auto library = std::make_shared<boost::dll::shared_library>();
  library->load(path);

  std::string const missing_abi =
      std::string("Incompatible plugin ABI: expected ") + kAbiSymbol + " in " + path.native();
  if (!library->has(kAbiSymbol)) {
    throw std::runtime_error(missing_abi);
  }
  abi_function const abi = library->get<abi_function>(kAbiSymbol);
  // A symbol that holds no function is as good as no symbol; calling it would crash.
  if (abi == nullptr) {
    throw std::runtime_error(missing_abi);
  }
  validate_abi(abi());

  metadata_function const read_metadata = library->get<metadata_function>(kMetadataSymbol);
  if (read_metadata == nullptr) {
    throw std::runtime_error(std::string("Incompatible plugin ABI: expected ") + kMetadataSymbol +
                             " in " + path.native());
  }
  metadata const meta = read_metadata();
  return module(std::make_shared<module::data>(meta, path, std::move(library)));
}

}  // namespace plugin
}  // namespace quorvane
