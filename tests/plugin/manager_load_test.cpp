/*
 * Tests manager::load against prebuilt test plugins. Accepted plugins yield a module holding their
 * metadata, and the library stays open until the last copy of the module goes; refused ones throw
 * a specific exception class and message and leave nothing mapped. After each case held_by_loader
 * probes the dynamic loader to confirm the library was closed. thrown_by reduces whatever a load
 * throws to a class name and message for comparison. Further tests cover damaged ELF files, bare
 * and relative names, module copies, concurrent loads, and the configure-scan-load sequence a host
 * performs.
 */
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/invalid_plugin.h>
#include <quorvane/plugin/manager.h>
#include <quorvane/plugin/module.h>
#include <quorvane/plugin/search_paths.h>
#include "support/temporary_directory.h"
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using quorvane::plugin::manager;
using quorvane::plugin::metadata;
using quorvane::plugin::module;
using ::testing::HasSubstr;

namespace {

fs::path const plugin_dir = fs::path(QUORVANE_TEST_PLUGIN_DIR) / "plugin_manager";

// For example, "kernel_valid" gives plugin_dir/quorvane_kernel_valid.so.
fs::path plugin(char const* stem) { return plugin_dir / (std::string("quorvane_") + stem + ".so"); }

// Whether the dynamic loader still holds the file open in this process. Asking
// with RTLD_NOLOAD never maps it; a successful ask takes a reference we give back.
bool held_by_loader(fs::path const& file) {
  // With RTLD_NOLOAD, dlopen returns a handle only for a library already loaded. That handle
  // raises its reference count, so dlclose gives the reference back and the probe never keeps the
  // library alive.
  void* handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) {
    dlclose(handle);
  }
  // The handle is only compared with null here; it is never used after dlclose.
  return handle != nullptr;
}

// The class and message of whatever `action` throws, most derived class first.
struct outcome {
  std::string type;
  std::string message;
};

// The catch clauses run from most derived to least. system_error must precede runtime_error, which
// it derives from, or it would be reported as runtime_error. If nothing is thrown the result is
// "nothing" with an empty message, and non-std exceptions pass through uncaught.
template <typename F>
outcome thrown_by(F&& action) {
  try {
    action();
  } catch (quorvane::plugin::invalid_plugin const& e) {
    return {"invalid_plugin", e.what()};
  } catch (std::system_error const& e) {
    return {"system_error", e.what()};
  } catch (std::domain_error const& e) {
    return {"domain_error", e.what()};
  } catch (std::length_error const& e) {
    return {"length_error", e.what()};
  } catch (std::runtime_error const& e) {
    return {"runtime_error", e.what()};
  } catch (std::exception const& e) {
    return {"exception", e.what()};
  }
  return {"nothing", ""};
}

// Runs a test in a fresh scratch directory as working directory, and puts both back.
class ScratchDirectory : public ::testing::Test {
 protected:
  // The previous working directory is remembered because several tests change into scratch_.
  void SetUp() override {
    scratch_ = quorvane::test::make_temporary_directory("plugin_load");
    previous_ = fs::current_path();
  }

  void TearDown() override {
    // The working directory is restored before the scratch tree is deleted, so later tests never
    // run inside a removed directory.
    fs::current_path(previous_);
    fs::remove_all(scratch_);
  }

  fs::path scratch_;
  fs::path previous_;
};

struct accepted_case {
  char const* name;
  char const* file;
  metadata expected;
};

// The kernel_linework row expects kind 7 and an id unrelated to its file name, because load
// reports what the plugin declares without checking it.
accepted_case const accepted_cases[] = {
    {"kernel", "kernel_valid", {2, "kernel_valid", "", ""}},
    {"schema plugin reports its schema",
     "parse_schema_pmtest",
     {0, "parse_schema_pmtest", "PMTEST", ""}},
    {"serializer reports its format",
     "document_serializer_svg",
     {4, "document_serializer_svg", "", "svg"}},
    {"kind is handed out unchecked", "kernel_linework", {7, "linework_processing_outline", "", ""}},
    // A sanitizer's redzones make the record objects larger; they still begin with the
    // pointer.
    {"records larger than a pointer", "kernel_padded_records", {2, "kernel_valid", "", ""}},
};

