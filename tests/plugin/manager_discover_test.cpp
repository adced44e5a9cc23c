#include <gtest/gtest.h>
#include <quorvane/plugin/manager.h>
#include "support/temporary_directory.h"
#include "support/without_file_privileges.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quorvane::plugin::manager;

namespace {

// A scratch directory tree of empty files: scans look at names and types only.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = quorvane::test::make_temporary_directory("plugin_discover");
  }

  void TearDown() override { fs::remove_all(root_); }

  fs::path touch(fs::path const& relative) {
    fs::path const file = root_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file).put('x');
    return file;
  }

  fs::path mkdir(fs::path const& relative) {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }

  std::vector<fs::path> under(fs::path const& dir, std::vector<char const*> const& names) {
    std::vector<fs::path> paths;
    for (char const* name : names) {
      paths.push_back(dir / name);
    }
    return paths;
  }

  // A name handed to a discovery query and the file names it must find, in path order.
  struct query_case {
    char const* name;
    std::string query;
    std::vector<char const*> expected;
  };
  using query = std::vector<fs::path> (manager::*)(std::string const&) const;

  // Runs every case through find on a manager that searches dir alone.
  void expect_found(query find, fs::path const& dir, std::vector<query_case> const& cases) {
    manager m;
    m.add_search_path(dir);
    for (query_case const& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ((m.*find)(c.query), under(dir, c.expected));
    }
  }

  fs::path root_;
};

// One directory holding every kind of near miss.
class DiscoverPrefix : public Discovery {
 protected:
  void SetUp() override {
    Discovery::SetUp();
    dir_ = mkdir("plugins");
    for (char const* name :
         {"quorvane_parse_schema_ifc4.so", "QUORVANE_PARSE_SCHEMA_IFC2X3.SO",
          "libquorvane_parse_schema_ifc4.so", "quorvane_parse_schema_x.so.1",
          "quorvane_parse_schema_ifc4.dll", "quorvane_kernel_cgal.So", "quorvane_.so", ".so",
          "quorvane_parse.so", "QUORVANE_PLUGIN.SO", "quorvane_geometry.so",
          "Quorvane_Geometry_Writer.so", "quorvane_geometry_extra.so", "quorvane_parsed.so",
          "quorvane_kernel_caf\xC3\xA9.so"}) {
      touch(fs::path("plugins") / name);
    }
    touch("elsewhere/quorvane_parse_schema_linked.so");
    fs::create_symlink(root_ / "elsewhere/quorvane_parse_schema_linked.so",
                       dir_ / "quorvane_parse_schema_link.so");
    fs::create_symlink(root_ / "elsewhere/gone.so", dir_ / "quorvane_parse_schema_dangling.so");
    mkdir("plugins/quorvane_parse_schema_folder.so");
    touch("plugins/nested/quorvane_parse_schema_deep.so");
  }

  fs::path dir_;
};

TEST_F(DiscoverPrefix, MatchesStemPrefixSuffixAndTypeIgnoringCase) {
  expect_found(&manager::discover, dir_, {
      {"schema prefix gets decorated",
       "parse_schema_",
       {"QUORVANE_PARSE_SCHEMA_IFC2X3.SO", "quorvane_parse_schema_ifc4.so",
        "quorvane_parse_schema_link.so"}},
      {"prefix case is ignored",
       "PARSE_Schema_IFC",
       {"QUORVANE_PARSE_SCHEMA_IFC2X3.SO", "quorvane_parse_schema_ifc4.so"}},
      {"decorated prefix is kept, in any case",
       "Quorvane_kernel",
       {"quorvane_kernel_caf\xC3\xA9.so", "quorvane_kernel_cgal.So"}},
      {"bytes beyond ASCII fold safely", "KERNEL_CAF\xC3\xA9", {"quorvane_kernel_caf\xC3\xA9.so"}},
      {"empty prefix finds every plugin but the system's libraries",
       "",
       {"QUORVANE_PARSE_SCHEMA_IFC2X3.SO", "quorvane_.so", "quorvane_geometry_extra.so",
        "quorvane_kernel_caf\xC3\xA9.so", "quorvane_kernel_cgal.So",
        "quorvane_parse_schema_ifc4.so", "quorvane_parse_schema_link.so", "quorvane_parsed.so"}},
      {"system libraries are skipped by whole stem only",
       "geometry",
       {"quorvane_geometry_extra.so"}},
      {"decoration is not undone for a short prefix", "quorv", {}},
      {"prefix longer than any stem", "parse_schema_ifc4_and_more", {}},
      {"separator in prefix finds nothing", "parse_schema_ifc4.so/", {}},
  });
}

