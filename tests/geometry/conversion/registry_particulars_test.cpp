// What each geometry registry does beyond the shared pattern: the mapping registry's
// builtin modules, settings initialisation and refused plugin files; the document
// serializer registry's schema fallback and listing; the geometry serializer registry's
// several extensions and configure functions; the tree interface's refusals and helpers.
#include "geometry/conversion/registry_test_support.h"
#include "geometry/geometry_test_support.h"
#include "support/inert_mapping.h"
#include "support/temporary_directory.h"

#include <quorvane/geometry/conversion/document_serializer.h>
#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/geometry_serializer.h>
#include <quorvane/geometry/conversion/mapping_registry.h>
#include <quorvane/geometry/conversion/tree_registry.h>
#include <quorvane/parse/core/exception.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::geom;
using registry_test::expect_throw_text;
using registry_test::is_open;
using registry_test::search_folder;
namespace ser = quorvane::serializers;
namespace fs = std::filesystem;

// The root logger holds these warnings and nothing else.
void expect_root_warnings(std::vector<std::string> const& expected) {
  // Collects every record of the root logger in order and requires each one to be a warning, so an
  // empty `expected` means the root logger must hold no records at all.
  std::vector<std::string> warnings;
  for (auto const& m : logger::root().messages()) {
    EXPECT_EQ(m.severity, logger::warning) << m.message;
    warnings.push_back(m.message);
  }
  EXPECT_EQ(warnings, expected);
}

// A mapping whose settings step either throws or sets the length unit scale to 0.001, chosen by
// the flag given at construction, so one class serves both the success and the failure tests.
class settings_mapping : public test::inert_mapping {
 public:
  settings_mapping(file* m, geom::settings const& s, bool fail) : inert_mapping(m, s), fail_(fail) {}
  void initialize_settings() override {
    if (fail_) throw std::runtime_error("units unreadable");
    settings_.get<settings_detail::LengthUnitScale>().value = 0.001;
  }

 private:
  bool fail_;
};

// Each test gets its own registry, not the process-wide one. `log` is switched to records in SetUp
// so that `messages()` keeps what `construct` logs for the checks.
class mapping_registry_test : public ::testing::Test {
 protected:
  void SetUp() override { log.output_format(logger::records); }
  logger log;
  settings s;
  geom::impl::mapping_registry registry;
};

// A binding made with a default `plugin::module()` gets metadata derived from its key: the key
// "IFC4" is stored as "ifc4", the id becomes "geometry_mapping_ifc4", the schema keeps its case as
// given, and the module is not dynamic.
TEST_F(mapping_registry_test, BindingsAreFoundInAnyCaseAndBuiltinsGetTheirIdentity) {
  // The search folder does not exist, so no plugin file can be probed and only the binding itself
  // can answer.
  search_folder none("no-such-folder");
  registry.bind("IFC4", [](file* m, settings& st, logger&) { return new settings_mapping(m, st, false); },
                plugin::module());
  EXPECT_TRUE(registry.has("Ifc4"));
  plugin::metadata const& meta = registry.entries().at("ifc4").module.meta();
  EXPECT_EQ(meta.kind, plugin::mapping);
  EXPECT_EQ(meta.id, "geometry_mapping_ifc4");
  EXPECT_EQ(meta.schema, "IFC4");
  EXPECT_FALSE(registry.entries().at("ifc4").module.is_dynamic());

  // `construct` picks the mapping by the model's schema. The 0.001 scale shows that
  // `initialize_settings` ran during `construct`, and the empty log shows that success logs
  // nothing.
  auto const model = registry_test::empty_model("ifc4", log);
  std::unique_ptr<abstract_mapping> m(registry.construct(model.get(), s, log));
  EXPECT_EQ(m->settings().get<settings_detail::LengthUnitScale>().value, 0.001);
  EXPECT_EQ(m->model(), model.get());
  EXPECT_TRUE(log.messages().empty());
}

