#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/elf_extent.h>
#include <quorvane/plugin/manager.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <locale>
#include <memory>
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

void sort_unique(std::vector<fs::path>& paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

// Whether `name` in the open library is a variable the size of a function pointer. The
// host reads a pointer at the symbol's address and calls it: read from a function's
// code, or from a smaller variable, that pointer is garbage and the call crashes.
bool is_pointer_variable(boost::dll::shared_library const& library, char const* name) {
  void* const address = ::dlsym(library.native(), name);
  Dl_info info{};
  void* entry = nullptr;
  if (address == nullptr || ::dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 ||
      entry == nullptr || info.dli_saddr != address) {
    return false;
  }
  auto const* symbol = static_cast<ElfW(Sym) const*>(entry);
  // The type sits in the low four bits of st_info in both ELF classes.
  return (symbol->st_info & 0xf) == STT_OBJECT && symbol->st_size == sizeof(void (*)());
}

void refuse_unless_pointer_variable(boost::dll::shared_library const& library, char const* name,
                                    fs::path const& path) {
  if (!is_pointer_variable(library, name)) {
    throw invalid_plugin(path.native(),
                         std::string(name) + " is not a variable holding a function pointer");
  }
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

std::vector<fs::path> manager::discover(std::string const& prefix) const {
  case_folder const fold;
  std::string const base = decorated_name(prefix, fold);
  std::vector<fs::path> found;
  for (fs::path const& directory : search_paths_) {
    if (!searchable_directory(directory)) {
      continue;
    }
    std::error_code ec;
    for (fs::directory_iterator it(directory), end; it != end; it.increment(ec)) {
      fs::directory_entry const& entry = *it;
      std::string const name = entry.path().filename().string();
      if (!fold.ends_with(name, kFileSuffix)) {
        continue;
      }
      std::string_view const stem =
          std::string_view(name).substr(0, name.size() - kFileSuffix.size());
      bool const reserved = std::any_of(kNeverPlugins.begin(), kNeverPlugins.end(),
                                        [&](std::string_view own) { return fold.same(stem, own); });
      if (!reserved && fold.starts_with(stem, base) && usable_file(directory / name)) {
        found.push_back(directory / name);
      }
    }
    // The listing broke off; what it gave stays usable.
    if (ec) skip(directory, ec.message());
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
    if (!searchable_directory(directory)) {
      continue;
    }
    fs::path candidate = directory / file;
    if (usable_file(candidate)) {
      found.push_back(std::move(candidate));
    }
  }
  sort_unique(found);
  return found;
}

module manager::load(fs::path const& path) const {
  // The loader maps a truncated file without noticing and crashes on its first touch.
  check_elf_extent(path);
  // Owned by the local pointer until the module takes it, so every throw below closes it.
  auto library = std::make_shared<boost::dll::shared_library>();
  library->load(path);

  std::string const missing_abi =
      std::string("Incompatible plugin ABI: expected ") + kAbiSymbol + " in " + path.native();
  if (!library->has(kAbiSymbol)) {
    throw std::runtime_error(missing_abi);
  }
  refuse_unless_pointer_variable(*library, kAbiSymbol, path);
  abi_function const abi = library->get<abi_function>(kAbiSymbol);
  // A symbol that holds no function is as good as no symbol; calling it would crash.
  if (abi == nullptr) {
    throw std::runtime_error(missing_abi);
  }
  validate_abi(abi());

  // A missing symbol is left to the lookup, which names it.
  if (library->has(kMetadataSymbol)) refuse_unless_pointer_variable(*library, kMetadataSymbol, path);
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
