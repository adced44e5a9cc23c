// The five geometry plugin registries side by side: how each normalises its keys, what
// a second binding of a key does, which file "load one" probes for and what it returns,
// whether `has` loads, and what a file that fails to load does to "load all". Each row
// drives a fresh registry of its kind through the same operations.
#include "geometry/conversion/registry_test_support.h"
#include "geometry/geometry_test_support.h"
#include "support/inert_mapping.h"

#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/conversion/document_serializer.h>
#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/geometry_serializer.h>
#include <quorvane/geometry/conversion/kernel_registry.h>
#include <quorvane/geometry/conversion/mapping_registry.h>
#include <quorvane/geometry/conversion/plugin_registry.h>
#include <quorvane/geometry/conversion/tree_registry.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::geom;
using registry_test::search_folder;

// Which factory made the last object: every factory of these tests writes its tag here.
std::string made_by;

class tag_kernel : public kernels::abstract_kernel {
 public:
  using abstract_kernel::abstract_kernel;
  bool supports_boolean_operations() const override { return false; }
  bool convert_openings(express::base const&, opening_list const&,
                        std::vector<conversion_result> const&, taxonomy::matrix4 const&,
                        std::vector<conversion_result>&) override {
    return false;
  }
  abstract_kernel* clone(logger& log) const override { return new tag_kernel(name_, settings_, log); }
};

class tag_mapping : public test::inert_mapping {
 public:
  using inert_mapping::inert_mapping;
  void initialize_settings() override {
    if (fail_settings) throw std::runtime_error("settings refused");
    settings_.get<settings_detail::LengthUnitScale>().value = 0.001;
  }

  static bool fail_settings;
};
bool tag_mapping::fail_settings = false;

class tag_tree : public tree {
 public:
  std::string backend_name() const override { return "tagged"; }
};

class tag_serializer : public serializer {
 public:
  bool ready() override { return true; }
  void write() override {}
  void finalize() override {}
};

class tag_geometry_serializer : public geometry_serializer {
 public:
  bool ready() override { return true; }
  void write(element const&) override {}
  void finalize() override {}
};

// The same operations on a fresh registry of one kind. `name` is what a caller passes:
// a schema, kernel, tree or serializer name, or a document extension (whose schema is
// fixed per row).
struct registry_ops {
  std::function<void(std::string const& name, std::string const& tag)> bind;
  std::function<std::vector<std::string>()> keys;
  // Entries under the key of `name`.
  std::function<std::size_t(std::string const& name)> count;
  // The tag of the factory that made the object, after the registry's own lookup.
  std::function<std::string(std::string const& name)> create;
  std::function<bool(std::string const& name)> has;
  std::function<bool(std::string const& name)> load_one;
  std::function<void()> load_all;
  // Bound, without loading.
  std::function<bool(std::string const& name)> bound;
};

template <typename Map>
std::vector<std::string> keys_of(Map const& entries) {
  std::vector<std::string> keys;
  for (auto const& item : entries) keys.push_back(item.first);
  return keys;
}

template <typename Map>
std::size_t count_of(Map const& entries, std::string const& key) {
  auto const it = entries.find(key);
  return it == entries.end() ? 0 : 1;
}

registry_ops mapping_ops() {
  auto r = std::make_shared<geom::impl::mapping_registry>();
  registry_ops ops;
  ops.bind = [r](std::string const& name, std::string const& tag) {
    r->bind(name, [tag](file* m, settings& s, logger&) { made_by = tag; return new tag_mapping(m, s); },
            plugin::module());
  };
  ops.keys = [r] { return keys_of(r->entries()); };
  ops.count = [r](std::string const& name) { return count_of(r->entries(), registry_core::lower(name)); };
  ops.create = [r](std::string const& name) {
    logger log;
    auto model = registry_test::empty_model(name, log);
    settings s;
    std::unique_ptr<abstract_mapping> m(r->construct(model.get(), s, log));
    return made_by;
  };
  ops.has = [r](std::string const& name) { return r->has(name); };
  ops.load_one = [r](std::string const& name) { return geom::impl::load_mapping_plugin(*r, name); };
  ops.load_all = [r] { geom::impl::load_mapping_plugins(*r); };
  ops.bound = [r](std::string const& name) { return r->has(name); };
  return ops;
}

registry_ops kernel_ops() {
  auto r = std::make_shared<kernels::kernel_registry>();
  registry_ops ops;
  ops.bind = [r](std::string const& name, std::string const& tag) {
    r->bind(kernels::kernel_info{name, false},
            [tag](file*, settings& s, logger& log) { made_by = tag; return new tag_kernel(tag, s, log); },
            plugin::module());
  };
  ops.keys = [r] { return keys_of(r->entries()); };
  ops.count = [r](std::string const& name) { return count_of(r->entries(), registry_core::lower(name)); };
  ops.create = [r](std::string const& name) {
    logger log;
    settings s;
    return std::string(r->create(name, nullptr, s, log)->backend_id());
  };
  ops.has = [r](std::string const& name) { return r->has(name); };
  ops.load_one = [r](std::string const& name) { return kernels::load_kernel_plugin(*r, name); };
  ops.load_all = [r] { kernels::load_kernel_plugins(*r); };
  ops.bound = [r](std::string const& name) { return r->has(name); };
  return ops;
}