// When `initialize_settings` throws, `construct` still returns the mapping. It logs the cause
// first (GEO400 with the exception text) and then an error record, GEO401, that summarises it.
TEST_F(mapping_registry_test, FailingSettingsAreLoggedAndTheMappingStillReturned) {
  registry.bind("QVFAIL", [](file* m, settings& st, logger&) { return new settings_mapping(m, st, true); },
                plugin::module());
  auto const model = registry_test::empty_model("QVFAIL", log);
  std::unique_ptr<abstract_mapping> m(registry.construct(model.get(), s, log));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(log.messages().size(), 2u);
  EXPECT_STREQ(log.messages()[0].code, "GEO400");
  EXPECT_EQ(log.messages()[0].message, "units unreadable");
  EXPECT_STREQ(log.messages()[1].code, "GEO401");
  EXPECT_EQ(log.messages()[1].message, "Unable to initialize conversion settings");
  EXPECT_EQ(log.messages()[1].severity, logger::error);
}

// A second binding of the same key, here under another letter case, replaces the plugin's entry
// and closes its library. The factory bound in its place is empty, so `construct` then calls an
// empty `std::function` and gets `std::bad_function_call`.
TEST_F(mapping_registry_test, ASecondBindingReleasesTheFirstModule) {
  search_folder probes("probes");
  // Load one of "qvprobe" probes the file `quorvane_geometry_mapping_qvprobe.so` in the probes
  // folder and keeps its library open while it is bound.
  ASSERT_TRUE(geom::impl::load_mapping_plugin(registry, "qvprobe"));
  EXPECT_TRUE(registry.entries().at("qvprobe").module.is_dynamic());
  EXPECT_TRUE(is_open("probes", "geometry_mapping_qvprobe"));
  registry.bind("QVPROBE", nullptr, plugin::module());
  EXPECT_FALSE(is_open("probes", "geometry_mapping_qvprobe"));
  auto const model = registry_test::empty_model("QvProbe", log);
  EXPECT_THROW(registry.construct(model.get(), s, log), std::bad_function_call);
}

// One schema per row: the plugin file that load one meets in mapping_faults, the answer load one
// is expected to give, and the exception text that `construct` throws afterwards.
struct refused_row {
  char const* schema;
  char const* file;
  // load one's answer; an exception type name when it throws instead
  bool loads;
  char const* construct_error;
};

// The files of the first two rows are present, yet load one answers false, no library is left
// open, and `construct` finds nothing bound. The error text names the lowercased key, not the
// schema as passed.
TEST_F(mapping_registry_test, PluginFilesThatMustNotServeTheirSchema) {
  search_folder faults("mapping_faults");
  std::vector<refused_row> const rows = {
      {"QVKIND", "geometry_mapping_qvkind", false, "No geometry mapping registered for qvkind"},
      {"QVLOWER", "geometry_mapping_qvlower", false, "No geometry mapping registered for qvlower"},
      {"IFC2X3", "", false, "No geometry mapping registered for ifc2x3"},
  };
  for (auto const& row : rows) {
    SCOPED_TRACE(row.schema);
    EXPECT_EQ(geom::impl::load_mapping_plugin(registry, row.schema), row.loads);
    // An empty file name marks a row with no plugin file of its own, so there is no library to
    // check.
    if (*row.file) {
      EXPECT_FALSE(is_open("mapping_faults", row.file));
    }
    auto const model = registry_test::empty_model(row.schema, log);
    expect_throw_text<quorvane::exception>([&] { registry.construct(model.get(), s, log); },
                                           row.construct_error);
  }
  // A registration symbol that is missing or holds a null pointer (never called) makes
  // the file no valid plugin: logged as a warning naming it and skipped.
  ser::document_serializer_registry documents;
  // Each row has a label, the load call to make, the file stem it meets, and the reason text the
  // warning must end with.
  struct symbol_row {
    char const* name;
    std::function<bool()> load;
    std::string file;
    std::string reason;
  } const symbol_rows[] = {
      {"mapping without symbol", [&] { return geom::impl::load_mapping_plugin(registry, "QVNOSYMBOL"); },
       "geometry_mapping_qvnosymbol", "quorvane_register_mapping_plugin_v1 is missing"},
      {"document serializer without symbol",
       [&] { return ser::load_document_serializer_plugin(documents, "qvnosymbol", ""); },
       "document_qvnosymbol", "quorvane_register_document_serializer_plugin_v1 is missing"},
      {"mapping with a null symbol",
       [&] { return geom::impl::load_mapping_plugin(registry, "QVNULLSYMBOL"); },
       "geometry_mapping_qvnullsymbol", "quorvane_register_mapping_plugin_v1 holds no function"},
      {"document serializer with a null symbol",
       [&] { return ser::load_document_serializer_plugin(documents, "qvnullsymbol", ""); },
       "document_qvnullsymbol",
       "quorvane_register_document_serializer_plugin_v1 holds no function"},
  };
  // The root logger's format is saved and switched to records so that the warnings are kept. It is
  // restored at the end so that later tests find the format they started with.
  logger::format const saved = logger::root().output_format();
  logger::root().output_format(logger::records);
  for (auto const& row : symbol_rows) {
    SCOPED_TRACE(row.name);
    // Cleared before each row so that `expect_root_warnings` sees only this row's warning.
    logger::root().clear();
    EXPECT_FALSE(row.load());
    // The warning gives the full path in mapping_faults and then the reason, with no other record
    // logged.
    expect_root_warnings({registry_test::plugin_folder("mapping_faults") + "/quorvane_" +
                          row.file + ".so is not a valid plugin: " + row.reason});
    EXPECT_FALSE(is_open("mapping_faults", row.file));
  }
  logger::root().clear();
  logger::root().output_format(saved);
  // The mapping registry's `has` does not load plugins, so this checks only that the failed load
  // bound nothing.
  EXPECT_FALSE(registry.has("QVNULLSYMBOL"));
}