class LoadAccepted : public ::testing::TestWithParam<accepted_case> {};

// While m lives the loader must hold the file. Once m leaves its block the probe must fail, so
// destroying the last module closes the library.
TEST_P(LoadAccepted, ReadsMetadataAndKeepsTheLibraryOpen) {
  fs::path const file = plugin(GetParam().file);
  {
    module const m = manager().load(file);
    EXPECT_EQ(m.meta().kind, GetParam().expected.kind);
    EXPECT_EQ(m.meta().id, GetParam().expected.id);
    EXPECT_EQ(m.meta().schema, GetParam().expected.schema);
    EXPECT_EQ(m.meta().format, GetParam().expected.format);
    // The path is kept exactly as passed, compared as native text.
    EXPECT_EQ(m.path().native(), file.native());
    EXPECT_TRUE(m.is_dynamic());
    EXPECT_TRUE(m.is_loaded());
    EXPECT_TRUE(held_by_loader(file));
    // Hosts look their registration symbols up through the module's library.
    auto const read =
        m.library().get<quorvane::plugin::metadata_function>("quorvane_plugin_metadata_v1");
    // Calling the metadata function again through the looked-up symbol must give the same id that
    // load reported.
    EXPECT_EQ(read().id, GetParam().expected.id);
  }
  EXPECT_FALSE(held_by_loader(file));
}

INSTANTIATE_TEST_SUITE_P(Plugins, LoadAccepted, ::testing::ValuesIn(accepted_cases),
                         [](auto const& info) { return std::string(info.param.file); });

// The compiler that built the test plugins and the plugin library, as the
// compiler's own macros give it.
std::string compiler_text() {
#if defined(__clang__)
  return "clang " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
         std::to_string(__clang_patchlevel__);
#else
  return "gcc " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
         std::to_string(__GNUC_PATCHLEVEL__);
#endif
}

struct refused_case {
  char const* name;
  char const* file;
  char const* type;
  // "<path>" stands for the plugin path; "<cc>" for the compiler text.
  std::string message;
  // Loader messages belong to the loader: only a part of them is fixed.
  bool whole;
};

