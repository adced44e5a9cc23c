#include <quorvane/geometry/conversion/default_styles.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/stream_translator.hpp>

#include <cmath>
#include <limits>
#include <locale>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quorvane {
namespace geom {

namespace {

using style_map = std::map<std::string, std::shared_ptr<taxonomy::style>>;
using boost::property_tree::ptree;

struct style_table {
  std::mutex mutex;
  style_map entries;
  std::shared_ptr<taxonomy::style> default_style;
  bool initialized = false;
};

style_table& table() {
  static style_table t;
  return t;
}

struct builtin_style {
  char const* name;
  double r, g, b;
  double transparency;  // NaN: none
};

constexpr double none = std::numeric_limits<double>::quiet_NaN();

builtin_style const builtin_styles[] = {
    {"IfcSite", 0.75, 0.8, 0.65, none},      {"IfcSlab", 0.4, 0.4, 0.4, none},
    {"IfcWallStandardCase", 0.9, 0.9, 0.9, none}, {"IfcWall", 0.9, 0.9, 0.9, none},
    {"IfcWindow", 0.75, 0.8, 0.75, 0.3},     {"IfcDoor", 0.55, 0.3, 0.15, none},
    {"IfcBeam", 0.75, 0.7, 0.7, none},       {"IfcRailing", 0.65, 0.6, 0.6, none},
    {"IfcMember", 0.65, 0.6, 0.6, none},     {"IfcPlate", 0.8, 0.8, 0.8, none},
    {"IfcSpace", 0.65, 0.75, 0.8, 0.8},
};

// Callers hold the table's mutex.
void initialize(style_table& t) {
  // A class asked for before it had an entry shares the default style, and a caller may
  // point several entries at one object: writing a built-in colour into such an object
  // would recolour the default and every class sharing it. Sharing is counted before any
  // entry changes, so that classes sharing one object all get styles of their own.
  std::map<taxonomy::style const*, int> holders;
  for (auto const& e : t.entries) {
    if (e.second) ++holders[e.second.get()];
  }
  if (t.default_style) ++holders[t.default_style.get()];
  for (auto const& b : builtin_styles) {
    auto& entry = t.entries[b.name];
    if (!entry || holders[entry.get()] > 1) entry = std::make_shared<taxonomy::style>(b.name);
    entry->diffuse = taxonomy::colour(b.r, b.g, b.b);
    if (!std::isnan(b.transparency)) entry->transparency = b.transparency;
  }
  t.default_style = std::make_shared<taxonomy::style>("DefaultMaterial");
  t.default_style->diffuse = taxonomy::colour(0.7, 0.7, 0.7);
  t.initialized = true;
}

// Numbers are read with the classic locale, whatever the global one says about commas.
double number(ptree const& node) {
  using translator = boost::property_tree::stream_translator<char, std::char_traits<char>,
                                                             std::allocator<char>, double>;
  return node.get_value<double>(translator(std::locale::classic()));
}

// A direct member by name: the property tree's paths would split names at '.'.
boost::optional<ptree&> member(ptree& node, char const* name) {
  auto it = node.find(name);
  if (it == node.not_found()) return boost::none;
  return node.to_iterator(it)->second;
}

// Runs one member's reading and names the class and member in any error it raises.
template <typename F>
auto read_member(std::string const& class_name, char const* name, F&& read) {
  try {
    return read();
  } catch (std::exception const& e) {
    throw std::runtime_error("Default style \"" + class_name + "\", member \"" + name +
                             "\": " + e.what());
  }
}

void read_style(std::string const& class_name, ptree& value, taxonomy::style& s) {
  s.diffuse = read_member(class_name, "diffuse",
                          [&] { return read_colour_component(member(value, "diffuse")); });
  s.specular = read_member(class_name, "specular",
                           [&] { return read_colour_component(member(value, "specular")); });
  if (auto node = member(value, "specular-roughness")) {
    s.specularity = read_member(class_name, "specular-roughness", [&] {
      double const r = number(*node);
      if (!(std::isfinite(r) && r > 0)) {
        throw std::runtime_error("must be a finite number above 0, was " + node->data());
      }
      return 1.0 / r;
    });
  }
  if (auto node = member(value, "transparency")) {
    s.transparency = read_member(class_name, "transparency", [&] {
      double const t = number(*node);
      if (!(std::isfinite(t) && t >= 0 && t <= 1)) {
        throw std::runtime_error("must be a finite number from 0 to 1, was " + node->data());
      }
      return t;
    });
  }
}

}  // namespace

void InitDefaultMaterials() {
  auto& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  initialize(t);
}

std::shared_ptr<taxonomy::style> const& get_default_style(std::string const& class_name) {
  auto& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (!t.initialized) initialize(t);
  auto it = t.entries.find(class_name);
  if (it == t.entries.end()) it = t.entries.emplace(class_name, t.default_style).first;
  return it->second;
}

std::shared_ptr<taxonomy::style>& update_default_style(std::string const& class_name) {
  auto& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (!t.initialized) initialize(t);
  auto it = t.entries.find(class_name);
  if (it == t.entries.end()) throw std::runtime_error("No style registered for " + class_name);
  return it->second;
}

void set_default_style_file(std::string const& path) {
  ptree tree;
  boost::property_tree::read_json(path, tree, std::locale::classic());
  if (tree.empty() && !tree.data().empty()) {
    throw std::runtime_error("Default style file " + path + " does not hold a JSON object");
  }

  // The whole file is read into a new table first, so that a bad member leaves the
  // current table as it was.
  style_map entries;
  for (auto& m : tree) {
    if (m.first.empty()) {
      throw std::runtime_error("Default style file " + path + " does not hold a JSON object");
    }
    auto& s = entries[m.first];
    if (!s) s = std::make_shared<taxonomy::style>(m.first);
    read_style(m.first, m.second, *s);
  }
  std::shared_ptr<taxonomy::style> fallback;
  auto star = entries.find("*");
  if (star != entries.end()) {
    fallback = star->second;
    entries.erase(star);
  }

  auto& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (!t.initialized) initialize(t);
  t.entries.swap(entries);
  if (fallback) t.default_style = fallback;
}

taxonomy::colour read_colour_component(boost::optional<ptree&> const& node) {
  if (!node) return taxonomy::colour();
  std::size_t const count = node->size();
  if (count > 3) throw std::runtime_error("rgb array over 3 elements large");
  if (count < 3) {
    throw std::runtime_error("rgb array less than 3 elements large (was " +
                             std::to_string(count) + ")");
  }
  double rgb[3];
  std::size_t i = 0;
  for (auto const& c : *node) rgb[i++] = number(c.second);
  return taxonomy::colour(rgb[0], rgb[1], rgb[2]);
}

}  // namespace geom
}  // namespace quorvane