// The facade binds into the process-wide mapping registry, so the binding outlasts this test. It
// uses a name that no other test uses, and it gets the same key normalisation and derived id as a
// direct binding.
TEST_F(mapping_registry_test, TheFacadeBindsBuiltinsInTheProcessWideRegistry) {
  geom::impl::mapping_implementations().bind(
      "QVFACADE", [](file* m, settings& st, logger&) { return new settings_mapping(m, st, false); });
  EXPECT_TRUE(geom::impl::mapping_registry_instance().has("qvfacade"));
  auto const model = registry_test::empty_model("QVFACADE", log);
  std::unique_ptr<abstract_mapping> m(geom::impl::mapping_implementations().construct(model.get(), s, log));
  EXPECT_NE(m, nullptr);
  EXPECT_EQ(geom::impl::mapping_registry_instance().entries().at("qvfacade").module.meta().id,
            "geometry_mapping_qvfacade");
}

// Carries the tag of the factory that made it, so a test can tell which binding answered a lookup.
class text_serializer : public serializer {
 public:
  explicit text_serializer(std::string tag) : tag(std::move(tag)) {}
  bool ready() override { return true; }
  void write() override {}
  void finalize() override {}
  std::string tag;
};

// The unchecked `static_cast` holds only for serializers made by `document_factory`, which is how
// every registry in these tests is bound.
std::string tag_of(std::shared_ptr<serializer> const& s) {
  return static_cast<text_serializer&>(*s).tag;
}

// The factory ignores the context and captures the tag by value, so each binding made with it
// answers with its own tag.
ser::document_serializer_registry::factory_function document_factory(std::string const& tag) {
  return [tag](ser::document_serializer_context const&) { return std::make_shared<text_serializer>(tag); };
}

ser::document_serializer_info document_info(std::string const& extension, std::string const& schema) {
  ser::document_serializer_info info;
  info.extension = extension;
  info.schema = schema;
  return info;
}

