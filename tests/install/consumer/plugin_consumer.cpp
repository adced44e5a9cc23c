// Finds and loads plugins through the plugin library alone:
//   plugin_consumer <directory with quorvane_kernel_consumer.so> [<installed example plugins>]
// The first directory must hold exactly the consumer's kernel plugin; the second, when
// given, exactly one schema plugin, serving "IFC4". Exits non-zero on any mismatch.
#include <quorvane/plugin/manager.h>
#include <quorvane/plugin/module.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

int failures = 0;

void check(bool ok, std::string const& what) {
  if (!ok) {
    std::cerr << "FAILED: " << what << '\n';
    ++failures;
  }
}

// Loads the one plugin of `prefix` in `directory` and checks what it says about itself.
void load_one(std::filesystem::path const& directory, std::string const& prefix,
              quorvane::plugin::plugin_kind kind, std::string const& id, std::string const& schema) {
  quorvane::plugin::manager m;
  m.add_search_path(directory);
  auto const found = m.discover(prefix);
  check(found.size() == 1, "one " + prefix + " plugin in " + directory.string() + ", found " +
                               std::to_string(found.size()));
  if (found.size() != 1) return;
  quorvane::plugin::module const module = m.load(found.front());
  check(module.is_loaded(), "the module is loaded");
  check(module.meta().kind == kind, "kind of " + id);
  check(module.meta().id == id, "id " + id + ", got " + module.meta().id);
  check(module.meta().schema == schema, "schema '" + schema + "', got " + module.meta().schema);
  // boost::dll code compiled here, in the caller: it must agree with the library on the
  // path type (std::filesystem) without this program defining anything.
  std::filesystem::path const location = module.library().location();
  check(std::filesystem::equivalent(location, found.front()),
        "library location " + location.string());
  std::cout << "loaded " << module.meta().id << " from " << location.string() << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: " << argv[0] << " <plugin directory> [<installed example plugins>]\n";
    return 2;
  }
  try {
    load_one(argv[1], "kernel_", quorvane::plugin::kernel, "kernel_consumer", "");
    if (argc == 3) {
      load_one(argv[2], "parse_schema_", quorvane::plugin::parse_schema, "parse_schema_ifc4",
               "IFC4");
    }
  } catch (std::exception const& e) {
    std::cerr << "FAILED: " << e.what() << '\n';
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
