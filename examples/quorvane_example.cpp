// The main job of the parse library in one program: a schema plugin is found on the
// plugin directory, a step file is opened through it (or a small model is built by hand),
// the model is queried and written back as a step file. With --geometry the products of
// the opened model are also converted into triangle meshes by the geometry iterator,
// through the kernel and mapping plugins on the same directory.
//
//   quorvane_example <plugin directory> [--lazy] [--store <directory>]
//                    [--geometry [--threads <n>]] [<step file> [<output file>]]
//
// Without a step file the program builds a model of the plugin's "IFC4" schema by hand.
// With --store the opened model is copied into a new model store in that directory (which
// must not exist yet, or be empty), the store is closed and reopened, and the reopened
// model is queried and written instead. The log is summed up at the end: the number of
// messages and the first one.
// The output goes to the named file, or to standard output.
#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/iterator.h>
#include <quorvane/parse/core/global_id.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/schema_registry.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/plugin/search_paths.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct options {
  std::string plugin_directory;
  std::string step_file;
  std::string output_file;
  std::string store_directory;
  bool lazy = false;
  bool geometry = false;
  int threads = 1;
};

bool parse_arguments(int argc, char** argv, options& out) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string const argument = argv[i];
    if (argument == "--lazy") {
      out.lazy = true;
    } else if (argument == "--store" && i + 1 < argc) {
      out.store_directory = argv[++i];
    } else if (argument == "--geometry") {
      out.geometry = true;
    } else if (argument == "--threads" && i + 1 < argc) {
      out.threads = std::atoi(argv[++i]);
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.empty() || positional.size() > 3) return false;
  out.plugin_directory = positional[0];
  if (positional.size() > 1) out.step_file = positional[1];
  if (positional.size() > 2) out.output_file = positional[2];
  return true;
}

// A wall with a name and a fresh GlobalId, and a polygon of three points.
void build_by_hand(quorvane::file& model, quorvane::logger& log) {
  quorvane::schema_definition const& schema = *model.schema();
  auto point = [&](double x, double y, double z) {
    express::base p = model.create(schema.declaration_by_name("IfcCartesianPoint"));
    p.set_attribute_value("Coordinates", std::vector<double>{x, y, z});
    return p;
  };
  express::base loop = model.create(schema.declaration_by_name("IfcPolyLoop"));
  loop.set_attribute_value("Polygon", std::vector<express::base>{point(0, 0, 0), point(4, 0, 0),
                                                                 point(4, 3, 0)});
  express::base wall = model.create(schema.declaration_by_name("IfcWall"));
  wall.set_attribute_value("GlobalId", static_cast<std::string const&>(quorvane::global_id(log)));
  wall.set_attribute_value("Name", std::string("Wall 'north'"));
}

// Why `directory` may not take a new model store, or nothing when it may: it does not
// exist yet, or it is an empty directory.
std::string store_directory_refusal(std::string const& directory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::file_status const status = fs::status(directory, ec);
  if (status.type() == fs::file_type::not_found) return {};
  std::string const named = "the model store directory " + directory;
  if (ec) return named + " cannot be examined: " + ec.message();
  if (status.type() != fs::file_type::directory) {
    return named + " is " +
           (status.type() == fs::file_type::regular ? "a file" : "no directory") +
           "; name a new or empty directory";
  }
  bool const empty = fs::is_empty(directory, ec);
  if (ec) return named + " cannot be examined: " + ec.message();
  if (!empty) return named + " exists and is not empty; name a new or empty one";
  return {};
}

// The last error the log holds, or nothing: what a failed step logged last is why it
// failed.
std::string last_error(quorvane::logger const& log) {
  auto const& records = log.messages();
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->severity == quorvane::logger::error) return it->message;
  }
  return {};
}

