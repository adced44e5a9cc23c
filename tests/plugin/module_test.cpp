/*
 * Tests how quorvane::plugin::module stores its metadata, path and library. A default module and a
 * builtin made from metadata hold no library, and library() then throws std::runtime_error with a
 * fixed text. Copies of a module share one data record. A module built from an existing shared
 * record uses that record itself. A record holding any library object counts as dynamic even
 * before a library is opened.
 */
#include <gtest/gtest.h>
#include <quorvane/plugin/module.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using quorvane::plugin::metadata;
using quorvane::plugin::module;

// library() must throw here; reaching FAIL means it returned.
void expect_not_dynamic(module const& m) {
  EXPECT_FALSE(m.is_dynamic());
  EXPECT_FALSE(m.is_loaded());
  try {
    m.library();
    FAIL() << "library() of a module without a library returned";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "Plugin module is not dynamic");
  }
}

// Compares the four fields one by one, so a failure names the field that differs.
void expect_meta(metadata const& actual, metadata const& expected) {
  EXPECT_EQ(actual.kind, expected.kind);
  EXPECT_EQ(actual.id, expected.id);
  EXPECT_EQ(actual.schema, expected.schema);
  EXPECT_EQ(actual.format, expected.format);
}

TEST(Module, DefaultIsAnEmptyKernelPlaceholder) {
  module const m;
  expect_meta(m.meta(), metadata{2, "", "", ""});
  EXPECT_TRUE(m.path().empty());
  expect_not_dynamic(m);
}

TEST(Module, DefaultDataRecordIsKindKernel) {
  module::data const record;
  EXPECT_EQ(record.kind, quorvane::plugin::plugin_kind::kernel);
  EXPECT_TRUE(record.path.empty());
  EXPECT_EQ(record.library, nullptr);
}

TEST(Module, BuiltinFormsCarryTheMetadata) {
  metadata const header{quorvane::plugin::plugin_kind::parse_schema,
                        "parse_schema_header_section_schema", "HEADER_SECTION_SCHEMA", ""};
  struct row {
    char const* name;
    module m;
  };
  // Both ways of making a builtin run through the same checks, and SCOPED_TRACE names the one that
  // failed.
  row const rows[] = {{"static builtin", module::builtin(header)}, {"constructor", module(header)}};
  for (row const& r : rows) {
    SCOPED_TRACE(r.name);
    expect_meta(r.m.meta(), header);
    EXPECT_TRUE(r.m.path().empty());
    expect_not_dynamic(r.m);
  }
}

TEST(Module, BuiltinKeepsItsOwnCopyOfTheMetadata) {
  metadata meta{5, "geometry_serializer_obj", "", "obj"};
  module const m = module::builtin(meta);
  // Changing the caller's metadata afterwards must not reach the module, so builtin() keeps a
  // copy.
  meta.format = "changed";
  meta.kind = 1;
  expect_meta(m.meta(), metadata{5, "geometry_serializer_obj", "", "obj"});
}

TEST(Module, CopiesShareOneRecord) {
  module const a = module::builtin(metadata{3, "tree_rtree", "", ""});
  module const b = a;
  // Equal addresses show that the copy shares the record instead of holding its own.
  EXPECT_EQ(&a.meta(), &b.meta());
  EXPECT_EQ(&a.path(), &b.path());
  // Two separately built default modules each get a record of their own.
  EXPECT_NE(&module().meta(), &module().meta());
}

TEST(Module, TakesOverAnExistingRecord) {
  auto record = std::make_shared<module::data>(
      metadata{1, "mapping_ifc4", "IFC4", ""},
      std::filesystem::path("rel/quorvane_mapping_ifc4.so"), nullptr);
  module::data const* raw = record.get();
  module const m(std::move(record));
  // The same address shows the module adopts the given record rather than copying it.
  EXPECT_EQ(&m.meta(), static_cast<metadata const*>(raw));
  expect_meta(m.meta(), metadata{1, "mapping_ifc4", "IFC4", ""});
  // A record with a path but a null library still leaves the module not dynamic.
  EXPECT_EQ(m.path().native(), "rel/quorvane_mapping_ifc4.so");
  expect_not_dynamic(m);
}

TEST(Module, LibraryObjectWithoutOpenHandleIsDynamicButNotLoaded) {
  // A default-constructed boost::dll::shared_library has no library open, so is_loaded() stays
  // false.
  auto record = std::make_shared<module::data>(metadata{}, std::filesystem::path("x.so"),
                                               std::make_shared<boost::dll::shared_library>());
  module const m(record);
  EXPECT_TRUE(m.is_dynamic());
  EXPECT_FALSE(m.is_loaded());
  EXPECT_EQ(&m.library(), record->library.get());
}

}  // namespace
