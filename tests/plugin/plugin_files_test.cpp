// Bad plugin files as every host meets them: the schema registry (lookup by name,
// listing of names, loading of every plugin) and the five geometry registries (load all,
// load one). Each kind of bad file lies alone in a search directory, and then in one
// searched before another that holds a working plugin of the same name. Every row must
// end with the working plugin found, a warning that names the bad file and why, and no
// crash: one bad plugin never hides the others.
#include <quorvane/geometry/conversion/document_serializer.h>
#include <quorvane/geometry/conversion/geometry_serializer.h>
#include <quorvane/geometry/conversion/kernel_registry.h>
#include <quorvane/geometry/conversion/mapping_registry.h>
#include <quorvane/geometry/conversion/tree_registry.h>
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/schema_registry.h>
#include <quorvane/plugin/search_paths.h>

#include "support/root_log_capture.h"
#include "support/temporary_directory.h"
#include "support/without_file_privileges.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path const built = QUORVANE_TEST_PLUGIN_DIR;

bool held_by_loader(fs::path const& file) {
  void* handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}

std::string compiler_text() {
  return "gcc " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
         std::to_string(__GNUC_PATCHLEVEL__);
}

// One kind of bad file. `source` is a built plugin below the test plugin directory;
// "<fault>" in it stands for the host's own registration fault plugin. `reason` follows
// "<path> is not a valid plugin: "; "<symbol>" stands for the host's registration symbol
// and "<path>" for the bad file. A loader's text is only partly fixed (`whole` false).
// A row without source makes the bad directory one that cannot be listed.
struct bad_file {
  char const* name;
  char const* source;
  std::string reason;
  bool whole;
  bool registers;  // fails only when registered: a mere listing of names accepts it
};

std::vector<bad_file> const bad_files = {
    {"registration_is_a_function", "<fault>function",
     "<symbol> is not a variable holding a function pointer", true, true},
    {"registration_holds_null", "<fault>null", "<symbol> holds no function", true, true},
    {"registration_missing", "<fault>missing", "<symbol> is missing", true, true},
    {"registration_throws", "<fault>throws", "<symbol> failed: <thrown>", true, true},
    {"undefined_symbol", "schema_variant_undefined_dependency.so",
     "undefined symbol: quorvane_test_defined_nowhere", false, false},
    {"metadata_holds_null", "plugin_manager/quorvane_kernel_null_metadata.so",
     "quorvane_plugin_metadata_v1 holds no function", true, false},
    {"metadata_is_a_function", "plugin_manager/quorvane_kernel_metadata_function.so",
     "quorvane_plugin_metadata_v1 is not a variable holding a function pointer", true, false},
    {"metadata_smaller_than_a_pointer", "plugin_manager/quorvane_kernel_small_metadata.so",
     "quorvane_plugin_metadata_v1 is not a variable holding a function pointer", true, false},
    {"interface_record_is_a_function", "plugin_manager/quorvane_kernel_abi_function.so",
     "quorvane_plugin_abi_v2 is not a variable holding a function pointer", true, false},
    {"no_interface_record", "plugin_manager/quorvane_kernel_no_abi.so",
     "Incompatible plugin ABI: expected quorvane_plugin_abi_v2 in <path>", true, false},
    {"other_compiler", "plugin_manager/quorvane_kernel_other_compiler.so",
     "Incompatible plugin ABI (plugin api 2, host api 2) (plugin compiler othercc 1.0.0, host "
     "compiler <cc>) (plugin pointer size 8, host pointer size 8) (plugin debug 0, host debug "
     "0) (plugin safe instance 1, host safe instance 1)",
     true, false},
    {"other_api", "plugin_manager/quorvane_kernel_api1.so",
     "Incompatible plugin ABI (plugin api 1, host api 2) (plugin compiler <cc>, host compiler "
     "<cc>) (plugin pointer size 8, host pointer size 8) (plugin debug 0, host debug 0) "
     "(plugin safe instance 1, host safe instance 1)",
     true, false},
    {"unlistable_directory", nullptr, "", true, false},
};

// One host: where its plugins lie, how it is asked, and what it answers.
struct host {
  char const* name;
  std::string file;        // the working plugin's file name, which the bad copy takes too
  fs::path good;           // the working plugin as built
  // Its plugin, below the test plugin directory, with the registration fault named
  // ("function", "null", "missing" or "throws").
  std::function<std::string(std::string const& fault)> fault;
  std::string symbol;      // its registration symbol
  std::string thrown;      // what its throwing registration throws
  // The operations; each works on a fresh registry and tells whether the working plugin
  // was found. Warnings go to the root logger unless `log` is given to the host.
  std::vector<std::pair<char const*, std::function<bool(quorvane::logger& log)>>> operations;
};