TEST_F(Discovery, ResultIsSortedByPathWhateverTheDirectoryOrder) {
  fs::path const a = mkdir("a");
  fs::path const b = mkdir("b");
  touch("a/quorvane_kernel_z.so");
  touch("b/quorvane_kernel_a.so");
  touch("b/quorvane_kernel_B.so");
  manager m;
  m.add_search_path(b);
  m.add_search_path(a);
  EXPECT_EQ(m.discover("kernel_"),
            (std::vector<fs::path>{a / "quorvane_kernel_z.so", b / "quorvane_kernel_B.so",
                                   b / "quorvane_kernel_a.so"}));
}

// A search directory given by a relative path sorts by where it lies, among the
// absolute ones, for both scans; its files are listed by the path as given.
TEST_F(Discovery, RelativeDirectorySortsByItsFullPath) {
  fs::path const a = mkdir("a");
  fs::path const b = mkdir("b");
  fs::path const c = mkdir("c");
  for (char const* dir : {"a", "b", "c"}) touch(std::string(dir) + "/quorvane_kernel_cgal.so");
  // "../" sorts before "/" as text: a relative path that climbs out of the working
  // directory is where the text order and the full path order part. The working
  // directory is made a sibling of b, so the path climbs wherever the program runs.
  struct working_directory_in_c {
    fs::path previous = fs::current_path();
    explicit working_directory_in_c(fs::path const& dir) { fs::current_path(dir); }
    ~working_directory_in_c() { fs::current_path(previous); }
  } const in_c{c};
  fs::path const relative_b = fs::relative(b, fs::current_path());
  ASSERT_TRUE(relative_b.is_relative());
  ASSERT_EQ(relative_b.native().rfind("..", 0), 0u) << relative_b;
  manager m;
  m.add_search_path(c);
  m.add_search_path(relative_b);
  m.add_search_path(a);
  std::vector<fs::path> const expected{a / "quorvane_kernel_cgal.so",
                                       relative_b / "quorvane_kernel_cgal.so",
                                       c / "quorvane_kernel_cgal.so"};
  EXPECT_EQ(m.discover("kernel_"), expected);
  EXPECT_EQ(m.discover_exact("kernel_cgal"), expected);
}

TEST_F(Discovery, DirectoryListedTwiceYieldsEachFileOnce) {
  fs::path const a = mkdir("a");
  touch("a/quorvane_kernel_one.so");
  touch("a/quorvane_kernel_two.so");
  manager m;
  m.add_search_path(a);
  m.add_search_path(root_ / "missing");
  m.add_search_path(a);
  std::vector<fs::path> const expected{a / "quorvane_kernel_one.so", a / "quorvane_kernel_two.so"};
  EXPECT_EQ(m.discover("kernel"), expected);
  EXPECT_EQ(m.discover_exact("kernel_one"), std::vector<fs::path>{expected[0]});
}

TEST_F(Discovery, ScansSkipWhatIsNoDirectoryAndFollowLinkedDirectories) {
  fs::path const real = mkdir("real");
  touch("real/quorvane_kernel_one.so");
  fs::create_directory_symlink(real, root_ / "linked");
  fs::path const file = touch("quorvane_kernel_file.so");
  manager m;
  m.add_search_path(root_ / "missing");
  m.add_search_path(file);
  m.add_search_path(root_ / "linked");
  m.add_search_path("");
  std::vector<fs::path> const expected{root_ / "linked" / "quorvane_kernel_one.so"};
  EXPECT_EQ(m.discover("kernel_"), expected);
  EXPECT_EQ(m.discover_exact("kernel_one"), expected);
}

// A directory searched twice, once through a link to it, and a link to a file beside
// that file: each file is listed once, by the first of its paths in sorted order. Another
// file of the same name elsewhere is another plugin and stays.
TEST_F(Discovery, FileReachedByTwoPathsIsListedOnce) {
  fs::path const real = mkdir("b");
  touch("b/quorvane_kernel_one.so");
  fs::create_symlink(real / "quorvane_kernel_one.so", real / "quorvane_kernel_two.so");
  fs::create_directory_symlink(real, root_ / "a_link");
  touch("c/quorvane_kernel_one.so");
  manager m;
  m.add_search_path(real);
  m.add_search_path(root_ / "c");
  m.add_search_path(root_ / "a_link");
  EXPECT_EQ(m.discover("kernel_"),
            (std::vector<fs::path>{root_ / "a_link" / "quorvane_kernel_one.so",
                                   root_ / "c" / "quorvane_kernel_one.so"}));
  EXPECT_EQ(m.discover_exact("kernel_one"),
            (std::vector<fs::path>{root_ / "a_link" / "quorvane_kernel_one.so",
                                   root_ / "c" / "quorvane_kernel_one.so"}));
  EXPECT_EQ(m.discover_exact("kernel_two"),
            std::vector<fs::path>{root_ / "a_link" / "quorvane_kernel_two.so"});
}