registry_ops tree_ops() {
  auto r = std::make_shared<trees::tree_registry>();
  registry_ops ops;
  ops.bind = [r](std::string const& name, std::string const& tag) {
    r->bind(trees::tree_info{name}, [tag] { made_by = tag; return new tag_tree; }, plugin::module());
  };
  ops.keys = [r] { return keys_of(r->entries()); };
  ops.count = [r](std::string const& name) { return count_of(r->entries(), registry_core::lower(name)); };
  ops.create = [r](std::string const& name) { r->create(name); return made_by; };
  ops.has = [r](std::string const& name) { return r->has(name); };
  ops.load_one = [r](std::string const& name) { return trees::load_tree_plugin(*r, name); };
  ops.load_all = [r] { trees::load_tree_plugins(*r); };
  ops.bound = [r](std::string const& name) { return r->has(name); };
  return ops;
}

registry_ops document_ops(std::string const& schema) {
  auto r = std::make_shared<serializers::document_serializer_registry>();
  registry_ops ops;
  ops.bind = [r, schema](std::string const& name, std::string const& tag) {
    serializers::document_serializer_info info;
    info.extension = name;
    info.schema = schema;
    r->bind(info,
            [tag](serializers::document_serializer_context const&) {
              made_by = tag;
              return std::make_shared<tag_serializer>();
            },
            plugin::module());
  };
  ops.keys = [r] { return keys_of(r->entries()); };
  ops.count = [r](std::string const& name) {
    std::string key = registry_core::lower(name);
    if (!key.empty() && key[0] == '.') key.erase(0, 1);
    auto const it = r->entries().find(key);
    return it == r->entries().end() ? std::size_t(0) : it->second.size();
  };
  ops.create = [r, schema](std::string const& name) {
    serializers::document_serializer_context c;
    c.schema = schema;
    r->create(name, c);
    return made_by;
  };
  ops.has = [r, schema](std::string const& name) { return r->has(name, schema); };
  ops.load_one = [r, schema](std::string const& name) {
    return serializers::load_document_serializer_plugin(*r, name, schema);
  };
  ops.load_all = [r] { serializers::load_document_serializer_plugins(*r); };
  ops.bound = [r, schema](std::string const& name) { return r->has(name, schema); };
  return ops;
}

registry_ops geometry_serializer_ops() {
  auto r = std::make_shared<serializers::geometry_serializer_registry>();
  registry_ops ops;
  ops.bind = [r](std::string const& name, std::string const& tag) {
    serializers::geometry_serializer_info info;
    info.name = name;
    r->bind(info,
            [tag](serializers::geometry_serializer_context const&) {
              made_by = tag;
              return std::make_shared<tag_geometry_serializer>();
            },
            {}, plugin::module());
  };
  ops.keys = [r] { return keys_of(r->entries()); };
  auto key_of = [](std::string const& name) {
    std::string key = registry_core::lower(name);
    return key.empty() || key[0] == '.' ? key : "." + key;
  };
  ops.count = [r, key_of](std::string const& name) { return count_of(r->entries(), key_of(name)); };
  ops.create = [r](std::string const& name) {
    r->create(name, serializers::geometry_serializer_context());
    return made_by;
  };
  ops.has = [r](std::string const& name) { return r->has(name); };
  ops.load_one = [r](std::string const& name) {
    return serializers::load_geometry_serializer_plugin(*r, name);
  };
  ops.load_all = [r] { serializers::load_geometry_serializer_plugins(*r); };
  ops.bound = [r, key_of](std::string const& name) { return r->entries().count(key_of(name)) != 0; };
  return ops;
}

struct registry_row {
  char const* name;
  std::function<registry_ops()> make;
  // Keys: what binding `key_input` stores.
  char const* key_input;
  std::vector<std::string> keys;
  // A second binding of the same name in another letter case: which factory answers,
  // and how many entries the key holds.
  char const* duplicate_winner;
  std::size_t duplicate_entries;
  // Probes: a name in an unusual letter case whose plugin file is in probes/.
  char const* probe_name;
  bool has_loads;
  // The file in other/ that load one of "qvother" meets, and its registration symbol.
  char const* other_file;
  char const* symbol;
};