// Binding strips a leading '.' and lowercases the extension for the key. The label and description
// default to the extension as given without its dot, "IFCXML", while the id and format use the
// lowercased form.
TEST(document_serializers, BindNormalisesAndLookupsFallBackToAnySchema) {
  search_folder none("no-such-folder");
  ser::document_serializer_registry r;
  r.bind(document_info(".IFCXML", ""), document_factory("xml"), plugin::module());
  auto const& stored = r.entries().at("ifcxml").front();
  EXPECT_EQ(stored.info.extension, "ifcxml");
  EXPECT_EQ(stored.info.label, "IFCXML");
  EXPECT_EQ(stored.info.description, "IFCXML");
  EXPECT_EQ(stored.module.meta().id, "document_ifcxml");
  EXPECT_EQ(stored.module.meta().format, "ifcxml");

  // Three bindings under the key "obj": one for IFC2X3, one for any schema, and a second one for
  // IFC2X3 in another case. The first entry's id carries its schema as a suffix.
  r.bind(document_info("obj", "ifc2x3"), document_factory("obj for IFC2X3"), plugin::module());
  r.bind(document_info("obj", ""), document_factory("obj for any"), plugin::module());
  r.bind(document_info("OBJ", "IFC2X3"), document_factory("second obj for IFC2X3"), plugin::module());
  EXPECT_EQ(r.entries().at("obj")[0].module.meta().id, "document_obj_ifc2x3");
  struct row {
    char const* extension;
    char const* schema;
    char const* tag;
  };
  // "IFC4" has no entry of its own, so the any-schema entry answers. "ifc2x3" matches IFC2X3
  // regardless of case, and the first of the two bindings wins. An empty schema is answered by the
  // first entry under the key.
  for (auto const& c : std::vector<row>{{"obj", "IFC4", "obj for any"},
                                        {"OBJ", "ifc2x3", "obj for IFC2X3"},
                                        {".obj", "", "obj for IFC2X3"}}) {
    ser::document_serializer_context context;
    context.schema = c.schema;
    EXPECT_EQ(tag_of(r.create(c.extension, context)), c.tag) << c.extension << " " << c.schema;
  }
  // The listing holds three serializers although four bindings were made; the repeated IFC2X3
  // binding of "obj" adds no listed serializer.
  EXPECT_EQ(r.serializers().size(), 3u);
  // `find` gives null for an unbound extension, and `create` throws instead. The message echoes
  // the name as passed and adds the schema only when the context names one.
  EXPECT_EQ(r.find("xyz", ""), nullptr);
  expect_throw_text<quorvane::exception>([&] { r.create("xyz", {}); },
                                         "No document serializer registered for xyz");
  ser::document_serializer_context for_ifc4;
  for_ifc4.schema = "IFC4";
  expect_throw_text<quorvane::exception>([&] { r.create("Xyz", for_ifc4); },
                                         "No document serializer registered for Xyz and schema IFC4");
  // A lone '.' names no plugin file, so load one finds nothing.
  EXPECT_FALSE(ser::load_document_serializer_plugin(r, ".", ""));
}

// An empty search folder name points the search at the plugin folder itself.
TEST(document_serializers, TheContextSchemaOverridesTheModelsAndPluginsServeBoth) {
  search_folder plugins("");
  logger log;
  auto const model = registry_test::empty_model("IFC2X3", log);
  ser::document_serializer_registry r;
  std::ostringstream out;
  ser::document_serializer_context context;
  context.model = model.get();
  context.out = &out;
  // The context's schema decides: the plugin for IFC4 is probed and loaded.
  context.schema = "Ifc4";
  // The context's "Ifc4" wins over the model's IFC2X3. The probe loads the IFC4 plugin, whose
  // entry stores the schema as "IFC4".
  r.create("QVDOC", context)->finalize();
  ASSERT_EQ(r.entries().at("qvdoc").size(), 1u);
  EXPECT_EQ(r.entries().at("qvdoc")[0].info.schema, "IFC4");
  EXPECT_TRUE(r.entries().at("qvdoc")[0].module.is_dynamic());
  // The model's schema has no plugin of its own, and the probe names the schema.
  context.schema.clear();
  expect_throw_text<quorvane::exception>([&] { r.create("qvdoc", context); },
                                         "No document serializer registered for qvdoc and schema IFC2X3");
  // The plugin for any schema then serves it.
  EXPECT_TRUE(ser::load_document_serializer_plugin(r, ".QVDOC", ""));
  r.create("qvdoc", context)->finalize();
  // Each `finalize` of the plugin's serializer writes one line, so two lines show that both
  // `create` calls were served by plugins.
  EXPECT_EQ(out.str(), "document qvdoc\ndocument qvdoc\n");
  ASSERT_EQ(r.entries().at("qvdoc").size(), 2u);
  EXPECT_EQ(r.entries().at("qvdoc")[1].info.schema, "");

  // Listing loads plugins into a scratch registry only.
  ser::document_serializer_registry empty;
  std::vector<std::string> listed;
  for (auto const& info : empty.serializers()) listed.push_back(info.extension + "|" + info.schema);
  EXPECT_EQ(listed, (std::vector<std::string>{"qvdoc|", "qvdoc|IFC4"}));
  EXPECT_TRUE(empty.entries().empty());
}

