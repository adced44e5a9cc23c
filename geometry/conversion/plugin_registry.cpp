#include <quorvane/geometry/conversion/plugin_registry.h>

#include <quorvane/parse/core/logger.h>
#include <quorvane/plugin/search_paths.h>

#include <exception>
#include <locale>
#include <system_error>

namespace quorvane {
namespace geom {
namespace registry_core {

namespace {

// Its only use is that its address lies inside the geometry library.
char const geometry_library_anchor = 0;

std::ctype<char> const& ctype_facet() {
  return std::use_facet<std::ctype<char>>(std::locale());
}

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

plugin::manager make_manager(plugin_source const& source) {
  plugin::manager m;
  std::filesystem::path const d = plugin::add_search_paths_or_default(m, &geometry_library_directory);
  if (source.serializer_directory && !d.empty()) {
    std::filesystem::path const candidate =
        d.parent_path().parent_path() / "serializers" / d.filename();
    std::error_code ec;
    if (candidate != d && std::filesystem::exists(std::filesystem::status(candidate, ec))) {
      m.add_search_path(candidate);
    }
  }
  return m;
}

std::optional<plugin::module> load_file(plugin::manager const& m,
                                        std::filesystem::path const& file,
                                        plugin_source const& source) {
  if (!source.log_load_failures) {
    return m.load(file);
  }
  try {
    return m.load(file);
  } catch (std::exception const& e) {
    logger::root().message(logger::error, std::string(), e.what(), express::base());
    return std::nullopt;
  }
}

void for_each_plugin(plugin_source const& source,
                     std::function<void(plugin::module const&)> const& visit) {
  plugin::manager const m = make_manager(source);
  for (auto const& file : m.discover(source.prefix)) {
    std::optional<plugin::module> const module = load_file(m, file, source);
    if (module && module->meta().kind == source.kind) {
      visit(*module);
    }
  }
}

std::optional<plugin::module> find_plugin(
    plugin_source const& source, std::string const& probe,
    std::function<bool(plugin::metadata const&)> const& accept) {
  plugin::manager const m = make_manager(source);
  for (auto const& file : m.discover_exact(probe)) {
    std::optional<plugin::module> module = load_file(m, file, source);
    if (module && module->meta().kind == source.kind && accept(module->meta())) {
      return module;
    }
  }
  return std::nullopt;
}

plugin::module module_or_builtin(plugin::module const& given, plugin::metadata const& builtin) {
  if (!given.meta().id.empty()) {
    return given;
  }
  return plugin::module(builtin);
}

}  // namespace registry_core
}  // namespace geom
}  // namespace quorvane