// Copies every instance of the model (read from step_file) into a new model store in id
// order. An instance copied earlier because another one refers to it is not copied
// again. A failure names the instance whose copy failed.
void copy_into_store(quorvane::file& model, std::string const& step_file, std::string const& directory,
                     quorvane::logger& log) {
  std::map<unsigned, express::base> by_id;
  for (auto it = model.instance_map.begin(); it != model.instance_map.end(); ++it) {
    by_id.emplace((*it).first, (*it).second);
  }
  quorvane::file store(model.schema(), quorvane::filetype::rocks_db, directory, log);
  std::size_t copied = 0;
  for (auto const& entry : by_id) {
    try {
      store.add_entity(entry.second);
    } catch (std::exception const& e) {
      throw std::runtime_error("copying #" + std::to_string(entry.first) + " (" +
                               entry.second.declaration()->name() + ") of " + step_file +
                               " into the model store " + directory + " failed: " + e.what());
    }
    ++copied;
  }
  // Closing makes the copy durable; a store that cannot be written throws here.
  try {
    store.close();
  } catch (std::exception const& e) {
    throw std::runtime_error("closing the model store " + directory + " failed: " + e.what());
  }
  std::cerr << "Copied " << copied << " instances into the model store " << directory << '\n';
}

void report(quorvane::file& model) {
  std::map<std::string, std::size_t> counts;
  for (auto it = model.types_begin(); it != model.types_end(); ++it) {
    counts[(*it)->name()] = model.instances_by_type_excl_subtypes(*it).size();
  }
  std::cerr << "Instances by type:\n";
  for (auto const& [name, count] : counts) {
    std::cerr << "  " << name << ": " << count << '\n';
  }
  auto const walls = model.instances_by_type("IfcWall");
  if (!walls.empty()) {
    express::entity wall = walls.front().as<express::entity>();
    std::string const guid = wall.get_value<std::string>("GlobalId", "");
    std::cerr << "First wall #" << wall.id() << ": GlobalId " << guid << ", Name "
              << wall.get_value<std::string>("Name", "(none)") << '\n';
    if (!guid.empty()) {
      std::cerr << "Found again by GlobalId: #" << model.instance_by_guid(guid).id() << '\n';
    }
  }
}

// The world-space corners of a mesh: its vertices moved by the element's placement.
std::string bounds_text(quorvane::geom::triangulation_element const& e) {
  auto const& m = e.transformation().data()->ccomponents();
  auto const& v = e.geometry().verts;
  if (v.size() < 3) return "(none)";
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(1e300), hi = -lo;
  for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
    Eigen::Vector3d w = (m * Eigen::Vector4d(v[i], v[i + 1], v[i + 2], 1)).head<3>();
    lo = lo.cwiseMin(w);
    hi = hi.cwiseMax(w);
  }
  char text[160];
  std::snprintf(text, sizeof text, "(%g, %g, %g) .. (%g, %g, %g)", lo.x(), lo.y(), lo.z(),
                hi.x(), hi.y(), hi.z());
  return text;
}

// Converts every product with the test kernel "poly" and prints one line per product.
void convert_geometry(quorvane::file& model, int threads, quorvane::logger& log) {
  quorvane::geom::settings s;
  quorvane::geom::iterator it("poly", s, &model, {}, threads, log);
  if (!it.initialize()) {
    std::cerr << "Geometry: no product with a representation\n";
    return;
  }
  std::size_t count = 0;
  do {
    auto e = it.get();
    auto const* mesh = dynamic_cast<quorvane::geom::triangulation_element const*>(e.get());
    std::cerr << "  " << e->type() << " " << e->guid() << " parent #" << e->parent_id() << ": "
              << (mesh ? mesh->geometry().faces.size() / 3 : 0) << " triangles, bounds "
              << (mesh ? bounds_text(*mesh) : std::string("(none)")) << '\n';
    ++count;
  } while (!it.next().expired());
  std::cerr << "Geometry: " << count << " products converted\n";
}

