#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/header_section_schema.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema_registry.h>
#include <quorvane/plugin/search_paths.h>

#include "support/test_schema.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test gets its own plugin directories holding copies of the schema plugin
// variants under the file names the test needs; the configured search path points
// there. The variants' counters are read through the dynamic loader without loading
// anything that is not loaded already.
class schema_plugins : public ::testing::Test {
 protected:
  void SetUp() override {
    root = quorvane::test::make_temporary_directory("quorvane_schema_registry");
  }

  void TearDown() override {
    quorvane::plugin::clear_search_paths();
    fs::remove_all(root);
  }

  // Copies the variant to <root>/<dir>/<file> and returns that path.
  fs::path place(std::string const& variant, std::string const& dir, std::string const& file) {
    fs::path const target = root / dir / file;
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(QUORVANE_TEST_PLUGIN_DIR) / (variant + ".so"), target,
                  fs::copy_options::overwrite_existing);
    return target;
  }

  void search(std::vector<std::string> const& dirs) {
    std::vector<std::string> paths;
    for (auto const& d : dirs) paths.push_back((root / d).string());
    quorvane::plugin::set_search_paths(paths);
  }

  static bool is_loaded(fs::path const& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
  }

  // A counter of a loaded plugin, or -1 when the plugin is not loaded.
  static int counter(fs::path const& path, char const* symbol) {
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return -1;
    int const value = *static_cast<int*>(::dlsym(handle, symbol));
    ::dlclose(handle);
    return value;
  }
  static int registrations(fs::path const& path) {
    return counter(path, "quorvane_test_registration_calls");
  }
  static int loads(fs::path const& path) { return counter(path, "quorvane_test_loader_calls"); }
  static int second_clears(fs::path const& path) {
    return counter(path, "quorvane_test_second_clearer_calls");
  }

  template <typename F>
  static std::string message_of(F&& call) {
    try {
      call();
    } catch (std::exception const& e) {
      return e.what();
    }
    return "(nothing thrown)";
  }

  fs::path root;
};

TEST_F(schema_plugins, plugin_is_loaded_once_and_its_schema_cached) {
  fs::path const file = place("schema_variant_valid", "a", "quorvane_parse_schema_qvtest.so");
  search({"a"});
  quorvane::schema_registry registry;

  auto const* schema = registry.get("QvTest");
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(schema->name(), "QVTEST");
  EXPECT_NE(schema->declaration_by_name("IfcWall"), nullptr);
  EXPECT_EQ(registrations(file), 1);
  EXPECT_EQ(loads(file), 1);

  // The file is gone: a second request must not look for it.
  fs::remove_all(root / "a");
  EXPECT_EQ(registry.get("qvtest"), schema);
  EXPECT_EQ(registry.get("QVTEST"), schema);
  EXPECT_EQ(loads(file), 1);
}

// Plugin files named for the schema that must not serve it: passed over (those of
// another schema or kind without a word), or skipped with a warning on the caller's log
// naming the file and why; either way the lookup ends in "No schema named".
TEST_F(schema_plugins, refused_plugins) {
  struct row {
    char const* variant;
    char const* warning;  // after "<path> is not a valid plugin: "; null: none
  } const rows[] = {
      {"schema_variant_other_schema", nullptr},
      {"schema_variant_wrong_kind", nullptr},
      {"schema_variant_registration_throws",
       "quorvane_register_schema_plugin_v1 failed: registration failed"},
      {"schema_variant_no_registration", "quorvane_register_schema_plugin_v1 is missing"},
      // Refused like a missing symbol instead of being called.
      {"schema_variant_null_registration", "quorvane_register_schema_plugin_v1 holds no function"},
      {"schema_variant_registration_function",
       "quorvane_register_schema_plugin_v1 is not a variable holding a function pointer"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.variant);
    fs::path const file = place(r.variant, r.variant, "quorvane_parse_schema_qvtest.so");
    search({r.variant});
    quorvane::schema_registry registry;
    quorvane::logger log;
    log.output_format(quorvane::logger::records);
    EXPECT_EQ(message_of([&] { registry.get("qvtest", log); }), "No schema named qvtest");
    std::vector<std::string> warnings;
    for (auto const& m : log.messages()) {
      EXPECT_EQ(m.severity, quorvane::logger::warning);
      warnings.push_back(m.message);
    }
    std::vector<std::string> expected;
    if (r.warning) expected.push_back(file.native() + " is not a valid plugin: " + r.warning);
    EXPECT_EQ(warnings, expected);
    EXPECT_FALSE(is_loaded(file)) << " stays loaded";
  }
}

