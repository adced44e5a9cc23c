// Opens a step file of the example's IFC4 schema through the installed example schema
// plugin, queries and writes it, and builds a geometry item:
//   model_consumer <installed example plugin folder> <examples/sample.ifc>
// The example plugin must not be on the default search path: before the folder is named
// with set_search_paths, no schema IFC4 is found. Exits non-zero on any mismatch with
// what that file holds.
#include <quorvane/geometry/taxonomy/box.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/schema_registry.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/plugin/search_paths.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, std::string const& what) {
  if (!ok) {
    std::cerr << "FAILED: " << what << '\n';
    ++failures;
  }
}

std::size_t count(std::string const& text, std::string const& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void read_model(std::string const& path) {
  quorvane::logger log;
  log.output_format(quorvane::logger::records);
  quorvane::file model(path, quorvane::filetype::guess, false, log);
  check(model.status == 0, "status 0, got " + std::to_string(model.status));
  if (model.status != 0) return;
  check(model.schema()->name() == "IFC4", "schema IFC4, got " + model.schema()->name());
  check(model.instances_by_type("IfcWall").size() == 2, "two walls");
  express::entity wall =
      model.instance_by_guid("0kTKCsugf1mQ9Q3f60qN4$").as<express::entity>();
  check(wall.id() == 20, "wall #20 by GlobalId, got #" + std::to_string(wall.id()));
  check(wall.get_value<std::string>("Name") == "Wall 'north'", "the wall's name");
  std::ostringstream out;
  out << model;
  std::string const text = out.str();
  check(count(text, "=IFCWALL(") == 2, "two walls written");
  check(text.find("END-ISO-10303-21;") != std::string::npos, "a complete file written");
}

void build_geometry() {
  auto const box = quorvane::geom::create_box(1.0, 2.0, 3.0);
  check(box->children.size() == 1, "a box of one shell");
  check(!box->children.empty() && box->children.front()->children.size() == 6,
        "a shell of six faces");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " <example plugin folder> <step file>\n";
    return 2;
  }
  try {
    std::vector<std::string> const defaults = quorvane::schema_names();
    check(std::find(defaults.begin(), defaults.end(), "IFC4") == defaults.end(),
          "no schema IFC4 on the default search path");
    quorvane::plugin::set_search_paths({argv[1]});
    read_model(argv[2]);
    build_geometry();
  } catch (std::exception const& e) {
    std::cerr << "FAILED: " << e.what() << '\n';
    return 1;
  }
  if (failures == 0) std::cout << "model and geometry as expected\n";
  return failures == 0 ? 0 : 1;
}