std::vector<registry_row> const registry_rows = {
    {"mapping", mapping_ops, "Qv.Key-Name", {"qv.key-name"}, "second", 1, "qvPROBE", false,
     "geometry_mapping_qvother", "quorvane_register_mapping_plugin_v1 did not bind qvother"},
    {"kernel", kernel_ops, "Qv.Key-Name", {"qv.key-name"}, "second", 1, "PROBE-kernel", false,
     "geometry_kernel_qvother", "quorvane_register_kernel_plugin_v1 did not bind qvother"},
    {"tree", tree_ops, "Qv.Key-Name", {"qv.key-name"}, "second", 1, "probe.TREE", false,
     "geometry_tree_qvother", "quorvane_register_tree_plugin_v1 did not bind qvother"},
    {"document_serializer", [] { return document_ops("IFC4"); }, ".Qv.Key-Name", {"qv.key-name"},
     "first", 2, ".QVPROBE", false, "document_qvother_ifc4",
     "quorvane_register_document_serializer_plugin_v1 did not bind qvother for IFC4"},
    {"geometry_serializer", geometry_serializer_ops, "Qv.Key-Name", {".qv.key-name"}, "second", 1,
     ".QvProbe", true, "geometry_qvother",
     "quorvane_register_geometry_serializer_plugin_v1 did not bind .qvother"},
};

class registries : public geometry_test_support::root_log_records,
                   public ::testing::WithParamInterface<registry_row> {};

TEST_P(registries, KeysAreNormalisedAtBind) {
  search_folder none("no-such-folder");
  registry_ops ops = GetParam().make();
  ops.bind(GetParam().key_input, "k");
  EXPECT_EQ(ops.keys(), GetParam().keys);
}

TEST_P(registries, DuplicateBindInAnotherCase) {
  search_folder none("no-such-folder");
  registry_ops ops = GetParam().make();
  ops.bind("QvDup", "first");
  ops.bind("qvdup", "second");
  made_by.clear();
  EXPECT_EQ(ops.create("QVDUP"), GetParam().duplicate_winner);
  EXPECT_EQ(ops.count("qvDup"), GetParam().duplicate_entries);
}

TEST_P(registries, LoadOneProbesTheFileNamedAfterTheNormalisedName) {
  search_folder probes("probes");
  {
    registry_ops ops = GetParam().make();
    EXPECT_EQ(ops.has(GetParam().probe_name), GetParam().has_loads);
    EXPECT_EQ(ops.bound(GetParam().probe_name), GetParam().has_loads);
  }
  registry_ops ops = GetParam().make();
  EXPECT_TRUE(ops.load_one(GetParam().probe_name));
  EXPECT_TRUE(ops.bound(GetParam().probe_name));
}

// A file named for the name asked whose registration binds another name does not give
// what was asked: warned about, and what it bound stays.
TEST_P(registries, LoadOneOfAFileThatBindsAnotherName) {
  search_folder other("other");
  registry_ops ops = GetParam().make();
  EXPECT_FALSE(ops.load_one("qvother"));
  EXPECT_FALSE(ops.bound("qvother"));
  EXPECT_TRUE(ops.bound("qvelsewhere"));
  std::vector<std::string> warnings;
  for (auto const& m : logger::root().messages()) {
    EXPECT_EQ(m.severity, logger::warning);
    warnings.push_back(m.message);
  }
  std::string const file =
      registry_test::plugin_folder("other") + "/quorvane_" + GetParam().other_file + ".so";
  EXPECT_EQ(warnings,
            std::vector<std::string>{file + " is not a valid plugin: " + GetParam().symbol});
}

// A file that fails the interface check in the middle of the sorted list hides nothing:
// every registry logs it and goes on with the next file.
TEST_P(registries, LoadAllMeetsAFileThatFailsTheInterfaceCheck) {
  search_folder policy("policy");
  registry_ops ops = GetParam().make();
  EXPECT_NO_THROW(ops.load_all());
  EXPECT_TRUE(ops.bound("qva"));
  EXPECT_FALSE(ops.bound("qvb"));
  EXPECT_TRUE(ops.bound("qvc"));
  // One warning per broken file the prefix meets (the geometry serializers' prefix meets
  // those of the other kinds too), naming it; no code, no instance.
  std::size_t logged = 0;
  std::string const named = "qvb.so is not a valid plugin: Incompatible plugin ABI (plugin api 1";
  for (auto const& m : logger::root().messages()) {
    EXPECT_EQ(m.severity, logger::warning);
    EXPECT_STREQ(m.code, "");
    EXPECT_NE(m.message.find(named), std::string::npos) << m.message;
    ++logged;
  }
  EXPECT_GT(logged, 0u);
}

// Names that a caller passes become part of a plugin file name: anything beyond
// [A-Za-z0-9_.-], or a leading '.' segment, is simply not found.
TEST_P(registries, UnsafeNamesAreNotFound) {
  search_folder probes("probes");
  registry_ops ops = GetParam().make();
  for (std::string const& name : std::vector<std::string>{"../probes/qvprobe", "qv/probe", "..", "..qvprobe", std::string("qv\0probe", 8), "qv probe",
        "qv\xc3\xa9", "qvprobe*"}) {
    EXPECT_FALSE(ops.load_one(name)) << name;
    EXPECT_FALSE(ops.has(name)) << name;
  }
  EXPECT_TRUE(ops.keys().empty());
}

INSTANTIATE_TEST_SUITE_P(five, registries, ::testing::ValuesIn(registry_rows),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