TEST_F(schema_plugins, names_outside_letters_digits_and_underscore_never_reach_the_disk) {
  // A plugin that would serve the name "qvtest.so" if the name were turned into a file.
  fs::path const file = place("schema_variant_dotted", "a", "quorvane_parse_schema_qvtest.so.so");
  place("schema_variant_valid", "a", "quorvane_parse_schema_qvtest.so");
  search({"a"});
  quorvane::schema_registry registry;
  std::vector<std::string> const names = {"qvtest.so", "../a/qvtest", "qv test", "qvtest\n", "",
                                          std::string("qvtest\0x", 8)};
  for (std::string const& name : names) {
    // A NUL byte is written as "\x00": the message is whole.
    std::string shown;
    for (char const c : name) shown += c == '\0' ? std::string("\\x00") : std::string(1, c);
    EXPECT_EQ(message_of([&] { registry.get(name); }), "No schema named " + shown);
  }
  EXPECT_FALSE(is_loaded(file));
  EXPECT_EQ(registry.get("QvTest")->name(), "QVTEST");  // plain names still load
}

// Keeps the root logger's messages as records for one test and restores it afterwards.
class root_records {
 public:
  root_records() : saved_(quorvane::logger::root().output_format()) {
    quorvane::logger::root().output_format(quorvane::logger::records);
    quorvane::logger::root().clear();
  }
  ~root_records() {
    quorvane::logger::root().clear();
    quorvane::logger::root().output_format(saved_);
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> texts;
    for (auto const& m : quorvane::logger::root().messages()) {
      if (m.severity == quorvane::logger::warning) texts.push_back(m.message);
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  }

 private:
  quorvane::logger::format saved_;
};

// One broken entry in a plugin directory must not hide the other plugins: a truncated
// plugin file (whose mapping would crash the process), an empty file, a text file, a
// 32-bit library, a plugin that exports its interface function instead of a pointer to
// it (calling what it holds would crash), a symbolic-link loop and a link whose target
// cannot be resolved are logged as warnings and skipped, by the lookup of one schema,
// by the listing of names and by loading every plugin. So is a search directory that is
// a link loop.
TEST_F(schema_plugins, broken_entries_are_logged_and_skipped) {
  fs::path const whole = place("schema_variant_valid", "a", "quorvane_parse_schema_qvtest.so");
  fs::path const truncated = place("schema_variant_valid", "a", "quorvane_parse_schema_cut.so");
  fs::resize_file(truncated, 4096);
  fs::path const empty = root / "a" / "quorvane_parse_schema_empty.so";
  std::ofstream(empty).flush();
  fs::path const text = root / "a" / "quorvane_parse_schema_text.so";
  std::ofstream(text) << "not a shared library\n";
  fs::path const narrow = place("schema_variant_valid", "a", "quorvane_parse_schema_narrow.so");
  std::fstream(narrow, std::ios::in | std::ios::out | std::ios::binary).seekp(4).put(1);
  fs::path const function = place("plugin_manager/quorvane_kernel_abi_function", "a",
                                  "quorvane_parse_schema_function.so");
  fs::path const loop = root / "a" / "quorvane_parse_schema_loop.so";
  fs::create_symlink(loop, loop);
  fs::path const unresolvable = root / "a" / "quorvane_parse_schema_long.so";
  fs::create_symlink(root / std::string(300, 'x'), unresolvable);
  // The same truncation in the directory searched first, for the lookup by name.
  fs::path const first = place("schema_variant_valid", "0", "quorvane_parse_schema_qvtest.so");
  fs::resize_file(first, 4096);
  fs::path const looped_directory = root / "looped";
  fs::create_symlink(looped_directory, looped_directory);
  search({"0", "a", "looped"});

  std::string const invalid = " is not a valid plugin: ";
  std::string const cut = invalid + "the file ends before the contents of its segments";
  std::string const skipped = "Skipped plugin candidate ";
  std::string const looped = "Skipped plugin search path " + looped_directory.native() +
                             ": Too many levels of symbolic links";
  std::vector<std::string> const listed = {
      first.native() + cut,
      looped,
      truncated.native() + cut,
      empty.native() + invalid + "it is not an ELF file",
      text.native() + invalid + "it is not an ELF file",
      narrow.native() + invalid + "it is a 32-bit ELF file, not a 64-bit one",
      function.native() + invalid +
          "quorvane_plugin_abi_v2 is not a variable holding a function pointer",
      skipped + unresolvable.native() + ": File name too long",
      skipped + loop.native() + ": Too many levels of symbolic links",
  };
  struct row {
    char const* name;
    std::function<void(quorvane::schema_registry&)> call;
    std::vector<std::string> warnings;
  } const rows[] = {
      {"lookup by name",
       [](quorvane::schema_registry& r) { EXPECT_EQ(r.get("qvtest")->name(), "QVTEST"); },
       {first.native() + cut, looped}},
      {"names",
       [](quorvane::schema_registry& r) {
         EXPECT_EQ(r.names(), std::vector<std::string>{"QVTEST"});
       },
       listed},
      {"load every plugin",
       [](quorvane::schema_registry& r) {
         quorvane::load_schema_plugins(r);
         EXPECT_EQ(r.get("qvtest")->name(), "QVTEST");
       },
       listed},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    root_records const log;
    quorvane::schema_registry registry;
    r.call(registry);
    std::vector<std::string> expected = r.warnings;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(log.warnings(), expected);
    EXPECT_FALSE(is_loaded(first));
    EXPECT_FALSE(is_loaded(truncated));
  }
  EXPECT_FALSE(is_loaded(whole));
}

TEST_F(schema_plugins, first_directory_by_path_order_wins) {
  fs::path const first = place("schema_variant_valid", "a", "quorvane_parse_schema_qvtest.so");
  fs::path const second = place("schema_variant_valid", "b", "quorvane_parse_schema_qvtest.so");
  search({"b", "a"});
  quorvane::schema_registry registry;
  registry.get("qvtest");
  EXPECT_TRUE(is_loaded(first));
  EXPECT_FALSE(is_loaded(second));
}

TEST_F(schema_plugins, refused_candidate_is_closed_and_the_next_one_tried) {
  fs::path const refused =
      place("schema_variant_other_schema", "a", "quorvane_parse_schema_qvtest.so");
  fs::path const accepted = place("schema_variant_valid", "b", "quorvane_parse_schema_qvtest.so");
  search({"a", "b"});
  quorvane::schema_registry registry;
  EXPECT_EQ(registry.get("qvtest")->name(), "QVTEST");
  EXPECT_FALSE(is_loaded(refused));
  EXPECT_TRUE(is_loaded(accepted));
}

// The loader of a schema bound already fails (its second build, after a clear): the copy
// is given up with one warning naming it, and the next copy on the search path serves
// the schema. Without one the schema is not found, and the failed copy is not asked
// again while its file is unchanged (its loader would work on a fresh load), not even
// after a load of every plugin offers it again. The registry keeps the library of the
// copy it gave up loaded for as long as it lives.
TEST_F(schema_plugins, a_bound_loader_that_fails_gives_way_to_the_next_copy) {
  for (bool beside_working : {false, true}) {
    SCOPED_TRACE(beside_working ? "beside a working copy" : "alone");
    std::string const dir = beside_working ? "beside" : "alone";
    fs::path const file =
        place("schema_variant_loader_throws_later", dir + "/a", "quorvane_parse_schema_qvtest.so");
    fs::path const working =
        place("schema_variant_valid", dir + "/b", "quorvane_parse_schema_qvtest.so");
    search(beside_working ? std::vector<std::string>{dir + "/a", dir + "/b"}
                          : std::vector<std::string>{dir + "/a"});
    auto registry_holder = std::make_unique<quorvane::schema_registry>();
    quorvane::schema_registry& registry = *registry_holder;
    quorvane::logger log;
    log.output_format(quorvane::logger::records);
    EXPECT_EQ(registry.get("qvtest")->name(), "QVTEST");
    registry.clear();
    for (int ask = 0; ask < 3; ++ask) {
      if (ask == 2) quorvane::load_schema_plugins(registry);
      if (beside_working) {
        EXPECT_EQ(registry.get("qvtest", log)->name(), "QVTEST");
      } else {
        EXPECT_EQ(message_of([&] { registry.get("qvtest", log); }), "No schema named qvtest");
      }
    }
    std::vector<std::string> warnings;
    for (auto const& m : log.messages()) {
      EXPECT_EQ(m.severity, quorvane::logger::warning);
      warnings.push_back(m.message);
    }
    EXPECT_EQ(warnings, std::vector<std::string>{file.native() + " is not a valid plugin: the "
                                                 "loader of QVTEST failed: loader failed"});
    EXPECT_TRUE(is_loaded(file));
    EXPECT_EQ(is_loaded(working), beside_working);
    registry_holder.reset();
    EXPECT_FALSE(is_loaded(file));
  }
}

// A plugin's clearer that throws (an int, which no host can name) is warned about on the
// root logger, naming the file, instead of ending the process; the clearers after it
// still run, and the next get builds every schema again through its loader.
TEST_F(schema_plugins, a_clearer_that_throws_is_warned_about) {
  fs::path const file =
      place("schema_variant_clearer_throws_int", "a", "quorvane_parse_schema_qvtest.so");
  search({"a"});
  root_records const log;
  quorvane::schema_registry registry;
  EXPECT_EQ(registry.get("qvtest")->name(), "QVTEST");
  quorvane::schema_definition const* const second = registry.get("qvtest_second");
  EXPECT_EQ(second->name(), "QVTEST_SECOND");
  registry.clear();
  EXPECT_EQ(log.warnings(),
            std::vector<std::string>{file.native() + " is not a valid plugin: the clearer of "
                                                     "QVTEST failed: unknown exception"});
  EXPECT_EQ(second_clears(file), 1);
  EXPECT_EQ(registry.get("qvtest")->name(), "QVTEST");
  EXPECT_EQ(loads(file), 2);
}

// Loads of every schema plugin on two threads at once, into one registry or into two:
// the plugins' registrations run one at a time (their own counters are touched without
// a lock of theirs, which ThreadSanitizer watches), and each load registers every file.
TEST_F(schema_plugins, loads_on_two_threads_register_one_file_at_a_time) {
  std::vector<fs::path> const files = {
      place("schema_variant_valid", "a", "quorvane_parse_schema_qvtest.so"),
      place("schema_variant_other_schema", "a", "quorvane_parse_schema_qvother.so"),
      place("schema_variant_global", "a", "quorvane_parse_schema_qvglobal.so"),
  };
  search({"a"});
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "one registry" : "two registries");
    quorvane::schema_registry first;
    quorvane::schema_registry second;
    std::vector<int> before;
    for (fs::path const& file : files) before.push_back(std::max(registrations(file), 0));
    std::thread other([&] { quorvane::load_schema_plugins(first); });
    quorvane::load_schema_plugins(shared ? first : second);
    other.join();
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(registrations(files[i]), before[i] + 2) << files[i];
    }
    EXPECT_EQ(first.get("qvother")->name(), "QVOTHER");
    EXPECT_EQ((shared ? first : second).get("qvtest")->name(), "QVTEST");
  }
}