// The type column holds the class name that thrown_by reports. The kernel_no_abi row shows that
// the interface record is checked before the metadata function could run. A layout version
// mismatch yields only the version group, as in the ABI tests.
refused_case const refused_cases[] = {
    {"older_api", "kernel_api1", "runtime_error",
     "Incompatible plugin ABI (plugin api 1, host api 2) (plugin compiler <cc>, host compiler "
     "<cc>) (plugin pointer size 8, host pointer size 8) (plugin debug 0, host debug 0) "
     "(plugin safe instance 1, host safe instance 1)",
     true},
    {"unsafe_instances", "kernel_unsafe", "runtime_error",
     "Incompatible plugin ABI (plugin api 2, host api 2) (plugin compiler <cc>, host compiler "
     "<cc>) (plugin pointer size 8, host pointer size 8) (plugin debug 0, host debug 0) "
     "(plugin safe instance 0, host safe instance 1)",
     true},
    // Its metadata function throws if called: the host must stop before it.
    {"no_interface_record", "kernel_no_abi", "runtime_error",
     "Incompatible plugin ABI: expected quorvane_plugin_abi_v2 in <path>", true},
    {"interface_record_holds_no_function", "kernel_null_abi", "invalid_plugin",
     "<path> is not a valid plugin: quorvane_plugin_abi_v2 holds no function", true},
    {"no_metadata_record", "kernel_no_metadata", "invalid_plugin",
     "<path> is not a valid plugin: quorvane_plugin_metadata_v1 is missing", true},
    {"metadata_record_holds_no_function", "kernel_null_metadata", "invalid_plugin",
     "<path> is not a valid plugin: quorvane_plugin_metadata_v1 holds no function", true},
    {"metadata_record_smaller_than_a_pointer", "kernel_small_metadata", "invalid_plugin",
     "<path> is not a valid plugin: quorvane_plugin_metadata_v1 is not a variable holding a "
     "function pointer",
     true},
    {"other_compiler", "kernel_other_compiler", "runtime_error",
     "Incompatible plugin ABI (plugin api 2, host api 2) (plugin compiler othercc 1.0.0, host "
     "compiler <cc>) (plugin pointer size 8, host pointer size 8) (plugin debug 0, host debug 0) "
     "(plugin safe instance 1, host safe instance 1)",
     true},
    // Reading a pointer from a function's code and calling it would crash the host.
    {"interface_record_is_a_function", "kernel_abi_function", "invalid_plugin",
     "<path> is not a valid plugin: quorvane_plugin_abi_v2 is not a variable holding a function "
     "pointer",
     true},
    {"metadata_record_is_a_function", "kernel_metadata_function", "invalid_plugin",
     "<path> is not a valid plugin: quorvane_plugin_metadata_v1 is not a variable holding a "
     "function pointer",
     true},
    // Compiled against another layout, whatever libraries the loader gives it here.
    {"other_layout_version", "kernel_other_version", "runtime_error",
     "Incompatible plugin ABI (plugin version 99.4.2-other, host version <layout>)", true},
    // Its record comes from the plugin library of the release it was built against, which
    // it brings along.
    {"built_against_an_earlier_release", "kernel_earlier_release", "runtime_error",
     "Incompatible plugin ABI (plugin version 0.1.0, host version <layout>)", true},
    {"interface_function_throws", "kernel_abi_throws", "domain_error",
     "test plugin: interface record unavailable", true},
    {"metadata_function_throws", "kernel_metadata_throws", "length_error",
     "test plugin: metadata unavailable", true},
};

std::string expand(std::string text, fs::path const& file) {
  for (auto const& [key, value] :
       {std::pair<std::string, std::string>{"<path>", file.native()},
        {"<cc>", compiler_text()},
        {"<layout>", QUORVANE_LAYOUT_VERSION}}) {
    // Every occurrence of each key is replaced; for example, both "<cc>" in an ABI message.
    // Advancing at past the inserted value stops text from the value being scanned again for the
    // key.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      text.replace(at, key.size(), value);
      at += value.size();
    }
  }
  return text;
}

class LoadRefused : public ::testing::TestWithParam<refused_case> {};

TEST_P(LoadRefused, ThrowsAndClosesTheLibrary) {
  fs::path const file = plugin(GetParam().file);
  // Asserting the file exists first means a missing build artifact fails here, rather than
  // surfacing as a loader error of the wrong type.
  ASSERT_TRUE(fs::is_regular_file(file));
  outcome const got = thrown_by([&] { manager().load(file); });
  EXPECT_EQ(got.type, GetParam().type);
  std::string const expected = expand(GetParam().message, file);
  if (GetParam().whole) {
    EXPECT_EQ(got.message, expected);
  } else {
    EXPECT_THAT(got.message, HasSubstr(expected));
  }
  // A refused load must also leave the library unmapped.
  EXPECT_FALSE(held_by_loader(file));
}

