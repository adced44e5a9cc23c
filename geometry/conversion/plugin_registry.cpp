/*
 * Implements the helpers that the geometry plugin registries share: case folding through the
 * locale, the check on names that become file names, a plugin manager whose search list starts
 * from the geometry library's directory, and the two loops over discovered plugin files. Both
 * loops build a fresh manager on each call. Each file runs under the manager's attempt, so a
 * failure is reported and the loop moves on, and modules are filtered by kind before the caller
 * sees them. trial, try_bound and make_bound turn a factory's outcome into an empty string, a
 * reason or an exception, depending on whether the module is dynamic.
 */
#include <quorvane/geometry/conversion/plugin_registry.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/plugin/search_paths.h>

#include <algorithm>
#include <locale>
#include <system_error>

namespace quorvane {
namespace geom {
namespace registry_core {

namespace {

// Its only use is that its address lies inside the geometry library.
char const geometry_library_anchor = 0;

// std::locale() copies the global locale as it is at the call, so a global locale set later is
// used by the next lower or upper.
std::ctype<char> const& ctype_facet() {
  return std::use_facet<std::ctype<char>>(std::locale());
}

// The byte is compared, as unsigned, against fixed ASCII ranges rather than through the locale, so
// the allowed set never changes with the global locale, and bytes above 127 always fail.
bool is_name_byte(char c) {
  unsigned char const b = static_cast<unsigned char>(c);
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
         b == '_' || b == '.' || b == '-';
}

}  // namespace

std::string lower(std::string text) {
  std::ctype<char> const& facet = ctype_facet();
  for (char& c : text) {
    c = facet.tolower(c);
  }
  return text;
}

std::string upper(std::string text) {
  std::ctype<char> const& facet = ctype_facet();
  for (char& c : text) {
    c = facet.toupper(c);
  }
  return text;
}

bool is_plugin_safe_name(std::string const& text) {
  // A leading '.' is refused even though '.' is an allowed byte, so "..x" fails here while "x.."
  // passes.
  if (!text.empty() && text.front() == '.') {
    return false;
  }
  for (char c : text) {
    if (!is_name_byte(c)) {
      return false;
    }
  }
  return true;
}

std::filesystem::path geometry_library_directory() {
  return plugin::module_directory(&geometry_library_anchor);
}

// The function-local static is built once, on the first call and thread-safely, so every caller
// locks the same mutex until the returned unique_lock is destroyed.
std::unique_lock<std::recursive_mutex> lock_tables() {
  static std::recursive_mutex tables;
  return std::unique_lock<std::recursive_mutex>(tables);
}

plugin::manager make_manager(plugin_source const& source, logger& log) {
  plugin::manager m;
  std::filesystem::path const d = plugin::add_search_paths_or_default(m, &geometry_library_directory);
  // The sibling is derived only from a non-empty d; for d = <root>/lib/x the candidate is
  // <root>/serializers/x.
  if (source.serializer_directory && !d.empty()) {
    std::filesystem::path const candidate =
        d.parent_path().parent_path() / "serializers" / d.filename();
    std::error_code ec;
    // The error_code form of status makes a failing lookup count as not existing instead of
    // throwing; a candidate equal to d is not added twice.
    if (candidate != d && std::filesystem::exists(std::filesystem::status(candidate, ec))) {
      m.add_search_path(candidate);
    }
  }
  // log is captured by reference, so the manager must not outlive the logger it was given; both
  // loops drop it before they return.
  m.on_skipped([&log](std::string const& message) {
    log.message(logger::warning, message, express::base());
  });
  return m;
}

namespace {

// What a road's manager reports of a file that fails: everything, or with `warned` once
// per change of the file.
std::function<bool(std::string const&)> news_of(plugin::given_up_copies* warned,
                                                std::filesystem::path const& file) {
  // Without a record of given-up copies a null function is passed, and every failure is reported.
  if (warned == nullptr) return nullptr;
  return [warned, file](std::string const& message) { return warned->first_warning(message, file); };
}

}  // namespace

void for_each_plugin(plugin_source const& source,
                     std::function<void(plugin::module const&)> const& visit, logger& log,
                     plugin::given_up_copies* warned) {
  plugin::manager const m = make_manager(source, log);
  for (auto const& file : m.discover(source.prefix)) {
    m.attempt(
        file,
        [&] {
          plugin::module const module = m.load(file);
          if (module.meta().kind == source.kind) {
            visit(module);
          }
        },
        news_of(warned, file));
  }
}

bool use_first_plugin(plugin_source const& source, std::string const& probe,
                      std::function<bool(plugin::metadata const&)> const& accept,
                      std::function<void(plugin::module const&)> const& use, logger& log,
                      passes_over_function const& passes_over, plugin::given_up_copies* warned) {
  plugin::manager const m = make_manager(source, log);
  for (auto const& file : m.discover_exact(probe)) {
    // A file whose code already failed on this call is skipped, so one request never retries the
    // same copy.
    if (passes_over && passes_over(file)) continue;
    // used is set only after use returns; when use throws, attempt handles the failure, used stays
    // false and the next file is tried.
    bool used = false;
    m.attempt(
        file,
        [&] {
          plugin::module const module = m.load(file);
          if (module.meta().kind == source.kind && accept(module.meta())) {
            use(module);
            used = true;
          }
        },
        news_of(warned, file));
    if (used) {
      return true;
    }
  }
  return false;
}

void note_already_bound(std::string const& what, plugin::module const& kept,
                        plugin::module const& offered, logger& log) {
  if (!plugin::same_library(kept, offered)) {
    log.message(logger::notice, plugin::already_bound(what, kept, offered), express::base());
  }
}

std::string trial(std::string const& maker, std::function<bool()> const& make) {
  bool made = false;
  // Example: with maker "the factory of qva", a make that returns false gives "the factory of qva
  // gave nothing".
  std::string const failed = plugin::failure_of([&] { made = make(); });
  if (!failed.empty()) {
    return maker + " failed: " + failed;
  }
  return made ? std::string() : maker + " gave nothing";
}

std::string try_bound(plugin::module const& module, std::string const& maker,
                      std::function<bool()> const& make) {
  // Only a dynamic module's code runs under trial; a builtin's exceptions propagate unchanged.
  if (module.is_dynamic()) {
    return trial(maker, make);
  }
  if (!make()) {
    throw quorvane::exception(maker + " gave nothing");
  }
  return std::string();
}

void make_bound(plugin::module const& module, std::string const& maker,
                std::function<bool()> const& make) {
  std::string const why = try_bound(module, maker, make);
  if (!why.empty()) {
    // The reason goes out as the message text of an invalid_plugin that names the module's path,
    // thrown as a quorvane::exception.
    throw quorvane::exception(plugin::invalid_plugin(module.path().native(), why).what());
  }
}

plugin::module module_or_builtin(plugin::module const& given, plugin::metadata const& builtin) {
  // An empty id stands for a module without metadata, and the entry then keeps a builtin module
  // made from the caller's metadata.
  if (!given.meta().id.empty()) {
    return given;
  }
  return plugin::module(builtin);
}

}  // namespace registry_core
}  // namespace geom
}  // namespace quorvane