TEST_F(schema_plugins, one_registration_binds_two_schemas) {
  fs::path const file = place("schema_variant_two_schemas", "a", "quorvane_parse_schema_qvtest.so");
  search({"a"});
  quorvane::schema_registry registry;
  EXPECT_EQ(registry.get("qvtest")->name(), "QVTEST");
  fs::remove_all(root / "a");
  EXPECT_EQ(registry.get("QVTEST_SECOND")->name(), "QVTEST_SECOND");
  EXPECT_EQ(registrations(file), 1);
}

TEST_F(schema_plugins, clear_rebuilds_through_the_loader_without_reloading) {
  fs::path const file = place("schema_variant_valid", "a", "quorvane_parse_schema_qvtest.so");
  search({"a"});
  quorvane::schema_registry registry;
  registry.get("qvtest");
  registry.clear();
  EXPECT_EQ(loads(file), 1);
  auto const* rebuilt = registry.get("qvtest");
  EXPECT_EQ(rebuilt->name(), "QVTEST");
  EXPECT_EQ(rebuilt->declaration_by_name("IfcSIUnit")->schema(), rebuilt);
  EXPECT_EQ(loads(file), 2);
  EXPECT_EQ(registrations(file), 1);
}

TEST_F(schema_plugins, names_lists_registered_schemas_and_plugins_without_registering) {
  fs::path const valid = place("schema_variant_valid", "a", "quorvane_parse_schema_qvtest.so");
  fs::path const misnamed =
      place("schema_variant_other_schema", "a", "quorvane_parse_schema_misnamed.so");
  place("schema_variant_wrong_kind", "a", "quorvane_parse_schema_kernel.so");
  place("schema_variant_valid", "a", "not_a_schema_plugin.so");
  search({"a"});
  quorvane::schema_registry registry;
  auto const hand_built = quorvane::test::build_test_schema("QvHand");
  registry.bind(*hand_built);

  EXPECT_EQ(registry.names(), (std::vector<std::string>{"QVHAND", "QVOTHER", "QVTEST"}));
  EXPECT_FALSE(is_loaded(valid));
  EXPECT_FALSE(is_loaded(misnamed));
  // The misnamed plugin is listed but cannot be found by its name until it registered.
  EXPECT_EQ(message_of([&] { registry.get("QVOTHER"); }), "No schema named QVOTHER");
}