INSTANTIATE_TEST_SUITE_P(Plugins, LoadRefused, ::testing::ValuesIn(refused_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(Load, OrdinaryLibraryIsRefusedByItsMissingRecord) {
  // The plugin library itself exports plenty, but no interface record.
  fs::path const file =
      fs::path(QUORVANE_TEST_PLUGIN_DIR).parent_path() / "lib" / "libquorvane_plugin.so";
  ASSERT_TRUE(fs::exists(file));
  outcome const got = thrown_by([&] { manager().load(file); });
  EXPECT_EQ(got.type, "runtime_error");
  EXPECT_EQ(got.message,
            "Incompatible plugin ABI: expected quorvane_plugin_abi_v2 in " + file.native());
}

TEST_F(ScratchDirectory, FilesThatDoNotOpenRaiseTheLoaderError) {
  struct row {
    char const* name;
    fs::path file;
  };
  // Both a missing file and a directory fail to open and must give a system_error whose message
  // contains the path.
  row const rows[] = {{"missing", scratch_ / "quorvane_kernel_missing.so"},
                      {"directory", scratch_}};
  for (row const& r : rows) {
    SCOPED_TRACE(r.name);
    outcome const got = thrown_by([&] { manager().load(r.file); });
    EXPECT_EQ(got.type, "system_error");
    // The loader's own message names the file.
    EXPECT_THAT(got.message, HasSubstr(r.file.native()));
  }
}

// Files the loader would map and then crash on (SIGBUS past the end of a truncated
// file) or block on, and files that are no shared library of this platform, are refused
// before it sees them; the complete copy still loads.
TEST_F(ScratchDirectory, TruncatedOrBrokenElfFilesAreNotValidPlugins) {
  fs::path const source = plugin("kernel_valid");
  // Used by the "last byte missing" row to cut exactly one byte.
  std::uintmax_t const size = fs::file_size(source);
  // Overwrites the bytes of `value` at `offset` (the header fields are 64-bit here).
  auto const patched = [](std::uint64_t offset, auto value) {
    return [offset, value](fs::path const& file) {
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(offset));
      f.write(reinterpret_cast<char const*>(&value), sizeof(value));
    };
  };
  struct row {
    char const* name;
    std::function<void(fs::path const&)> damage;
    char const* reason;
  } const rows[] = {
      {"empty", [](fs::path const& f) { fs::resize_file(f, 0); }, "it is not an ELF file"},
      {"text", [](fs::path const& f) { std::ofstream(f) << "not a shared library\n"; },
       "it is not an ELF file"},
      {"cut inside the identification", [](fs::path const& f) { fs::resize_file(f, 10); },
       "the file ends inside its ELF header"},
      // EI_CLASS, EI_DATA, e_machine and e_type.
      {"32-bit", patched(4, std::uint8_t(1)), "it is a 32-bit ELF file, not a 64-bit one"},
      {"other byte order", patched(5, std::uint8_t(2)),
       "its byte order is not that of this platform"},
      {"other machine", patched(18, std::uint16_t(2)),
       "it is built for another machine (ELF machine 2)"},
      {"executable", patched(16, std::uint16_t(2)), "it is no shared library (ELF type 2)"},
      {"cut to its first page", [](fs::path const& f) { fs::resize_file(f, 4096); },
       "the file ends before the contents of its segments"},
      {"cut inside the ELF header", [](fs::path const& f) { fs::resize_file(f, 40); },
       "the file ends inside its ELF header"},
      {"cut inside the program headers", [](fs::path const& f) { fs::resize_file(f, 100); },
       "the file ends before its program headers"},
      {"last byte missing", [size](fs::path const& f) { fs::resize_file(f, size - 1); },
       "the file ends before its section headers"},
      // e_phoff: an offset whose sum with the table size would wrap around.
      {"program headers at an absurd offset", patched(32, ~std::uint64_t(0) - 8),
       "the file ends before its program headers"},
      // e_shoff.
      {"section headers past the end", patched(40, std::uint64_t(1) << 40),
       "the file ends before its section headers"},
  };
  // Each row damages its own fresh copy, named after the row, so damage never accumulates between
  // rows.
  for (row const& r : rows) {
    SCOPED_TRACE(r.name);
    fs::path const file = scratch_ / (std::string("quorvane_kernel_") + r.name + ".so");
    fs::copy_file(source, file);
    r.damage(file);
    try {
      manager().load(file);
      ADD_FAILURE() << "nothing thrown";
    } catch (quorvane::plugin::invalid_plugin const& e) {
      EXPECT_EQ(std::string(e.what()), file.native() + " is not a valid plugin: " + r.reason);
    }
    EXPECT_FALSE(held_by_loader(file));
  }

  fs::path const fifo = scratch_ / "quorvane_kernel_fifo.so";
  // A FIFO blocks any reader until a writer appears. load must refuse it as not a regular file, or
  // this test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  try {
    manager().load(fifo);
    ADD_FAILURE() << "nothing thrown";
  } catch (quorvane::plugin::invalid_plugin const& e) {
    EXPECT_EQ(std::string(e.what()), fifo.native() + " is not a valid plugin: not a regular file");
  }

  // An undamaged copy in the same scratch directory still loads, which shows the refusals come
  // from the damage and not from the location or name.
  fs::path const whole = scratch_ / "quorvane_kernel_whole.so";
  fs::copy_file(source, whole);
  EXPECT_EQ(manager().load(whole).meta().id, "kernel_valid");
}