// Writes the model to the named file, or to standard output. Says why and returns false
// when the text did not all arrive (a full disk): a short file is no success.
bool write_model(quorvane::file& model, std::string const& output_file) {
  errno = 0;
  std::ofstream file;
  if (!output_file.empty()) file.open(output_file, std::ios::binary);
  std::ostream& out = output_file.empty() ? std::cout : file;
  if (out) out << model;
  out.flush();
  if (file.is_open()) file.close();
  if (!out) {
    std::cerr << "error: writing "
              << (output_file.empty() ? std::string("to standard output") : output_file)
              << " failed" << (errno != 0 ? std::string(": ") + std::strerror(errno) : "")
              << '\n';
    return false;
  }
  if (!output_file.empty()) std::cerr << "Written to " << output_file << '\n';
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  options opts;
  if (!parse_arguments(argc, argv, opts)) {
    std::cerr << "usage: " << argv[0]
              << " <plugin directory> [--lazy] [--store <directory>] [--geometry [--threads <n>]]"
                 " [<step file> [<output file>]]\n";
    return 2;
  }
  try {
    quorvane::plugin::set_search_paths({opts.plugin_directory});
    // The log is kept aside and summed up: a sample file read through a small schema
    // names many instances of types the schema leaves out.
    quorvane::logger log;
    log.output_format(quorvane::logger::records);
    log.verbosity(quorvane::logger::warning);
    struct log_summary {
      quorvane::logger const& log;
      ~log_summary() {
        auto const& records = log.messages();
        if (records.empty()) return;
        quorvane::log_message const& first = records.front();
        std::cerr << "Log: " << records.size()
                  << (records.size() == 1 ? " message" : " messages") << ", the first: "
                  << (first.severity == quorvane::logger::error ? "error" : "warning")
                  << (first.code[0] != '\0' ? std::string(" ") + first.code : std::string())
                  << ": " << first.message
                  << (first.instance.empty() ? std::string() : " " + first.instance) << '\n';
      }
    } summary{log};

    if (opts.step_file.empty()) {
      quorvane::file built(quorvane::schema_by_name("IFC4"), quorvane::filetype::spf, "", log);
      build_by_hand(built, log);
      report(built);
      return write_model(built, opts.output_file) ? 0 : 1;
    }
    // A new model store: copying into one that holds a model already would add to it.
    if (!opts.store_directory.empty()) {
      std::string const refusal = store_directory_refusal(opts.store_directory);
      if (!refusal.empty()) {
        std::cerr << "error: " << refusal << '\n';
        return 1;
      }
    }
    quorvane::file model(quorvane::uninitialized_tag{}, log);
    model.load_lazily = opts.lazy;
    if (!model.initialize(opts.step_file, quorvane::filetype::guess)) {
      std::string const why = last_error(log);
      std::cerr << "error: opening " << opts.step_file << " gave status " << model.status
                << (why.empty() ? std::string() : ": " + why) << '\n';
      return 1;
    }
    std::cerr << "Opened " << opts.step_file << " (schema " << model.schema()->name() << ")\n";
    std::unique_ptr<quorvane::file> reopened;
    if (!opts.store_directory.empty()) {
      copy_into_store(model, opts.step_file, opts.store_directory, log);
      reopened = std::make_unique<quorvane::file>(opts.store_directory, quorvane::filetype::guess,
                                                  true, log);
      if (reopened->status != 0) {
        std::string const why = last_error(log);
        std::cerr << "error: reopening the model store " << opts.store_directory << " gave status "
                  << reopened->status << (why.empty() ? std::string() : ": " + why) << '\n';
        return 1;
      }
      std::cerr << "Reopened the model store read-only\n";
    }
    quorvane::file& result = reopened ? *reopened : model;
    // A lazily opened file is parsed where its values are first read: a fault in its
    // text shows in the query or the write, and the message names the file as opening
    // it would. The geometry step's own faults (no mapping for the schema) are not the
    // file's, and stay as they are.
    auto const reading = [&](auto&& step) {
      if (!opts.lazy || reopened) return step();
      try {
        return step();
      } catch (std::exception const& e) {
        throw std::runtime_error("reading " + opts.step_file + " failed: " + e.what());
      }
    };
    reading([&] { report(result); });
    if (opts.geometry) {
      std::cerr << "Geometry of the products:\n";
      convert_geometry(result, std::max(1, opts.threads), log);
    }
    if (!reading([&] { return write_model(result, opts.output_file); })) return 1;
  } catch (std::exception const& e) {
    std::cerr << "error: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