TEST_F(schema_plugins, load_schema_plugins_registers_every_schema_plugin) {
  place("schema_variant_valid", "a", "quorvane_parse_schema_qvtest.so");
  place("schema_variant_other_schema", "a", "quorvane_parse_schema_misnamed.so");
  fs::path const kernel = place("schema_variant_wrong_kind", "a", "quorvane_parse_schema_kernel.so");
  search({"a"});
  quorvane::schema_registry registry;
  quorvane::load_schema_plugins(registry);
  fs::remove_all(root / "a");
  EXPECT_EQ(registry.get("QVOTHER")->name(), "QVOTHER");
  EXPECT_EQ(registry.get("qvtest")->name(), "QVTEST");
  EXPECT_FALSE(is_loaded(kernel));
}

// A registration that throws hides none of the plugins after it.
TEST_F(schema_plugins, throwing_registration_is_skipped_by_load_schema_plugins) {
  place("schema_variant_valid", "a", "quorvane_parse_schema_a.so");
  fs::path const throwing =
      place("schema_variant_registration_throws", "a", "quorvane_parse_schema_b.so");
  place("schema_variant_two_schemas", "a", "quorvane_parse_schema_c.so");
  search({"a"});
  root_records const log;
  quorvane::schema_registry registry;
  quorvane::load_schema_plugins(registry);
  EXPECT_EQ(log.warnings(), std::vector<std::string>{
                                throwing.native() + " is not a valid plugin: "
                                "quorvane_register_schema_plugin_v1 failed: registration failed"});
  fs::remove_all(root / "a");
  EXPECT_EQ(registry.get("qvtest")->name(), "QVTEST");
  EXPECT_EQ(registry.get("qvtest_second")->name(), "QVTEST_SECOND");
}

