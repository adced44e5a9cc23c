/*
 * Exercises the process-wide table that maps a class name to a shared style object. The tests
 * cover the built-in entries, exact-name lookup with one shared fallback, replacing a slot through
 * update_default_style, and JSON files that replace both the table and the fallback. They also
 * cover refilling with InitDefaultMaterials and bad files that must throw and leave the table as
 * it was. The table outlives each test, so the fixture rebuilds the built-in state before and
 * after every test. Each load reads a freshly numbered file in a scratch directory.
 */
#include "support/expect_throw.h"
#include "support/temporary_directory.h"

#include <quorvane/geometry/conversion/default_styles.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <string>
#include <vector>

namespace {

using namespace quorvane::geom;
using quorvane::geom::taxonomy::style;
using quorvane::test::error_text;

// A numeric punctuation that writes and reads decimal commas.
struct decimal_comma : std::numpunct<char> {
  // With this facet installed globally, any number parsing that followed the global locale would
  // read "0.25" differently, which the locale test relies on.
  char do_decimal_point() const override { return ','; }
};

class default_styles_test : public ::testing::Test {
 protected:
  // Each test starts, and leaves the process, with the built-in entries only: classes
  // asked for by an earlier test (or repetition) would otherwise still share an older
  // default.
  void SetUp() override { built_in_table_only(); }
  void TearDown() override { built_in_table_only(); }

  // Loading "{}" empties the table but has no "*" member, so the built-in fallback stays (the
  // second refill row depends on this); InitDefaultMaterials then puts the built-in entries back.
  void built_in_table_only() {
    set_default_style_file(file("{}"));
    InitDefaultMaterials();
  }

  std::string file(std::string const& json) {
    // The running count gives styles-0.json, styles-1.json and so on, so no load ever reads a file
    // written for an earlier call.
    auto const path = dir_ / ("styles-" + std::to_string(count_++) + ".json");
    // The stream is a temporary destroyed at the end of this statement, so the file is closed and
    // complete before its path is handed back.
    std::ofstream(path) << json;
    return path.string();
  }

  // A failed ASSERT_TRUE returns from this helper only; the caller goes on. Components are
  // compared exactly because the expected values are the same literals the styles were built from.
  static void expect_colour(taxonomy::colour const& c, double r, double g, double b) {
    ASSERT_TRUE(c.has_components());
    EXPECT_EQ(c.r(), r);
    EXPECT_EQ(c.g(), g);
    EXPECT_EQ(c.b(), b);
  }