// Where the serializer bound for a schema fails, the one bound for any schema serves the
// same call, and every later one; the failure is warned about once. Both are bound by a
// load of every plugin, or by a load of each.
TEST(document_serializers, ASerializerForAnySchemaServesWhereTheOneForTheSchemaFails) {
  // Copies the throwing factory under the file name probed for schema S0, and the working plugin
  // under the plain name for any schema, so both names the registry probes exist side by side.
  test::temporary_directory const scratch("quorvane_document_fallback");
  fs::path const for_s0 = scratch.path() / "quorvane_document_qva_s0.so";
  fs::copy_file(registry_test::plugin_folder("faults") + "/quorvane_document_qva_s0_factory_throws.so",
                for_s0);
  fs::copy_file(registry_test::plugin_folder("policy") + "/quorvane_document_qva.so",
                scratch.path() / "quorvane_document_qva.so");
  struct row {
    char const* name;
    std::function<void(ser::document_serializer_registry&)> bind;
  };
  std::vector<row> const rows = {
      {"load all", [](ser::document_serializer_registry& r) { ser::load_document_serializer_plugins(r); }},
      {"load each",
       [](ser::document_serializer_registry& r) {
         EXPECT_TRUE(ser::load_document_serializer_plugin(r, "qva", "S0"));
         EXPECT_TRUE(ser::load_document_serializer_plugin(r, "qva", ""));
       }},
  };
  // Each row uses a fresh registry and root log capture. The search paths point at the scratch
  // folder and are cleared at the end so that the next row and later tests do not see them.
  for (row const& r : rows) {
    SCOPED_TRACE(r.name);
    quorvane::plugin::set_search_paths({scratch.path().native()});
    test::root_log_capture const log;
    ser::document_serializer_registry registry;
    r.bind(registry);
    ASSERT_EQ(registry.entries().at("qva").size(), 2u);
    std::ostringstream out;
    ser::document_serializer_context context;
    // The lowercase "s0" matches the binding for S0, whose factory throws. The any-schema binding
    // then makes the serializer for the same call.
    context.schema = "s0";
    context.out = &out;
    // Two calls: both are served, yet the single expected warning shows the failure is reported
    // once.
    for (int call = 0; call < 2; ++call) {
      std::shared_ptr<serializer> const made = registry.create("qva", context);
      ASSERT_NE(made, nullptr);
      made->finalize();
    }
    EXPECT_EQ(out.str(), "document qva\ndocument qva\n");
    // The warning names the copied file and the schema in its bound form, "S0".
    expect_root_warnings({for_s0.native() +
                          " is not a valid plugin: the factory of qva for S0 failed: factory refused"});
    quorvane::plugin::clear_search_paths();
  }
}

// Carries the tag of the factory that made it; `tag_of` below casts to this type, so it must be
// used only on serializers from `geometry_factory`.
class stream_geometry_serializer : public geometry_serializer {
 public:
  explicit stream_geometry_serializer(std::string tag) : tag(std::move(tag)) {}
  bool ready() override { return true; }
  void write(element const&) override {}
  void finalize() override {}
  std::string tag;
};

ser::geometry_serializer_registry::factory_function geometry_factory(std::string const& tag) {
  return [tag](ser::geometry_serializer_context const&) {
    return std::make_shared<stream_geometry_serializer>(tag);
  };
}

std::string tag_of(std::shared_ptr<geometry_serializer> const& s) {
  return static_cast<stream_geometry_serializer&>(*s).tag;
}