// A schema built by one plugin file must not outlive that file's library: when another
// file offers the name again, the first stays bound and the other is noted and closed.
TEST_F(schema_plugins, a_second_file_of_a_bound_schema_is_noted_and_closed) {
  fs::path const first = place("schema_variant_valid", "a", "quorvane_parse_schema_qvtest.so");
  fs::path const second = place("schema_variant_valid", "b", "quorvane_parse_schema_qvtest.so");
  search({"a"});
  root_records const log;
  quorvane::schema_registry registry;
  auto const* schema = registry.get("qvtest");
  search({"b"});
  quorvane::load_schema_plugins(registry);
  EXPECT_TRUE(is_loaded(first));
  EXPECT_FALSE(is_loaded(second));
  EXPECT_EQ(registry.get("qvtest"), schema);
  EXPECT_EQ(schema->declaration_by_name("IfcWall")->name(), "IfcWall");
  EXPECT_EQ(loads(first), 1);
  std::vector<std::string> notes;
  for (auto const& m : quorvane::logger::root().messages()) {
    EXPECT_EQ(m.severity, quorvane::logger::notice);
    notes.push_back(m.message);
  }
  EXPECT_EQ(notes, std::vector<std::string>{"Skipped schema QVTEST of plugin " + second.native() +
                                            ": already bound by " + first.native()});
}

