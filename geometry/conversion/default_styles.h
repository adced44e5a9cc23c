// The process-wide table of default surface styles by IFC class name, for geometry that
// arrives without a style. Filled on first use with built-in colours for common building
// elements, plus one "DefaultMaterial" style shared by every other class; a caller can
// replace the table from a JSON file or change single entries.
//
// Default-style file: a JSON object keyed by class name (exact letter case); each value
// may hold "diffuse" and "specular" (arrays of three numbers), "specular-roughness" (a
// number r > 0; the style's specularity becomes 1 / r) and "transparency" (a number in
// [0, 1]). The member "*" defines the default style instead of a table entry.
//
// Ownership: the table shares its styles; a style handed out stays alive as long as a
// holder keeps it, also after the table was replaced.
// Threads: every function takes the table's one mutex. The references returned point
// into the table: the caller copies the pointer before the table can change, and does
// not replace the table while conversions are under way.
#ifndef QUORVANE_GEOMETRY_CONVERSION_DEFAULT_STYLES_H
#define QUORVANE_GEOMETRY_CONVERSION_DEFAULT_STYLES_H

#include <quorvane/geometry/taxonomy/export.h>
#include <quorvane/geometry/taxonomy/style.h>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <memory>
#include <string>

namespace quorvane {
namespace geom {

// Puts the built-in colours into the table and makes a new "DefaultMaterial" default. A
// class already present keeps its style object, whose colours are overwritten, when that
// object is its own; a class whose entry shares its object with the default or another
// class gets a new style, and the shared object stays as it was.
QUORVANE_GEOMETRY_API void InitDefaultMaterials();

// The style of the class; a class without an entry gets one sharing the default style.
QUORVANE_GEOMETRY_API std::shared_ptr<taxonomy::style> const& get_default_style(
    std::string const& class_name);

// The class's entry, for replacing. Throws std::runtime_error "No style registered for "
// + name when the class has none.
QUORVANE_GEOMETRY_API std::shared_ptr<taxonomy::style>& update_default_style(
    std::string const& class_name);

// Replaces the table by the file's content, read with the classic locale. The file is
// read whole before anything changes: on any error the table stays as it was. Throws the
// property-tree reader's error for a file that cannot be read or is not JSON, and
// std::runtime_error naming the class and member for a bad value.
QUORVANE_GEOMETRY_API void set_default_style_file(std::string const& path);

// One colour member: unset without a node. Throws std::runtime_error "rgb array over 3
// elements large" or "rgb array less than 3 elements large (was " n ")", and the
// property tree's error for a member that is not a number.
QUORVANE_GEOMETRY_API taxonomy::colour read_colour_component(
    boost::optional<boost::property_tree::ptree&> const& node);

}  // namespace geom
}  // namespace quorvane

#endif
