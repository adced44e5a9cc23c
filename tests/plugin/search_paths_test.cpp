/*
 * Tests the process-wide configured plugin search list, and how add_search_paths_or_default fills
 * a manager from it. When that list is empty, the function falls back to a caller-supplied
 * directory, that directory's "lib" sibling and the installation library directory. It also tests
 * module_directory, which maps an address to the directory of the loaded file holding it. The
 * fixture empties the shared list before and after each test, and a file-scope counter records how
 * often the fallback directory function runs. One test starts this binary again under a bare
 * program name to check the case where argv[0] carries no directory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/manager.h>
#include <quorvane/plugin/search_paths.h>
#include "support/temporary_directory.h"
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using quorvane::plugin::add_search_paths_or_default;
using quorvane::plugin::clear_search_paths;
using quorvane::plugin::manager;
using quorvane::plugin::module_directory;
using quorvane::plugin::search_paths;
using quorvane::plugin::set_search_paths;

namespace {

// The directory function hosts pass is a plain function pointer, so it reports
// through these.
fs::path default_directory_value;
// Atomic because the thread test calls default_directory from several threads at once.
std::atomic<int> default_directory_calls{0};

fs::path default_directory() {
  ++default_directory_calls;
  return default_directory_value;
}

// The installation library directory the plugin library was built with, as the build
// wrote it beside the test plugins.
fs::path installed_library_directory() {
  // If the file is absent, getline fails and the empty path comes back, which callers treat as no
  // installation directory.
  std::ifstream in(fs::path(QUORVANE_TEST_PLUGIN_DIR) / "plugin_manager" / "library_dir.txt");
  std::string text;
  std::getline(in, text);
  return text;
}

// The configured list is process-wide: every test starts and ends with it empty.
class SearchPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_search_paths();
    // The counter is file-scope, so it would otherwise carry over from the previous test.
    default_directory_calls = 0;
    root_ = quorvane::test::make_temporary_directory("plugin_paths");
  }

  void TearDown() override {
    clear_search_paths();
    fs::remove_all(root_);
  }

  fs::path root_;
};

TEST_F(SearchPaths, ConfiguredListIsKeptExactlyAsSet) {
  EXPECT_TRUE(search_paths().empty());
  // The empty entry, the trailing separator and the repeated "/opt/b" show that the list is stored
  // without filtering, normalising or removing duplicates.
  std::vector<std::string> const list{"/opt/b", "", "relative/dir/", "/opt/b", "/opt/a"};
  set_search_paths(list);
  EXPECT_EQ(search_paths(), list);
  set_search_paths({"/only"});
  EXPECT_EQ(search_paths(), std::vector<std::string>{"/only"});
  clear_search_paths();
  EXPECT_TRUE(search_paths().empty());
}

TEST_F(SearchPaths, ConfiguredListReplacesTheDefaults) {
  fs::create_directory(root_ / "first");
  set_search_paths({(root_ / "first").string(), (root_ / "missing").string()});
  default_directory_value = root_;
  manager m;
  // A non-empty configured list yields an empty returned path, meaning no default directory was
  // used. Entries that do not exist, like "missing", are still added.
  EXPECT_EQ(add_search_paths_or_default(m, &default_directory), fs::path());
  EXPECT_EQ(m.search_paths(), (std::vector<fs::path>{root_ / "first", root_ / "missing"}));
  EXPECT_EQ(default_directory_calls, 0);
}

TEST_F(SearchPaths, FillAppendsToWhatTheManagerHolds) {
  set_search_paths({"/configured"});
  manager m;
  m.add_search_path("/own");
  add_search_paths_or_default(m, &default_directory);
  // Configured entries are appended after the path the manager already had rather than replacing
  // it.
  EXPECT_EQ(m.search_paths(), (std::vector<fs::path>{"/own", "/configured"}));
}

TEST_F(SearchPaths, LaterConfigurationLeavesFilledManagersAlone) {
  set_search_paths({"/before"});
  manager m;
  add_search_paths_or_default(m, &default_directory);
  set_search_paths({"/after"});
  // Checking a copy after reconfiguring shows the manager kept the paths it had at fill time, not
  // a live view of the global list.
  manager const copy = m;
  EXPECT_EQ(copy.search_paths(), std::vector<fs::path>{"/before"});
}

TEST_F(SearchPaths, DefaultsComeFromTheCallersDirectory) {
  fs::path const installed = installed_library_directory();
  // Every row's expectation gains the installation directory at its end only when that directory
  // exists here.
  bool const installed_exists = !installed.empty() && fs::exists(installed);
  fs::create_directories(root_ / "with_lib" / "bin");
  fs::create_directories(root_ / "with_lib" / "lib");
  fs::create_directories(root_ / "no_lib" / "bin");
  fs::create_directories(root_ / "file_lib" / "bin");
  // A regular file named lib; the "any existing sibling counts" row expects it to be added.
  std::ofstream(root_ / "file_lib" / "lib").put('x');
  fs::create_directories(root_ / "dangling_lib" / "bin");
  fs::create_symlink(root_ / "gone", root_ / "dangling_lib" / "lib");
  fs::create_directories(root_ / "looped_lib" / "bin");
  // A symlink to itself, so reading its status fails with a loop error; the matching row expects
  // the sibling to be added anyway.
  fs::create_symlink(root_ / "looped_lib" / "lib", root_ / "looped_lib" / "lib");
  fs::create_directories(root_ / "upper" / "Bin");
  fs::create_directories(root_ / "upper" / "lib");

  struct row {
    char const* name;
    fs::path directory;
    std::vector<fs::path> expected_before_installed;
  };
  row const rows[] = {
      {"bin gets its lib sibling",
       root_ / "with_lib" / "bin",
       {root_ / "with_lib" / "bin", root_ / "with_lib" / "lib"}},
      {"missing sibling is not added", root_ / "no_lib" / "bin", {root_ / "no_lib" / "bin"}},
      {"any existing sibling counts",
       root_ / "file_lib" / "bin",
       {root_ / "file_lib" / "bin", root_ / "file_lib" / "lib"}},
      {"dangling sibling does not exist",
       root_ / "dangling_lib" / "bin",
       {root_ / "dangling_lib" / "bin"}},
      // Left to the scans, which report it, instead of failing every lookup here.
      {"sibling whose status cannot be read is added",
       root_ / "looped_lib" / "bin",
       {root_ / "looped_lib" / "bin", root_ / "looped_lib" / "lib"}},
      {"trailing separator leaves no file name",
       root_ / "with_lib" / "bin" / "",
       {root_ / "with_lib" / "bin" / ""}},
      {"bin is compared with its case", root_ / "upper" / "Bin", {root_ / "upper" / "Bin"}},
      {"missing default directory is added all the same", root_ / "nowhere", {root_ / "nowhere"}},
  };
  for (row const& r : rows) {
    SCOPED_TRACE(r.name);
    default_directory_value = r.directory;
    default_directory_calls = 0;
    manager m;
    fs::path const used = add_search_paths_or_default(m, &default_directory);
    // Comparing native strings checks that the returned path is spelled exactly as given, trailing
    // separator included.
    EXPECT_EQ(used.native(), r.directory.native());
    EXPECT_EQ(default_directory_calls, 1);
    // For example, with_lib/bin expects bin, then lib, then the installation directory if present.
    std::vector<fs::path> expected = r.expected_before_installed;
    if (installed_exists) {
      expected.push_back(installed);
    }
    EXPECT_EQ(m.search_paths(), expected);
  }
}

TEST_F(SearchPaths, InstalledDirectoryIsNotRepeated) {
  fs::path const installed = installed_library_directory();
  if (installed.empty() || !fs::exists(installed)) {
    GTEST_SKIP() << "no installation library directory on this machine";
  }
  default_directory_value = installed;
  manager m;
  EXPECT_EQ(add_search_paths_or_default(m, &default_directory), installed);
  // A default directory equal to the installation directory gives a single entry, not two.
  EXPECT_EQ(m.search_paths(), std::vector<fs::path>{installed});
}

TEST_F(SearchPaths, ConfiguredListIsSafeAcrossThreads) {
  std::vector<std::string> const one{"/a", "/b", "/c"};
  std::vector<std::string> const two{"/x"};
  std::vector<std::future<bool>> readers;
  for (int t = 0; t < 8; ++t) {
    // Even-numbered threads alternate between setting the two lists while odd ones read. A reader
    // must see the list empty or exactly one of the two, never a mix, and a filled manager must
    // get at least one path.
    readers.push_back(std::async(std::launch::async, [&, t] {
      bool consistent = true;
      for (int i = 0; i < 500; ++i) {
        if (t % 2 == 0) {
          set_search_paths(i % 2 == 0 ? one : two);
        } else {
          std::vector<std::string> const seen = search_paths();
          consistent = consistent && (seen.empty() || seen == one || seen == two);
          manager m;
          add_search_paths_or_default(m, &default_directory);
          consistent = consistent && !m.search_paths().empty();
        }
      }
      return consistent;
    }));
  }
  // The main thread writes too while the workers run, so the list is changing during the reads.
  set_search_paths(one);
  for (auto& reader : readers) {
    EXPECT_TRUE(reader.get());
  }
}

TEST(ModuleDirectory, FindsTheFileHoldingTheAddress) {
  // The plugin library is expected in the "lib" sibling of the test plugin directory's parent.
  fs::path const library_dir = fs::path(QUORVANE_TEST_PLUGIN_DIR).parent_path() / "lib";
  fs::path const found =
      module_directory(reinterpret_cast<void const*>(&quorvane::plugin::validate_abi));
  EXPECT_TRUE(fs::equivalent(found, library_dir)) << found;

  // This test program, wherever it was started from.
  static int const local = 0;
  fs::path const program = module_directory(&local);
  // /proc/self/exe gives the program's own file regardless of the working directory it was started
  // from.
  EXPECT_TRUE(fs::equivalent(program, fs::read_symlink("/proc/self/exe").parent_path())) << program;
}

TEST(ModuleDirectory, PluginDirectoryIsReportedAsTheLoaderHasIt) {
  fs::path const dir = fs::path(QUORVANE_TEST_PLUGIN_DIR) / "plugin_manager";
  quorvane::plugin::module const m = manager().load(dir / "quorvane_kernel_valid.so");
  auto const& symbol = m.library().get<quorvane::plugin::abi_function>("quorvane_plugin_abi_v2");
  // EXPECT_EQ rather than equivalence: the directory must match the path handed to load, not a
  // resolved form of it.
  EXPECT_EQ(module_directory(&symbol), dir);
}

// Run only as the child of the test below, started under a bare program name.
TEST(ModuleDirectory, DISABLED_ProgramNamedWithoutDirectory) {
  std::ifstream cmdline("/proc/self/cmdline");
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  // Asserting first stops the module_directory check from running when the child was started with
  // a directory in argv[0].
  ASSERT_EQ(fs::path(argv0).parent_path(), fs::path()) << argv0;
  static int const local = 0;
  EXPECT_EQ(module_directory(&local), fs::read_symlink("/proc/self/exe").parent_path());
}

TEST(ModuleDirectory, ProgramNamedWithoutDirectoryFallsBackToItsFile) {
  // The loader names the main program by argv[0]; a bare name carries no directory.
  fs::path const self = fs::read_symlink("/proc/self/exe");
  std::string name = self.filename().string();
  std::string filter = "--gtest_filter=ModuleDirectory.DISABLED_ProgramNamedWithoutDirectory";
  std::string disabled = "--gtest_also_run_disabled_tests";
  // argv[0] is only the file name; the flags select and enable the disabled test.
  char* argv[] = {name.data(), filter.data(), disabled.data(), nullptr};
  // The child runs its one test whichever shard of the suite this process is.
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    std::string_view const text(*variable);
    // Sharding variables are dropped so the child's test is not filtered out by this process's
    // shard.
    if (text.rfind("GTEST_SHARD_INDEX=", 0) != 0 && text.rfind("GTEST_TOTAL_SHARDS=", 0) != 0) {
      environment.push_back(*variable);
    }
  }
  // The vector reuses the strings of environ and needs a terminating null, as posix_spawn expects.
  environment.push_back(nullptr);
  pid_t child = 0;
  // The full path launches this exact binary while argv[0] stays bare.
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environment.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // An exit status of zero means the child's single test passed.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ModuleDirectory, AddressOutsideEveryFileIsAnError) {
  int on_stack = 0;
  auto on_heap = std::make_unique<int>(0);
  for (void const* address :
       {static_cast<void const*>(&on_stack), static_cast<void const*>(on_heap.get()),
        static_cast<void const*>(nullptr)}) {
    try {
      module_directory(address);
      // Reached only if no exception was thrown, which the test counts as a failure.
      ADD_FAILURE() << "resolved " << address;
    } catch (std::runtime_error const& e) {
      // The exact message is checked, not just the exception type.
      EXPECT_STREQ(e.what(), "Unable to resolve module path");
    }
  }
}

}  // namespace
