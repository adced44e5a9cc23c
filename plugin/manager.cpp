#include <cxxabi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/elf_extent.h>
#include <quorvane/plugin/function_symbol.h>
#include <quorvane/plugin/manager.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <locale>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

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

// Sorted by full path, each file once: a file reached by several paths (a linked
// directory on the list beside its target) keeps the first of them, so that it is
// loaded, and warned about, once. A file of a relative search directory sorts by its
// absolute path, and is listed as found.
void sort_unique(std::vector<fs::path>& paths) {
  std::vector<std::pair<fs::path, fs::path>> keyed;
  keyed.reserve(paths.size());
  for (fs::path& p : paths) {
    std::error_code ec;
    fs::path full = fs::absolute(p, ec).lexically_normal();
    if (ec) full = p;
    keyed.emplace_back(std::move(full), std::move(p));
  }
  std::sort(keyed.begin(), keyed.end());
  paths.clear();
  for (auto& item : keyed) paths.push_back(std::move(item.second));
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::set<std::pair<dev_t, ino_t>> seen;
  paths.erase(std::remove_if(paths.begin(), paths.end(),
                             [&seen](fs::path const& p) {
                               struct ::stat st {};
                               return ::stat(p.c_str(), &st) == 0 &&
                                      !seen.emplace(st.st_dev, st.st_ino).second;
                             }),
              paths.end());
}

// The one rule of plugin file names, for the listing by prefix and the lookup by name:
// the name ends with ".so" and its stem is no library of the system itself, both in any
// letter case; the stem then begins with (or, for a lookup, equals) the decorated name,
// again in any letter case, as plugin names are compared everywhere.
bool plugin_file_name(case_folder const& fold, std::string const& file_name, std::string const& base,
                      bool whole) {
  if (!fold.ends_with(file_name, kFileSuffix)) {
    return false;
  }
  std::string_view const stem =
      std::string_view(file_name).substr(0, file_name.size() - kFileSuffix.size());
  bool const reserved = std::any_of(kNeverPlugins.begin(), kNeverPlugins.end(),
                                    [&](std::string_view own) { return fold.same(stem, own); });
  return !reserved && (whole ? fold.same(stem, base) : fold.starts_with(stem, base));
}

}  // namespace

manager::manager() = default;

void manager::add_search_path(fs::path const& directory) { search_paths_.push_back(directory); }

std::vector<fs::path> const& manager::search_paths() const { return search_paths_; }

void manager::on_skipped(skip_reporter reporter) { skip_reporter_ = std::move(reporter); }

void manager::skip(fs::path const& candidate, std::string const& reason) const {
  if (skip_reporter_) skip_reporter_("Skipped plugin candidate " + candidate.native() + ": " + reason);
}

// Whether the scans may list `directory`, following links. A missing directory, or
// anything else, contributes nothing; one that cannot be examined (a link loop, a name
// too long) is reported, so that it cannot hide the plugins of the other directories.
bool manager::searchable_directory(fs::path const& directory) const {
  std::error_code ec;
  fs::file_status const st = fs::status(directory, ec);
  if (ec && st.type() != fs::file_type::not_found) {
    if (skip_reporter_) {
      skip_reporter_("Skipped plugin search path " + directory.native() + ": " + ec.message());
    }
    return false;
  }
  return fs::is_directory(st);
}

// Whether `candidate` is a regular file the process may read, following links. A
// missing target (a dangling link) is simply no plugin; any other failure to look at
// the candidate is reported, and the candidate skipped.
bool manager::usable_file(fs::path const& candidate) const {
  std::error_code ec;
  fs::file_status const st = fs::status(candidate, ec);
  if (ec && st.type() != fs::file_type::not_found) {
    skip(candidate, ec.message());
    return false;
  }
  if (!fs::is_regular_file(st)) return false;
  if (::access(candidate.c_str(), R_OK) != 0) {
    skip(candidate, std::generic_category().message(errno));
    return false;
  }
  return true;
}

std::vector<fs::path> manager::scan(std::string const& base, bool whole) const {
  case_folder const fold;
  std::vector<fs::path> found;
  for (fs::path const& directory : search_paths_) {
    if (!searchable_directory(directory)) {
      continue;
    }
    // A directory that can be examined but not listed (no read permission) is reported
    // and passed over; the plugins of the others still count.
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) {
      if (skip_reporter_) {
        skip_reporter_("Skipped plugin search path " + directory.native() + ": " + ec.message());
      }
      continue;
    }
    for (fs::directory_iterator const end; it != end; it.increment(ec)) {
      std::string const name = it->path().filename().string();
      if (plugin_file_name(fold, name, base, whole) && usable_file(directory / name)) {
        found.push_back(directory / name);
      }
    }
    // The listing broke off; what it gave stays usable.
    if (ec) skip(directory, ec.message());
  }
  sort_unique(found);
  return found;
}

std::vector<fs::path> manager::discover(std::string const& prefix) const {
  return scan(decorated_name(prefix, case_folder()), false);
}

std::vector<fs::path> manager::discover_exact(std::string const& name) const {
  std::string const base = decorated_name(name, case_folder());
  // The name often comes from a model file; letting it climb out of the search
  // directories would let input choose which code gets loaded.
  if (base.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return {};
  }
  return scan(base, true);
}

module manager::load(fs::path const& path) const {
  // The loader maps a truncated file without noticing and crashes on its first touch.
  check_elf_extent(path);
  // Owned by the local pointer until the module takes it, so every throw below closes it.
  // Every symbol is bound now: a plugin that needs a function nothing defines is refused
  // here, with the loader's text, instead of ending the process at its first call.
  auto library = std::make_shared<boost::dll::shared_library>();
  library->load(path, boost::dll::load_mode::rtld_now);

  // A library without the record is of another plugin generation, or no plugin.
  if (!library->has(kAbiSymbol)) {
    throw std::runtime_error(std::string("Incompatible plugin ABI: expected ") + kAbiSymbol +
                             " in " + path.native());
  }
  auto const abi = reinterpret_cast<abi_function>(read_function_symbol(*library, kAbiSymbol, path));
  validate_abi(abi());
  auto const read_metadata =
      reinterpret_cast<metadata_function>(read_function_symbol(*library, kMetadataSymbol, path));
  metadata const meta = read_metadata();
  return module(std::make_shared<module::data>(meta, path, std::move(library)));
}

bool manager::attempt(fs::path const& candidate, std::function<void()> const& step) const {
  return attempt(candidate, step, nullptr);
}

bool manager::attempt(fs::path const& candidate, std::function<void()> const& step,
                      std::function<bool(std::string const& message)> const& news) const {
  std::string message;
  try {
    step();
    return true;
  } catch (abi::__forced_unwind const&) {
    throw;
  } catch (invalid_plugin const& e) {
    message = e.what();
  } catch (std::exception const& e) {
    message = invalid_plugin(candidate.native(), e.what()).what();
  } catch (...) {
    // Plugin code may throw what is no std::exception; it still gives up only this file.
    message = invalid_plugin(candidate.native(), "unknown exception").what();
  }
  if (skip_reporter_ && (!news || news(message))) skip_reporter_(message);
  return false;
}

}  // namespace plugin
}  // namespace quorvane