TEST_F(schema_plugins, entry_without_loader_is_not_found_after_clear) {
  quorvane::schema_registry registry;
  auto const hand_built = quorvane::test::build_test_schema("QvHand");
  registry.bind(*hand_built);
  EXPECT_EQ(registry.get("qvhand"), hand_built.get());
  registry.clear();
  search({"empty"});
  EXPECT_EQ(message_of([&] { registry.get("qvhand"); }), "No schema named qvhand");
}

// The process-wide registry keeps what it bound for the life of the process, so a run
// before this one (--gtest_repeat) would have bound QVGLOBAL already: the lookup runs
// in a child that runs this program again, and says what failed on its error output.
TEST_F(schema_plugins, process_wide_lookup_loads_on_demand) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string failed;
        auto expect = [&failed](bool holds, char const* what) {
          if (!holds) failed += std::string(what) + "\n";
        };
        fs::path const file = place("schema_variant_global", "a", "quorvane_parse_schema_qvglobal.so");
        search({"a"});
        auto const* schema = quorvane::schema_by_name("QvGlobal");
        expect(schema->name() == "QVGLOBAL", "the schema is QVGLOBAL");
        expect(registrations(file) == 1, "the plugin registered once");
        fs::remove_all(root / "a");
        expect(quorvane::schema_by_name("qvglobal") == schema, "a second lookup gives the bound schema");
        expect(registrations(file) == 1, "the plugin registered once after its file went");
        expect(message_of([] { quorvane::schema_by_name("QvMissing"); }) == "No schema named QvMissing",
               "a missing schema is refused");
        auto const names = quorvane::schema_names();
        expect(std::is_sorted(names.begin(), names.end()), "the names are sorted");
        expect(std::adjacent_find(names.begin(), names.end()) == names.end(), "the names are unique");
        for (char const* name : {"HEADER_SECTION_SCHEMA", "QVGLOBAL"}) {
          expect(std::find(names.begin(), names.end(), name) != names.end(), name);
        }
        fs::remove_all(root);
        std::fputs(failed.c_str(), stderr);
        ::_exit(failed.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(schema_registry_records, plugin_metadata_and_symbol) {
  auto const meta = quorvane::schema_plugin_metadata("Ifc4x3_Add2");
  EXPECT_EQ(meta.kind, 0u);
  EXPECT_EQ(meta.id, "parse_schema_ifc4x3_add2");
  EXPECT_EQ(meta.schema, "IFC4X3_ADD2");
  EXPECT_EQ(meta.format, "");
  EXPECT_STREQ(quorvane::schema_plugin_registration_symbol(), "quorvane_register_schema_plugin_v1");
}

TEST(schema_registry_records, default_plugin_directory_holds_the_parse_library) {
  Dl_info info{};
  ASSERT_NE(::dladdr(reinterpret_cast<void const*>(&quorvane::schema_by_name), &info), 0);
  EXPECT_EQ(quorvane::schema_plugin_directory(), fs::path(info.dli_fname).parent_path());
}

}  // namespace