host schema_host() {
  host h{"schema",
         "quorvane_parse_schema_qvtest.so",
         built / "schema_variant_valid.so",
         [](std::string const& fault) {
           if (fault == "function") return std::string("schema_variant_registration_function.so");
           if (fault == "throws") return std::string("schema_variant_registration_throws.so");
           return "schema_variant_" + std::string(fault == "null" ? "null" : "no") +
                  "_registration.so";
         },
         "quorvane_register_schema_plugin_v1",
         "registration failed",
         {}};
  h.operations = {
      {"lookup by name",
       [](quorvane::logger& log) {
         quorvane::schema_registry registry;
         try {
           return registry.get("qvtest", log)->name() == "QVTEST";
         } catch (quorvane::exception const& e) {
           EXPECT_EQ(std::string(e.what()), "No schema named qvtest");
           return false;
         }
       }},
      {"listing of names",
       [](quorvane::logger&) {
         quorvane::schema_registry registry;
         std::vector<std::string> const names = registry.names();
         return std::find(names.begin(), names.end(), "QVTEST") != names.end();
       }},
      {"loading of every plugin",
       [](quorvane::logger&) {
         quorvane::schema_registry registry;
         quorvane::load_schema_plugins(registry);
         // Registered: found again with no plugin directory searched.
         quorvane::plugin::set_search_paths({"/nonexistent"});
         try {
           return registry.get("QVTEST")->name() == "QVTEST";
         } catch (quorvane::exception const&) {
           return false;
         }
       }},
  };
  return h;
}

namespace geom = quorvane::geom;
namespace ser = quorvane::serializers;

template <typename Registry>
std::pair<char const*, std::function<bool(quorvane::logger&)>> load_all(
    void (*load)(Registry&), std::function<bool(Registry const&)> bound) {
  return {"load all", [load, bound](quorvane::logger&) {
            Registry registry;
            load(registry);
            return bound(registry);
          }};
}

template <typename Registry>
std::pair<char const*, std::function<bool(quorvane::logger&)>> load_one(
    std::function<bool(Registry&)> load, std::function<bool(Registry const&)> bound) {
  return {"load one", [load, bound](quorvane::logger&) {
            Registry registry;
            return load(registry) && bound(registry);
          }};
}

host geometry_host(char const* name, std::string const& prefix, std::string const& symbol) {
  host h{name,
         "quorvane_" + prefix + "qva.so",
         built / "geometry_registries" / "policy" / ("quorvane_" + prefix + "qva.so"),
         [prefix](std::string const& fault) {
           return "geometry_registries/faults/quorvane_" + prefix + "qva_" + fault + ".so";
         },
         symbol,
         "registration refused",
         {}};
  return h;
}

std::vector<host> hosts() {
  std::vector<host> all = {schema_host()};

  host mapping = geometry_host("mapping", "geometry_mapping_", "quorvane_register_mapping_plugin_v1");
  using mappings = geom::impl::mapping_registry;
  auto const mapping_bound = [](mappings const& r) { return r.has("qva"); };
  mapping.operations = {
      load_all<mappings>(&geom::impl::load_mapping_plugins, mapping_bound),
      load_one<mappings>([](mappings& r) { return geom::impl::load_mapping_plugin(r, "QVA"); },
                         mapping_bound)};
  all.push_back(mapping);

  host kernel = geometry_host("kernel", "geometry_kernel_", "quorvane_register_kernel_plugin_v1");
  using kernels = geom::kernels::kernel_registry;
  auto const kernel_bound = [](kernels const& r) { return r.has("qva"); };
  kernel.operations = {
      load_all<kernels>(&geom::kernels::load_kernel_plugins, kernel_bound),
      load_one<kernels>([](kernels& r) { return geom::kernels::load_kernel_plugin(r, "qva"); },
                        kernel_bound)};
  all.push_back(kernel);

  host tree = geometry_host("tree", "geometry_tree_", "quorvane_register_tree_plugin_v1");
  using trees = geom::trees::tree_registry;
  auto const tree_bound = [](trees const& r) { return r.has("qva"); };
  tree.operations = {
      load_all<trees>(&geom::trees::load_tree_plugins, tree_bound),
      load_one<trees>([](trees& r) { return geom::trees::load_tree_plugin(r, "qva"); }, tree_bound)};
  all.push_back(tree);

  host document = geometry_host("document_serializer", "document_",
                                "quorvane_register_document_serializer_plugin_v1");
  using documents = ser::document_serializer_registry;
  auto const document_bound = [](documents const& r) { return r.has("qva", ""); };
  document.operations = {
      load_all<documents>(&ser::load_document_serializer_plugins, document_bound),
      load_one<documents>(
          [](documents& r) { return ser::load_document_serializer_plugin(r, "qva", ""); },
          document_bound)};
  all.push_back(document);

  host geometry = geometry_host("geometry_serializer", "geometry_",
                                "quorvane_register_geometry_serializer_plugin_v1");
  using geometries = ser::geometry_serializer_registry;
  auto const geometry_bound = [](geometries const& r) { return r.entries().count(".qva") != 0; };
  geometry.operations = {
      load_all<geometries>(&ser::load_geometry_serializer_plugins, geometry_bound),
      load_one<geometries>(
          [](geometries& r) { return ser::load_geometry_serializer_plugin(r, "qva"); },
          geometry_bound)};
  all.push_back(geometry);
  return all;
}