TEST(geometry_serializers, OneSerializerUnderSeveralExtensions) {
  search_folder none("no-such-folder");
  ser::geometry_serializer_registry r;
  ser::geometry_serializer_info obj;
  // A name with no extensions becomes the single key ".obj". The name is lowercased to "obj",
  // while the label and description keep "OBJ".
  obj.name = "OBJ";
  r.bind(obj, geometry_factory("obj"), {}, plugin::module());
  auto const& e = r.entries().at(".obj");
  EXPECT_EQ(e.info.name, "obj");
  EXPECT_EQ(e.info.label, "OBJ");
  EXPECT_EQ(e.info.description, "OBJ");
  EXPECT_EQ(e.info.extensions, std::vector<std::string>{".obj"});
  EXPECT_EQ(e.module.meta().id, "geometry_obj");
  EXPECT_EQ(e.module.meta().format, "obj");
  // Lookup accepts any letter case, with or without the leading dot.
  for (char const* name : {"OBJ", "obj", ".obj"}) {
    EXPECT_EQ(tag_of(r.create(name, {})), "obj") << name;
  }
  ser::geometry_serializer_context context;
  r.configure("obj", context);  // bound without a configure function: nothing happens

  ser::geometry_serializer_info gltf;
  gltf.name = "gltf";
  // Listed extensions become the keys, lowercased with a leading dot. This takes ".obj" over, so
  // the first serializer has no key left and the listing counts only one.
  gltf.extensions = {"glb", ".GLTF", "obj"};
  r.bind(gltf, geometry_factory("gltf"), {}, plugin::module());
  EXPECT_EQ(r.entries().at(".glb").info.extensions, (std::vector<std::string>{".glb", ".gltf", ".obj"}));
  EXPECT_EQ(tag_of(r.create(".gltf", {})), "gltf");
  EXPECT_EQ(tag_of(r.create("obj", {})), "gltf");
  EXPECT_EQ(r.serializers().size(), 1u);

  ser::geometry_serializer_info nameless;
  // A binding with neither a name nor extensions adds no key, so the entry count stays at three.
  r.bind(nameless, geometry_factory("none"), {}, plugin::module());
  EXPECT_EQ(r.entries().size(), 3u);
  EXPECT_FALSE(r.has("svg"));
  EXPECT_EQ(r.find("svg"), nullptr);
  expect_throw_text<quorvane::exception>([&] { r.create("SVG", {}); },
                                         "No geometry serializer registered for SVG");
  // `configure` on an unbound name throws the same text as `create`.
  expect_throw_text<quorvane::exception>([&] { r.configure("svg", context); },
                                         "No geometry serializer registered for svg");
}

TEST(geometry_serializers, APluginWithSeveralExtensionsAndAConfigureFunction) {
  search_folder plugins("");
  ser::geometry_serializer_registry r;
  EXPECT_FALSE(r.entries().count(".qvg"));
  ser::geometry_serializer_context context;
  std::ostringstream out;
  context.out = &out;
  // Configuring an unbound name loads its plugin and runs the plugin's configure function, which
  // writes the "prepared-by" option into the caller's context.
  r.configure("QVGEO", context);
  EXPECT_EQ(context.options.at("prepared-by"), "qvgeo");
  // The other extensions came with the plugin.
  r.create(".qvg", context)->finalize();
  r.create("QVGEO.TXT", context)->finalize();
  EXPECT_EQ(out.str(), "geometry qvgeo qvgeo\ngeometry qvgeo qvgeo\n");
  // The plugin's three keys are its name and the two extensions used above.
  EXPECT_EQ(r.entries().size(), 3u);
  // A second plugin-less rebinding of one key leaves the others to the plugin.
  ser::geometry_serializer_info other;
  other.name = "other";
  other.extensions = {"qvg"};
  // Rebinding only ".qvg" replaces that one key; ".qvgeo" keeps the plugin's dynamic module.
  r.bind(other, geometry_factory("other"), {}, plugin::module());
  EXPECT_TRUE(r.entries().at(".qvgeo").module.is_dynamic());
  EXPECT_EQ(r.entries().at(".qvg").info.name, "other");
}