TEST_F(ScratchDirectory, BareNameOpensFromTheWorkingDirectory) {
  fs::copy_file(plugin("kernel_valid"), scratch_ / "quorvane_kernel_copy.so");
  fs::current_path(scratch_);
  // A bare name opens from the working directory, and the module keeps that bare name as its path.
  module const m = manager().load("quorvane_kernel_copy.so");
  EXPECT_EQ(m.path().native(), "quorvane_kernel_copy.so");
  EXPECT_EQ(m.meta().id, "kernel_valid");
  EXPECT_TRUE(m.is_loaded());
}

TEST_F(ScratchDirectory, BareNameNeverComesFromTheLoaderSearchPath) {
  // The plugin library is loaded in this process and lies on the program's run path,
  // so the loader would hand it out for its bare soname.
  char const* const soname = QUORVANE_TEST_PLUGIN_SONAME;
  // Confirms the premise: the plugin library is already loaded, so a dlopen search by soname would
  // succeed.
  ASSERT_TRUE(held_by_loader(soname));
  fs::current_path(scratch_);
  outcome const got = thrown_by([&] { manager().load(soname); });
  EXPECT_EQ(got.type, "system_error");
  // The "./" prefix in the loader's message shows the bare name was opened as a path in the
  // working directory, not looked up by the loader.
  EXPECT_THAT(got.message, HasSubstr(std::string("./") + soname));
}

TEST_F(ScratchDirectory, RelativePathIsKeptAsGiven) {
  fs::create_directory(scratch_ / "sub");
  fs::copy_file(plugin("kernel_valid"), scratch_ / "sub" / "quorvane_kernel_copy.so");
  fs::current_path(scratch_);
  // The ".." is not normalized away; the module path must equal this text exactly.
  fs::path const given = "sub/../sub/quorvane_kernel_copy.so";
  module const m = manager().load(given);
  EXPECT_EQ(m.path().native(), given.native());
}

TEST(LoadedModule, CopiesKeepTheLibraryOpenUntilTheLastGoes) {
  fs::path const file = plugin("kernel_valid");
  std::optional<module> first = manager().load(file);
  std::optional<module> second = *first;
  // Copies share one metadata object, so both give the same address.
  EXPECT_EQ(&first->meta(), &second->meta());
  first.reset();
  EXPECT_TRUE(second->is_loaded());
  EXPECT_TRUE(held_by_loader(file));
  // The surviving copy can still look up and call symbols; the interface function reports api 2.
  EXPECT_EQ(second->library().get<quorvane::plugin::abi_function>("quorvane_plugin_abi_v2")().api,
            2u);
  second.reset();
  EXPECT_FALSE(held_by_loader(file));
}