std::string replaced(std::string text, std::string const& key, std::string const& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    text.replace(at, key.size(), value);
    at += value.size();
  }
  return text;
}

// The warnings a logger holds, in the order logged.
std::vector<std::string> warnings_of(quorvane::logger const& log) {
  std::vector<std::string> texts;
  for (auto const& m : log.messages()) {
    EXPECT_EQ(m.severity, quorvane::logger::warning) << m.message;
    texts.push_back(m.message);
  }
  return texts;
}

// Keeps the root logger's messages as records for one test and restores it afterwards.
class plugin_files : public ::testing::TestWithParam<bad_file> {
 protected:
  void TearDown() override { quorvane::plugin::clear_search_paths(); }

 private:
  quorvane::test::root_log_capture capture_;
};

TEST_P(plugin_files, NeverHidesTheWorkingPlugin) {
  bad_file const& bad = GetParam();
  for (host const& h : hosts()) {
    SCOPED_TRACE(h.name);
    quorvane::test::temporary_directory const scratch("quorvane_plugin_files");
    // "a" sorts first: the bad file is met before the working one.
    fs::path const bad_dir = scratch.path() / "a";
    fs::path const good_dir = scratch.path() / "b";
    fs::create_directories(bad_dir);
    fs::create_directories(good_dir);
    fs::copy_file(h.good, good_dir / h.file);
    fs::path const bad_path = bad_dir / h.file;
    std::string reason;
    std::string expected;
    if (bad.source != nullptr) {
      std::string const source = bad.source;
      fs::copy_file(built / (source.rfind("<fault>", 0) == 0 ? h.fault(source.substr(7)) : source),
                    bad_path);
      reason = replaced(bad.reason, "<symbol>", h.symbol);
      reason = replaced(reason, "<thrown>", h.thrown);
      reason = replaced(reason, "<path>", bad_path.native());
      reason = replaced(reason, "<cc>", compiler_text());
      expected = bad_path.native() + " is not a valid plugin: " + reason;
    } else {
      fs::copy_file(h.good, bad_path);
      fs::permissions(bad_dir, fs::perms::none);
      expected = "Skipped plugin search path " + bad_dir.native() + ": Permission denied";
    }

    for (bool beside_good : {false, true}) {
      std::vector<std::string> paths = {bad_dir.native()};
      if (beside_good) paths.push_back(good_dir.native());
      for (auto const& [operation, call] : h.operations) {
        SCOPED_TRACE(std::string(operation) +
                     (beside_good ? ", beside a working plugin" : ", alone"));
        quorvane::plugin::set_search_paths(paths);
        quorvane::logger::root().clear();
        quorvane::logger log;
        log.output_format(quorvane::logger::records);
        bool found = false;
        auto const run = [&] { found = call(log); };
        if (bad.source == nullptr) {
          quorvane::test::without_file_privileges(run);
        } else {
          run();
        }
        // Alone, nothing is found, except by a listing of names, which reads metadata
        // only and so accepts a plugin whose registration is faulty.
        bool const listing = std::string(operation) == "listing of names";
        EXPECT_EQ(found, beside_good || (listing && bad.registers));
        std::vector<std::string> warned = warnings_of(quorvane::logger::root());
        for (std::string const& w : warnings_of(log)) warned.push_back(w);
        if (listing && bad.registers) {
          EXPECT_TRUE(warned.empty());
        } else if (bad.whole) {
          EXPECT_EQ(warned, std::vector<std::string>{expected});
        } else {
          ASSERT_EQ(warned.size(), 1u);
          EXPECT_EQ(warned.front().rfind(bad_path.native() + " is not a valid plugin: ", 0), 0u)
              << warned.front();
          EXPECT_NE(warned.front().find(reason), std::string::npos) << warned.front();
        }
        EXPECT_FALSE(held_by_loader(bad_path));
      }
    }
    fs::permissions(bad_dir, fs::perms::owner_all);
  }
}

INSTANTIATE_TEST_SUITE_P(bad, plugin_files, ::testing::ValuesIn(bad_files),
                         [](auto const& info) { return std::string(info.param.name); });

// A plugin file named in upper case is listed and found by its name alike, by every host.
TEST(plugin_file_names, UpperCaseFileIsListedAndFound) {
  struct reset {
    ~reset() { quorvane::plugin::clear_search_paths(); }
  } const reset_configuration;
  for (host const& h : hosts()) {
    SCOPED_TRACE(h.name);
    quorvane::test::temporary_directory const scratch("quorvane_plugin_files");
    std::string upper = h.file;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    fs::copy_file(h.good, scratch.path() / upper);
    quorvane::plugin::set_search_paths({scratch.path().native()});
    for (auto const& [operation, call] : h.operations) {
      SCOPED_TRACE(operation);
      quorvane::plugin::set_search_paths({scratch.path().native()});
      quorvane::logger log;
      EXPECT_TRUE(call(log));
    }
  }
}

}  // namespace