TEST_F(Discovery, ManagerWithoutDirectoriesFindsNothing) {
  manager const m;
  EXPECT_TRUE(m.search_paths().empty());
  EXPECT_TRUE(m.discover("").empty());
  EXPECT_TRUE(m.discover_exact("kernel_one").empty());
}

// A search directory whose status query fails outright (a link loop is no missing
// file) is skipped and reported; the other directories are scanned all the same.
TEST_F(Discovery, UnresolvableDirectoryIsSkippedAndReported) {
  fs::create_symlink(root_ / "loop_b", root_ / "loop_a");
  fs::create_symlink(root_ / "loop_a", root_ / "loop_b");
  fs::path const good = touch("good/quorvane_kernel_one.so");
  struct row {
    char const* name;
    fs::path directory;
    char const* reason;
  } const rows[] = {
      {"link loop", root_ / "loop_a", "Too many levels of symbolic links"},
      {"name too long", root_ / std::string(300, 'x'), "File name too long"},
  };
  for (row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> reports;
    manager m;
    m.add_search_path(r.directory);
    m.add_search_path(good.parent_path());
    m.on_skipped([&reports](std::string const& message) { reports.push_back(message); });
    std::string const report = "Skipped plugin search path " + r.directory.native() + ": " + r.reason;
    EXPECT_EQ(m.discover("kernel_"), std::vector<fs::path>{good});
    EXPECT_EQ(reports, std::vector<std::string>{report});
    reports.clear();
    EXPECT_EQ(m.discover_exact("kernel_one"), std::vector<fs::path>{good});
    EXPECT_EQ(reports, std::vector<std::string>{report});
  }
}

// A search directory that can be examined but not listed (no read permission) is
// skipped and reported by both scans; the other directories are scanned all the same.
TEST_F(Discovery, UnlistableDirectoryIsSkippedAndReported) {
  fs::path const closed = mkdir("closed");
  touch("closed/quorvane_kernel_one.so");
  fs::path const good = touch("good/quorvane_kernel_one.so");
  fs::permissions(closed, fs::perms::none);
  std::string const report = "Skipped plugin search path " + closed.native() + ": Permission denied";
  quorvane::test::without_file_privileges([&] {
    std::vector<std::string> reports;
    manager m;
    m.add_search_path(closed);
    m.add_search_path(good.parent_path());
    m.on_skipped([&reports](std::string const& message) { reports.push_back(message); });
    EXPECT_EQ(m.discover("kernel_"), std::vector<fs::path>{good});
    EXPECT_EQ(reports, std::vector<std::string>{report});
    reports.clear();
    EXPECT_EQ(m.discover_exact("kernel_one"), std::vector<fs::path>{good});
    EXPECT_EQ(reports, std::vector<std::string>{report});
  });
  fs::permissions(closed, fs::perms::owner_all);
}

// An entry that cannot be examined or read is skipped and reported, so that it cannot
// hide the other plugins of its directory.
TEST_F(Discovery, EntriesThatCannotBeExaminedAreSkippedAndReported) {
  fs::path const dir = mkdir("plugins");
  touch("plugins/quorvane_kernel_good.so");
  fs::create_symlink(dir / "quorvane_kernel_loop.so", dir / "quorvane_kernel_loop.so");
  fs::create_symlink(root_ / std::string(300, 'x'), dir / "quorvane_kernel_long.so");
  fs::path const unreadable = touch("plugins/quorvane_kernel_unreadable.so");
  fs::permissions(unreadable, fs::perms::none);
  // A privileged process reads every file; the entry is then an ordinary plugin file.
  bool const hidden = ::access(unreadable.c_str(), R_OK) != 0;

  std::string const skipped = "Skipped plugin candidate " + dir.native() + "/";
  std::vector<std::string> const unresolved = {
      skipped + "quorvane_kernel_long.so: File name too long",
      skipped + "quorvane_kernel_loop.so: Too many levels of symbolic links"};
  std::string const denied = skipped + "quorvane_kernel_unreadable.so: Permission denied";
  struct row {
    char const* name;
    std::function<std::vector<fs::path>(manager const&)> scan;
    std::vector<char const*> found;
    std::vector<std::string> reported;
  } const rows[] = {
      {"prefix scan", [](manager const& m) { return m.discover("kernel_"); },
       {"quorvane_kernel_good.so"}, unresolved},
      {"exact name of a loop", [](manager const& m) { return m.discover_exact("kernel_loop"); }, {},
       {unresolved[1]}},
      {"exact name of an unresolvable link",
       [](manager const& m) { return m.discover_exact("kernel_long"); }, {}, {unresolved[0]}},
      {"exact name of a good file", [](manager const& m) { return m.discover_exact("kernel_good"); },
       {"quorvane_kernel_good.so"}, {}},
  };
  for (row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> reports;
    manager m;
    m.add_search_path(dir);
    m.on_skipped([&reports](std::string const& message) { reports.push_back(message); });
    std::vector<fs::path> found = r.scan(m);
    found.erase(std::remove(found.begin(), found.end(), unreadable), found.end());
    EXPECT_EQ(found, under(dir, r.found));
    reports.erase(std::remove(reports.begin(), reports.end(), denied), reports.end());
    EXPECT_EQ(reports, r.reported);
  }

  // The unreadable file, where the process cannot read it: skipped and reported.
  std::vector<std::string> reports;
  manager m;
  m.add_search_path(dir);
  m.on_skipped([&reports](std::string const& message) { reports.push_back(message); });
  std::vector<fs::path> const exact = m.discover_exact("kernel_unreadable");
  if (hidden) {
    EXPECT_TRUE(exact.empty());
    EXPECT_EQ(reports, std::vector<std::string>{denied});
  } else {
    EXPECT_EQ(exact, std::vector<fs::path>{unreadable});
    EXPECT_TRUE(reports.empty());
  }
  // Without a reporter the scan goes on all the same.
  manager quiet;
  quiet.add_search_path(dir);
  EXPECT_EQ(quiet.discover("kernel_g"), under(dir, {"quorvane_kernel_good.so"}));
}

