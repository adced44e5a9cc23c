// Opens a step file of the IFC4 schema through the default plugin search path (the
// schema plugin installed beside the libraries), queries and writes it, and builds a
// geometry item:
//   model_consumer <examples/sample.ifc>
// Exits non-zero on any mismatch with what that file holds.
#include <quorvane/geometry/taxonomy/box.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>

#include <exception>
#include <iostream>
#include <sstream>
#include <string>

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
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <step file>\n";
    return 2;
  }
  try {
    read_model(argv[1]);
    build_geometry();
  } catch (std::exception const& e) {
    std::cerr << "FAILED: " << e.what() << '\n';
    return 1;
  }
  if (failures == 0) std::cout << "model and geometry as expected\n";
  return failures == 0 ? 0 : 1;
}