// Each load opens the library anew, giving separate metadata and library objects. Only after both
// modules go does the loader drop the file. load needs no search paths, since it is given a path.
TEST(LoadedModule, EachLoadOpensTheFileAnew) {
  fs::path const file = plugin("document_serializer_svg");
  manager const loader;
  std::optional<module> first = loader.load(file);
  std::optional<module> second = loader.load(file);
  EXPECT_NE(&first->meta(), &second->meta());
  EXPECT_NE(&first->library(), &second->library());
  EXPECT_TRUE(loader.search_paths().empty());
  first.reset();
  EXPECT_TRUE(second->is_loaded());
  EXPECT_TRUE(held_by_loader(file));
  second.reset();
  EXPECT_FALSE(held_by_loader(file));
}

TEST(LoadedModule, LoadsFromSeveralThreadsAtOnce) {
  char const* const files[] = {"kernel_valid", "parse_schema_pmtest", "document_serializer_svg",
                               "kernel_api1"};
  std::vector<std::future<std::string>> results;
  // Four rounds of four files start 16 tasks; results are pushed in file order each round, so
  // result i expects expected[i % 4].
  for (int round = 0; round < 4; ++round) {
    for (char const* stem : files) {
      results.push_back(std::async(std::launch::async, [stem] {
        try {
          return manager().load(plugin(stem)).meta().id;
        } catch (std::runtime_error const&) {
          return std::string("refused");
        }
      }));
    }
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    std::string const expected[] = {"kernel_valid", "parse_schema_pmtest",
                                    "document_serializer_svg", "refused"};
    EXPECT_EQ(results[i].get(), expected[i % 4]);
  }
}

// Passed as the fallback provider; it throws if add_search_paths_or_default reaches for the
// default despite configured directories.
fs::path never_called() { throw std::logic_error("configured directories are set"); }

TEST(HostRoad, FillScanAndLoadAsAHostDoes) {
  // The configured list is process-wide. The reset guard clears it at scope exit, even when an
  // ASSERT returns early, so other tests start unconfigured.
  quorvane::plugin::set_search_paths({plugin_dir.string(), (plugin_dir / "missing").string()});
  struct reset {
    ~reset() { quorvane::plugin::clear_search_paths(); }
  } const reset_configuration;
  manager m;
  // An empty returned path means the configured directories were used and no default was taken;
  // the missing directory is accepted without complaint.
  EXPECT_EQ(quorvane::plugin::add_search_paths_or_default(m, &never_called), fs::path());

  std::vector<fs::path> const serializers = m.discover("document_serializer_");
  ASSERT_EQ(serializers, std::vector<fs::path>{plugin("document_serializer_svg")});
  EXPECT_EQ(m.load(serializers.front()).meta().format, "svg");

  std::vector<fs::path> const schemas = m.discover_exact("parse_schema_pmtest");
  ASSERT_EQ(schemas, std::vector<fs::path>{plugin("parse_schema_pmtest")});
  module const schema = m.load(schemas.front());
  EXPECT_EQ(schema.meta().kind, quorvane::plugin::plugin_kind::parse_schema);
  EXPECT_EQ(schema.meta().schema, "PMTEST");

  // A kernel scan meets every variant; only the sound ones load, and the kind is left
  // for the host to check.
  std::vector<std::string> loaded;
  // Refused kernels are swallowed. The expected list follows discover's path order, and
  // kernel_linework reports kind 7 although its name says kernel.
  for (fs::path const& file : m.discover("kernel_")) {
    try {
      module const k = m.load(file);
      loaded.push_back(file.filename().string() + " " + std::to_string(k.meta().kind));
    } catch (std::exception const&) {
    }
  }
  EXPECT_EQ(loaded, (std::vector<std::string>{"quorvane_kernel_linework.so 7",
                                              "quorvane_kernel_padded_records.so 2",
                                              "quorvane_kernel_valid.so 2"}));
}

}  // namespace