// The lookup by name follows the rule of the listing: a file that discover lists is found
// by its name in any letter case.
TEST_F(Discovery, ExactNameIgnoresLetterCaseAsTheListingDoes) {
  fs::path const dir = mkdir("plugins");
  for (char const* name :
       {"quorvane_parse_schema_ifc4.so", "quorvane_parse_schema_IFC4.so", "Quorvane_kernel_cgal.so",
        "quorvane_Quorvane_kernel_cgal.so", "quorvane_kernel_lower.SO", "quorvane_parse.so"}) {
    touch(fs::path("plugins") / name);
  }
  mkdir("plugins/quorvane_parse_schema_folder.so");
  fs::create_symlink(dir / "quorvane_parse_schema_ifc4.so", dir / "quorvane_kernel_link.so");
  fs::create_symlink(dir / "gone.so", dir / "quorvane_kernel_dangling.so");
  expect_found(&manager::discover_exact, dir, {
      {"lower-case name", "parse_schema_ifc4",
       {"quorvane_parse_schema_IFC4.so", "quorvane_parse_schema_ifc4.so"}},
      {"upper-case name", "PARSE_SCHEMA_IFC4",
       {"quorvane_parse_schema_IFC4.so", "quorvane_parse_schema_ifc4.so"}},
      {"already decorated name is used as is", "Quorvane_kernel_cgal", {"Quorvane_kernel_cgal.so"}},
      {"suffix in any case", "kernel_lower", {"quorvane_kernel_lower.SO"}},
      {"the system's own libraries are never plugins", "parse", {}},
      {"link to a regular file", "kernel_link", {"quorvane_kernel_link.so"}},
      {"dangling link", "kernel_dangling", {}},
      {"directory of that name", "parse_schema_folder", {}},
      {"prefix alone is no plugin name", "parse_schema_", {}},
  });
}

TEST_F(Discovery, ExactNameSortsAcrossDirectories) {
  fs::path const a = mkdir("a");
  fs::path const b = mkdir("b");
  touch("a/quorvane_kernel_cgal.so");
  touch("b/quorvane_kernel_cgal.so");
  manager m;
  m.add_search_path(b);
  m.add_search_path(root_ / "c");
  m.add_search_path(a);
  EXPECT_EQ(m.discover_exact("kernel_cgal"),
            (std::vector<fs::path>{a / "quorvane_kernel_cgal.so", b / "quorvane_kernel_cgal.so"}));
}

TEST_F(Discovery, ExactNameCannotLeaveTheSearchDirectory) {
  // Names often come from model files; none may reach a library outside the directories.
  fs::path const dir = mkdir("plugins");
  mkdir("plugins/quorvane_parse_schema_x");
  touch("evil.so");
  touch(std::string("plugins/quorvane_parse_schema_ifc4"));
  manager m;
  m.add_search_path(dir);
  ASSERT_TRUE(fs::is_regular_file(dir / "quorvane_parse_schema_x/../../evil.so"));
  EXPECT_TRUE(m.discover_exact("parse_schema_x/../../evil").empty());
  EXPECT_TRUE(m.discover_exact(std::string("parse_schema_ifc4\0", 18) + "tail").empty());
}

}  // namespace