// A plugin file whose configure function throws is warned about and the next file
// configures the caller's context, which keeps nothing of what the failing one set: when
// configuring loads the serializer, and when a load of every plugin bound the failing
// file first (the working one is then noted as left out, and the failing one keeps its
// binding, to be asked again on the next call).
TEST(geometry_serializers, AConfigureFunctionThatThrowsHidesNoOtherFile) {
  // Two files with the same name in two folders: the one in configure_a has a configure function
  // that throws, and the one in configure_b works.
  std::string const failing = registry_test::plugin_folder("configure_a") + "/quorvane_geometry_qvconf.so";
  std::string const working = registry_test::plugin_folder("configure_b") + "/quorvane_geometry_qvconf.so";
  struct row {
    char const* name;
    bool load_all_first;
  };
  for (row const& r : {row{"configure loads", false}, row{"bound by load all", true}}) {
    SCOPED_TRACE(r.name);
    search_folder both{"configure_a", "configure_b"};
    test::root_log_capture const log;
    ser::geometry_serializer_registry registry;
    std::vector<std::string> expected;
    if (r.load_all_first) {
      ser::load_geometry_serializer_plugins(registry);
      ASSERT_EQ(registry.entries().at(".qvconf").module.path(), failing);
      // Records are compared as the severity number followed by the message. A load of every
      // plugin keeps the first file found and logs the second as a notice.
      expected.push_back(std::to_string(logger::notice) + "Skipped geometry serializer .qvconf of plugin " +
                         working + ": already bound by " + failing);
    }
    ser::geometry_serializer_context context;
    // The failing configure function throws and is warned about. The working file then configures
    // the same context, which ends with only its option.
    registry.configure("QVCONF", context);
    EXPECT_EQ(context.options, (std::map<std::string, std::string>{{"prepared-by", "qvconf"}}));
    expected.push_back(std::to_string(logger::warning) + failing +
                       " is not a valid plugin: the configure function of .qvconf failed: "
                       "configure refused");
    std::vector<std::string> records;
    for (auto const& m : logger::root().messages()) records.push_back(std::to_string(m.severity) + m.message);
    EXPECT_EQ(records, expected);
    // After the load of every plugin, the key stays with the failing file; when configure did the
    // loading, the key ends with the working file.
    EXPECT_EQ(registry.entries().at(".qvconf").module.path(), r.load_all_first ? failing : working);
    EXPECT_EQ(is_open("configure_a", "geometry_qvconf"), r.load_all_first);
    // The working file served the one call only where the failing one stays bound.
    EXPECT_EQ(is_open("configure_b", "geometry_qvconf"), !r.load_all_first);
  }
}

// A file whose factory failed for one extension is not kept under its others: asked for
// the second extension afterwards, the working file's serializer is made.
TEST(geometry_serializers, AFactoryThatThrowsStaysUnderNoOtherExtension) {
  // In several_a the factory throws for ".qvseveral"; in several_b it works. The first `create`
  // falls through to several_b, and "qvs", the second extension, is then served by several_b as
  // well.
  search_folder both{"several_a", "several_b"};
  test::root_log_capture const log;
  ser::geometry_serializer_registry r;
  ser::geometry_serializer_context context;
  EXPECT_NE(r.create("qvseveral", context), nullptr);
  EXPECT_NE(r.create("qvs", context), nullptr);
  expect_root_warnings({registry_test::plugin_folder("several_a") +
                        "/quorvane_geometry_qvseveral.so is not a valid plugin: the factory "
                        "of .qvseveral failed: factory refused"});
  // The failing file's library is closed, and its other extension does not stay bound to it.
  EXPECT_FALSE(is_open("several_a", "geometry_qvseveral"));
  EXPECT_TRUE(is_open("several_b", "geometry_qvseveral"));
}

// Overrides only `backend_name`, so every other call reaches the base tree's refusal, whose
// message names this backend.
class rtree_only_names_itself : public tree {
 public:
  std::string backend_name() const override { return "rtree"; }
};