  quorvane::test::temporary_directory scratch_{"quorvane-styles"};
  // Bound to the path owned by scratch_, so scratch_ must stay declared above it and be
  // constructed first.
  std::filesystem::path const& dir_ = scratch_.path();
  int count_ = 0;
};

// Lookup matches the class name exactly: "ifcwall" has no entry and gets the fallback named
// DefaultMaterial.
TEST_F(default_styles_test, built_in_styles_by_exact_class_name) {
  struct row {
    char const* name;
    char const* style_name;
    double r, g, b;
    double transparency;  // NaN: none
  } const rows[] = {
      {"IfcDoor", "IfcDoor", 0.55, 0.3, 0.15, NAN},
      {"IfcWindow", "IfcWindow", 0.75, 0.8, 0.75, 0.3},
      {"IfcSpace", "IfcSpace", 0.65, 0.75, 0.8, 0.8},
      {"IfcSite", "IfcSite", 0.75, 0.8, 0.65, NAN},
      {"ifcwall", "DefaultMaterial", 0.7, 0.7, 0.7, NAN},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    auto const s = get_default_style(r.name);
    EXPECT_EQ(s->name, r.style_name);
    expect_colour(s->diffuse, r.r, r.g, r.b);
    EXPECT_FALSE(s->specular.has_components());
    // NaN never compares equal to itself, so rows without transparency are checked with isnan
    // instead.
    if (std::isnan(r.transparency)) {
      EXPECT_TRUE(std::isnan(s->transparency));
    } else {
      EXPECT_EQ(s->transparency, r.transparency);
    }
  }
  // Neither class has an entry, so both lookups must return the very same fallback pointer.
  EXPECT_EQ(get_default_style("IfcFooting"), get_default_style("IfcPile"))
      << "classes without entry share the default style object";
}

TEST_F(default_styles_test, update_replaces_an_entry) {
  // A class with no slot in the table cannot be updated; the call throws instead of adding one.
  EXPECT_EQ(error_text<std::runtime_error>([] { update_default_style("IfcNeverAsked"); }),
            "No style registered for IfcNeverAsked");
  auto const replacement = std::make_shared<style>("mine");
  // Assigning through the returned reference swaps the pointer held for the class, so the next
  // lookup yields this object itself.
  update_default_style("IfcSlab") = replacement;
  EXPECT_EQ(get_default_style("IfcSlab"), replacement);
}

TEST_F(default_styles_test, file_replaces_the_table_and_the_default) {
  set_default_style_file(file(R"({
    "IfcWall": {"diffuse": [1, 0, 0], "specular-roughness": 0.25},
    "IfcSlab": {"specular": [0, 0, 1], "transparency": 0.5},
    "*": {"diffuse": [0.5, 0.5, 0.5]}
  })"));
  auto const wall = get_default_style("IfcWall");
  EXPECT_EQ(wall->name, "IfcWall");
  expect_colour(wall->diffuse, 1, 0, 0);
  EXPECT_FALSE(wall->specular.has_components());
  // A specular-roughness of 0.25 comes out as a specularity of 4; the member sets no specular
  // colour.
  EXPECT_EQ(wall->specularity, 4);
  EXPECT_TRUE(std::isnan(wall->transparency));

  auto const slab = get_default_style("IfcSlab");
  EXPECT_FALSE(slab->diffuse.has_components()) << "no diffuse member leaves the colour unset";
  expect_colour(slab->specular, 0, 0, 1);
  EXPECT_EQ(slab->transparency, 0.5);

  // Built-in entries are gone; every other class gets the file's default.
  auto const door = get_default_style("IfcDoor");
  // IfcDoor is absent from the file, so it gets the file's "*" style, named "*", in place of its
  // built-in entry.
  EXPECT_EQ(door->name, "*");
  expect_colour(door->diffuse, 0.5, 0.5, 0.5);
  EXPECT_EQ(get_default_style("*"), door) << "the default is not an entry of its own";
}

TEST_F(default_styles_test, numbers_are_read_with_the_classic_locale) {
  // locale::global returns the previous global locale, which is kept so it can be restored on both
  // paths.
  std::locale const saved = std::locale::global(std::locale(std::locale::classic(), new decimal_comma));
  try {
    // If the load throws, the catch restores the locale before rethrowing, so a failure cannot
    // leave later tests with decimal commas.
    set_default_style_file(file(R"({"IfcWall": {"diffuse": [0.25, 0.5, 0.75], "transparency": 0.125}})"));
  } catch (...) {
    std::locale::global(saved);
    throw;
  }
  std::locale::global(saved);
  auto const wall = get_default_style("IfcWall");
  // Equal values under a decimal-comma global locale show that the reader parses with the classic
  // locale.
  expect_colour(wall->diffuse, 0.25, 0.5, 0.75);
  EXPECT_EQ(wall->transparency, 0.125);
}

// Refilling the table gives the built-in colours to objects of their own only: an object
// that a class shares with the default or with another class is left as it was, and each
// built-in class sharing it gets a style of its own.
TEST_F(default_styles_test, refill_recolours_only_objects_of_their_own) {
  struct row {
    char const* name;
    std::string json;  // empty: no file loaded
    // Sets up the table; returns the object watched and the built-in classes holding it.
    std::function<std::shared_ptr<style>()> arrange;
    std::vector<std::string> builtin_holders;
    std::vector<std::string> other_holders;  // classes without built-in colour keep it
    bool recoloured_in_place;
  };
  // A style named "mine" with a red diffuse differs from every built-in colour, so an in-place
  // recolour would be visible.
  auto red = [] {
    auto s = std::make_shared<style>("mine");
    s->diffuse = taxonomy::colour(1, 0, 0);
    return s;
  };
  row const rows[] = {
      {"classes asked for after a file share its default",
       R"({"IfcWall": {"diffuse": [1, 0, 0]}, "*": {"diffuse": [0.5, 0.5, 0.5]}})",
       [] {
         // After the file, IfcDoor and IfcWindow have no entry, so asking for them shares the
         // file's "*" object with IfcChimney. The refill must give the two built-in classes
         // objects of their own while IfcChimney keeps the shared one.
         get_default_style("IfcDoor");
         get_default_style("IfcWindow");
         return get_default_style("IfcChimney");
       },
       {"IfcDoor", "IfcWindow"}, {"IfcChimney"}, false},
      {"classes asked for after a file without default share the built-in one",
       R"({"IfcWall": {"diffuse": [1, 0, 0]}})",
       [] {
         get_default_style("IfcSpace");
         return get_default_style("IfcDoor");
       },
       {"IfcSpace", "IfcDoor"}, {}, false},
      {"two built-in classes pointed at one object", "",
       [] {
         // IfcSlab's own object is also placed on IfcWall, so two built-in classes hold it and
         // neither may recolour it.
         auto const slab = get_default_style("IfcSlab");
         update_default_style("IfcWall") = slab;
         return slab;
       },
       {"IfcSlab", "IfcWall"}, {}, false},
      {"a built-in class pointed at another class's object", "",
       [&red] {
         // IfcRamp is asked for first so that it has a slot to assign. It has no built-in colour,
         // so it keeps "mine" while IfcDoor gets a new object.
         get_default_style("IfcRamp");
         auto const mine = red();
         update_default_style("IfcRamp") = mine;
         update_default_style("IfcDoor") = mine;
         return mine;
       },
       {"IfcDoor"}, {"IfcRamp"}, false},
      {"an object of its own is recoloured in place", "",
       [&red] {
         // Only IfcDoor holds this object, so the refill writes the door colour (0.55, 0.3, 0.15)
         // into it instead of replacing it.
         auto const mine = red();
         update_default_style("IfcDoor") = mine;
         return mine;
       },
       {"IfcDoor"}, {}, true},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // Rows run one after another without the fixture's reset, so a row with no file starts from
    // the table the previous row's refill left.
    if (!r.json.empty()) set_default_style_file(file(r.json));
    std::shared_ptr<style> const watched = r.arrange();
    // A copy by value, so the values from before the refill can be compared after
    // InitDefaultMaterials may have changed the object.
    style const before = *watched;

    InitDefaultMaterials();

    for (auto const& c : r.builtin_holders) {
      SCOPED_TRACE(c);
      auto const s = get_default_style(c);
      // Pointer identity tells whether the refill kept the watched object or gave the class a new
      // one.
      EXPECT_EQ(s == watched, r.recoloured_in_place);
      if (!r.recoloured_in_place) {
        EXPECT_EQ(s->name, c);
      }
    }
    for (auto const& c : r.other_holders) EXPECT_EQ(get_default_style(c), watched) << c;
    EXPECT_EQ(watched->name, before.name);
    if (r.recoloured_in_place) {
      expect_colour(watched->diffuse, 0.55, 0.3, 0.15);
    } else {
      expect_colour(watched->diffuse, before.diffuse.r(), before.diffuse.g(), before.diffuse.b());
      // Had the shared object been recoloured, a window's transparency of 0.3 would have replaced
      // the NaN.
      EXPECT_TRUE(std::isnan(watched->transparency)) << "a window's transparency reached it";
    }
    // The classes that got styles of their own have their built-in colours, each its own.
    auto const door = get_default_style("IfcDoor");
    auto const window = get_default_style("IfcWindow");
    EXPECT_NE(door, window);
    expect_colour(door->diffuse, 0.55, 0.3, 0.15);
    EXPECT_TRUE(std::isnan(door->transparency));
    expect_colour(window->diffuse, 0.75, 0.8, 0.75);
    EXPECT_EQ(window->transparency, 0.3);
    expect_colour(get_default_style("IfcSlab")->diffuse, 0.4, 0.4, 0.4);
    expect_colour(get_default_style("IfcWall")->diffuse, 0.9, 0.9, 0.9);
    expect_colour(get_default_style("IfcSpace")->diffuse, 0.65, 0.75, 0.8);
  }
}

// A bad file leaves the table as it was, and the error names the class and member.
TEST_F(default_styles_test, bad_files_leave_the_table_unchanged) {
  // The wall style and the fallback are captured now; every failed load below must leave these
  // exact pointers in place.
  set_default_style_file(file(R"({"IfcWall": {"diffuse": [1, 0, 0]}})"));
  auto const wall = get_default_style("IfcWall");
  auto const fallback = get_default_style("IfcFooting");

  // Builds the expected message for a member of IfcSlab; for example "diffuse" with a two-element
  // array gives the text prefixed by class and member.
  auto member = [](char const* m, std::string const& text) {
    return std::string("Default style \"IfcSlab\", member \"") + m + "\": " + text;
  };
  struct row {
    char const* name;
    std::string json;
    std::string message;  // empty: the JSON reader's own error
  } const rows[] = {
      {"two colour components", R"({"IfcSlab": {"diffuse": [1, 0]}})",
       member("diffuse", "rgb array less than 3 elements large (was 2)")},
      {"four colour components", R"({"IfcSlab": {"specular": [1, 0, 0, 1]}})",
       member("specular", "rgb array over 3 elements large")},
      {"plain number as colour", R"({"IfcSlab": {"diffuse": 1}})",
       member("diffuse", "rgb array less than 3 elements large (was 0)")},
      {"text as colour component", R"({"IfcSlab": {"diffuse": [1, "red", 0]}})",
       member("diffuse", "conversion of data to type \"d\" failed")},
      {"text as transparency", R"({"IfcSlab": {"transparency": "clear"}})",
       member("transparency", "conversion of data to type \"d\" failed")},
      {"zero roughness", R"({"IfcSlab": {"specular-roughness": 0}})",
       member("specular-roughness", "must be a finite number above 0, was 0")},
      {"negative roughness", R"({"IfcSlab": {"specular-roughness": -2}})",
       member("specular-roughness", "must be a finite number above 0, was -2")},
      {"transparency above one", R"({"IfcSlab": {"transparency": 1.5}})",
       member("transparency", "must be a finite number from 0 to 1, was 1.5")},
      {"negative transparency", R"({"IfcSlab": {"transparency": -0.1}})",
       member("transparency", "must be a finite number from 0 to 1, was -0.1")},
      {"transparency too large for a double", R"({"IfcSlab": {"transparency": 1e999}})",
       member("transparency", "conversion of data to type \"d\" failed")},
      {"top level array", R"([{"diffuse": [1, 0, 0]}])", ""},
      {"not JSON", R"({"IfcSlab": {"diffuse": [1, 0, 0]})", ""},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    // A good member before the bad one must not reach the table either.
    std::string json = r.json;
    // Object-shaped files get a valid IfcDoor member placed before the bad one. IfcDoor must still
    // yield the fallback afterwards, which shows nothing from a failed file is applied. The
    // top-level array starts with '[' and is left as it is.
    if (json[0] == '{') json.insert(1, R"("IfcDoor": {"diffuse": [0, 1, 0]}, )");
    std::string const path = file(json);
    std::string const text = error_text([&] { set_default_style_file(path); });
    // For the JSON reader's own errors the wording is not fixed, so only a non-empty error other
    // than the no-throw text is required.
    if (!r.message.empty()) {
      EXPECT_EQ(text, r.message);
    } else {
      EXPECT_NE(text, "no exception");
      EXPECT_NE(text, "");
    }
    EXPECT_EQ(get_default_style("IfcWall"), wall);
    EXPECT_EQ(get_default_style("IfcDoor"), fallback);
    EXPECT_EQ(get_default_style("IfcSlab"), fallback);
  }
  // A missing file must also throw and keep the loaded table.
  EXPECT_THROW(set_default_style_file((dir_ / "missing.json").string()), std::exception);
  EXPECT_EQ(get_default_style("IfcWall"), wall);
}

}  // namespace
