/*
 * Tests the core helpers: SI prefix factors, file deletion and renaming in a fresh temporary
 * directory per test, XML escaping and unescaping, and blank replacement in material names. The
 * file_helpers fixture makes the directory in SetUp and removes it with everything in it in
 * TearDown.
 */
#include <quorvane/parse/core/helpers.h>

#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(si_prefix, factors) {
  struct row {
    char const* prefix;
    double factor;
  } const rows[] = {
      {"EXA", 1e18},  {"KILO", 1e3},    {"DECA", 1e1}, {"DECI", 1e-1},
      {"MILLI", 1e-3}, {"ATTO", 1e-18}, {"milli", 1.}, {" MILLI", 1.},
      {"", 1.},        {"METRE", 1.},
  };
  // Only exact upper-case prefix names match. Lower case, a leading blank, an empty string or an
  // unknown word all give a factor of 1.
  for (auto const& r : rows) {
    EXPECT_EQ(quorvane::si_prefix_to_value(r.prefix), r.factor) << "'" << r.prefix << "'";
  }
}

class file_helpers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = quorvane::test::make_temporary_directory("quorvane_helpers");
  }
  void TearDown() override { fs::remove_all(dir); }

  // Without content, only the path is returned and no file is made. With content, the temporary
  // stream writes and closes the file before the path is returned, truncating any existing file.
  std::string file(char const* name, char const* content = nullptr) const {
    fs::path const p = dir / name;
    if (content != nullptr) std::ofstream(p) << content;
    return p.string();
  }
  static std::string read(std::string const& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir;
};

TEST_F(file_helpers, delete_file_reports_whether_the_file_was_removed) {
  std::string const existing = file("a.txt", "a");
  EXPECT_TRUE(quorvane::path::delete_file(existing));
  EXPECT_FALSE(fs::exists(existing));
  // A second delete finds nothing and returns false.
  EXPECT_FALSE(quorvane::path::delete_file(existing));
}

TEST_F(file_helpers, rename_replaces_an_existing_target) {
  // Both functions run against fresh files on each turn, since file() rewrites from.txt and
  // to.txt.
  for (auto rename : {&quorvane::path::rename_file, &quorvane::path::atomic_rename_file}) {
    std::string const from = file("from.txt", "new");
    std::string const to = file("to.txt", "old");
    EXPECT_TRUE(rename(from, to));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read(to), "new");
  }
}

TEST_F(file_helpers, failed_rename_keeps_the_target) {
  std::string const missing = file("missing.txt");
  std::string const to = file("to.txt", "kept");
  EXPECT_FALSE(quorvane::path::rename_file(missing, to));
  EXPECT_FALSE(quorvane::path::atomic_rename_file(missing, to));
  EXPECT_EQ(read(to), "kept");
}

TEST(xml_escaping, escape) {
  struct row {
    char const* name;
    std::string in;
    std::string out;
  } const rows[] = {
      {"specials", "&<>", "&amp;&lt;&gt;"},
      {"quotes", "\"'", "&quot;&apos;"},
      {"entity text is escaped again", "&amp;", "&amp;amp;"},
      {"controls dropped, tab lf cr kept", std::string("a\0b\x0b\x0c\x1f\t\n\rc", 11),
       "ab\t\n\rc"},
      {"utf-8 passes", "\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac"},
      {"high bytes are not controls", "\x80\xff", "\x80\xff"},
      {"empty", "", ""},
  };
  // The row with controls is built with an explicit length of 11 so its embedded NUL is kept.
  // Every byte below 0x20 except tab, line feed and carriage return is dropped, while bytes of
  // 0x80 and above pass.
  for (auto const& r : rows) {
    std::string text = r.in;
    quorvane::escape_xml(text);
    EXPECT_EQ(text, r.out) << r.name;
  }
}

// A single pass: text produced by one entity is never decoded again, so "&amp;lt;" becomes "&lt;"
// and not "<".
TEST(xml_escaping, unescape_decodes_each_entity_once) {
  struct row {
    char const* name;
    std::string in;
    std::string out;
  } const rows[] = {
      {"all five", "&amp;&quot;&apos;&lt;&gt;", "&\"'<>"},
      {"escaped entity stays an entity", "&amp;lt;", "&lt;"},
      {"double escaped", "&amp;amp;", "&amp;"},
      {"numeric references untouched", "&#60;", "&#60;"},
      {"lone ampersand", "a & b &", "a & b &"},
      {"truncated entity", "&lt", "&lt"},
  };
  for (auto const& r : rows) {
    std::string text = r.in;
    quorvane::unescape_xml(text);
    EXPECT_EQ(text, r.out) << r.name;
  }
}

TEST(xml_escaping, unescape_reverses_escape) {
  // The inputs hold entity-like text and stray ampersands, which must survive escaping followed by
  // unescaping.
  for (std::string const original :
       {"&lt;", "&amp;gt;", "<a href=\"x\">'&'</a>", "plain", "&&;;", "&quot;&apos;"}) {
    std::string text = original;
    quorvane::escape_xml(text);
    quorvane::unescape_xml(text);
    EXPECT_EQ(text, original);
  }
}

TEST(material_names, blanks_become_underscores) {
  struct row {
    std::string in;
    std::string out;
  } const rows[] = {
      {"Brick  Wall", "Brick__Wall"},
      {"Concrete", "Concrete"},
      {"tab\tstays", "tab\tstays"},
      {" ", "_"},
  };
  // Only the space character is replaced; a tab is kept.
  for (auto const& r : rows) {
    std::string text = r.in;
    quorvane::sanitate_material_name(text);
    EXPECT_EQ(text, r.out);
  }
}

}  // namespace