// Each row gives the operation text that the thrown message must end with, after "Tree backend
// 'rtree' does not support ".
TEST(trees, BaseOperationsRefuseNamingBackendAndOperation) {
  rtree_only_names_itself t;
  tree::point const p{0, 0, 0};
  std::vector<express::base> const none;
  struct row {
    char const* operation;
    std::function<void()> call;
  };
  std::vector<row> const rows = {
      {"add_element()", [&] { t.add_element(nullptr); }},
      {"select_box(entity)", [&] { t.select_box(express::base(), false, 0.0); }},
      {"select_box(point)", [&] { t.select_box(p); }},
      {"select_box(bounds)", [&] { t.select_box(tree::bounds{p, p}, false); }},
      {"select(entity)", [&] { t.select(express::base(), false, 0.0); }},
      {"select(element)", [&] { t.select(static_cast<element const*>(nullptr), false, 0.0); }},
      {"select(point)", [&] { t.select(p, 0.0); }},
      {"select_ray()", [&] { t.select_ray(p, p, 1.0); }},
      {"clash_intersection_many()", [&] { t.clash_intersection_many(none, none, 0.0, false); }},
      {"clash_collision_many()", [&] { t.clash_collision_many(none, none, false); }},
      {"clash_clearance_many()", [&] { t.clash_clearance_many(none, none, 0.0, false); }},
      {"distances()", [&] { t.distances(); }},
      {"protrusion_distances()", [&] { t.protrusion_distances(); }},
      {"enable_face_styles()", [&] { static_cast<tree const&>(t).enable_face_styles(); }},
      {"enable_face_styles(bool)", [&] { t.enable_face_styles(true); }},
      {"styles()", [&] { t.styles(); }},
  };
  for (auto const& r : rows) {
    expect_throw_text<quorvane::exception>(r.call, std::string("Tree backend 'rtree' does not support ") +
                                                       r.operation);
  }
}

TEST(trees, HexTextAndManifoldTriangleLists) {
  rtree_only_names_itself t;
  // Gives two lowercase hex digits per byte, so the bytes 0x00, 0xAB, 0x10 become "00ab10", and no
  // bytes give an empty string.
  EXPECT_EQ(t.uint8_to_b64({0x00, 0xAB, 0x10}), "00ab10");
  EXPECT_EQ(t.uint8_to_b64({}), "");
  struct row {
    char const* name;
    std::vector<int> indices;
    bool manifold;
  };
  // An empty list counts as manifold. A list is manifold when every edge is met once in each
  // direction. One flipped face sends an edge twice the same way, and a list whose length is not a
  // multiple of three fails.
  std::vector<row> const rows = {
      {"empty", {}, true},
      {"one triangle", {0, 1, 2}, false},
      {"two opposite triangles", {0, 1, 2, 0, 2, 1}, true},
      {"tetrahedron", {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3}, true},
      {"tetrahedron with a flipped face", {0, 1, 2, 0, 1, 3, 1, 2, 3, 2, 0, 3}, false},
      {"an edge used twice one way and once the other, the rest open", {0, 1, 2, 0, 1, 3, 1, 0, 4}, false},
      {"a dangling index", {0, 1, 2, 0, 2, 1, 7}, false},
      {"two dangling indices", {0, 1}, false},
  };
  for (auto const& r : rows) EXPECT_EQ(tree::is_manifold(r.indices), r.manifold) << r.name;
}

TEST(trees, ADottedMixedCaseBackendFromItsPlugin) {
  // The tree plugin id is lowercased and each '.' becomes '_', so "Foo.Bar" gives
  // "geometry_tree_foo_bar".
  EXPECT_EQ(trees::tree_plugin_metadata("Foo.Bar").id, "geometry_tree_foo_bar");
  search_folder plugins("");
  // The plugin is found from a name in any case. The backend then names itself as the plugin
  // spells it, "Test.RTree", while the registry key is lowercased with the dot kept.
  auto const t = trees::construct("TEST.RTREE");
  EXPECT_EQ(t->backend_name(), "Test.RTree");
  EXPECT_TRUE(trees::tree_registry_instance().has("test.rtree"));
  EXPECT_EQ(trees::tree_registry_instance().entries().count("test.rtree"), 1u);
  // With the search folder moved to a missing one, an unbound name finds no file, and the error
  // echoes the name as passed.
  search_folder none("no-such-folder");
  expect_throw_text<quorvane::exception>([] { trees::construct("Test.Nothing"); },
                                         "No geometry tree registered for Test.Nothing");
}

}  // namespace
