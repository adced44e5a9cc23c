// Helpers of the geometry registry tests: the plugin folders built for them, a guard that
// points the process-wide plugin search list at one folder, empty models of a named
// test schema, and a check of an exception's type and exact text.
#ifndef QUORVANE_TESTS_GEOMETRY_CONVERSION_REGISTRY_TEST_SUPPORT_H
#define QUORVANE_TESTS_GEOMETRY_CONVERSION_REGISTRY_TEST_SUPPORT_H

#include "support/expect_throw.h"
#include "support/test_schema.h"

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/plugin/search_paths.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace registry_test {

// A folder below geometry_registries/ of the test plugin directory ("" for the test
// plugin directory itself).
inline std::string plugin_folder(std::string const& name) {
  std::string const root = QUORVANE_TEST_PLUGIN_DIR;
  return name.empty() ? root : root + "/geometry_registries/" + name;
}

// Plugins are looked for in these folders only while the guard lives.
class search_folder {
 public:
  explicit search_folder(std::string const& name) : search_folder({name}) {}
  search_folder(std::initializer_list<std::string> names) {
    std::vector<std::string> paths;
    for (std::string const& name : names) paths.push_back(plugin_folder(name));
    quorvane::plugin::set_search_paths(paths);
  }
  ~search_folder() { quorvane::plugin::clear_search_paths(); }
  search_folder(search_folder const&) = delete;
  search_folder& operator=(search_folder const&) = delete;
};

// Whether the plugin file is open in this process (without opening it).
inline bool is_open(std::string const& folder, std::string const& stem) {
  std::string const path = plugin_folder(folder) + "/quorvane_" + stem + ".so";
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// An empty in-memory model of the test schema under `schema_name`; the schema lives as
// long as the program.
inline std::unique_ptr<quorvane::file> empty_model(std::string const& schema_name,
                                                   quorvane::logger& log) {
  static std::map<std::string, std::unique_ptr<quorvane::schema_definition>> schemas;
  auto& schema = schemas[schema_name];
  if (!schema) schema = quorvane::test::build_test_schema(schema_name);
  return std::make_unique<quorvane::file>(schema.get(), quorvane::filetype::spf, "", log);
}

// f must throw E (or a type derived from it) whose what() is exactly `text`.
template <typename E = std::exception>
void expect_throw_text(std::function<void()> const& f, std::string const& text) {
  EXPECT_EQ(quorvane::test::error_text<E>(f), text);
}

}  // namespace registry_test

#endif
