// Kernel construction from names (plain, hybrid, cached, from plugin files) and the
// hybrid kernel: which part converts, which part's openings and failures count, how the
// position flags shape logging, and how settings and clones reach the parts.
#include "geometry/conversion/registry_test_support.h"
#include "geometry/geometry_test_support.h"
#include "support/inert_mapping.h"

#include <quorvane/geometry/conversion/hybrid_kernel.h>
#include <quorvane/geometry/conversion/kernel_registry.h>
#include <quorvane/geometry/conversion/mapping_registry.h>
#include <quorvane/geometry/taxonomy/matrix4.h>
#include <quorvane/geometry/taxonomy/surface.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::geom;
using geometry_test_support::face_of;
using geometry_test_support::square;
using registry_test::expect_throw_text;
using registry_test::search_folder;

// The three outcomes a scripted kernel can be told to give: append one result and return true,
// return false, or throw a runtime_error whose text is its name followed by "refuses".
enum class act { converts, fails, throws };
// A scripted kernel's behaviour; `booleans` is what supports_boolean_operations reports. The
// default script converts without boolean support.
struct script {
  act action = act::converts;
  bool booleans = false;
};
// What each scripted kernel does, by its name, and the kernels asked, in order.
std::map<std::string, script> scripts;
// Both convert_impl and convert_openings append here, so the order in which a hybrid consults its
// parts can be compared. It is global and outlives each test, so SetUp and the tests clear it.
std::vector<std::string> asked;

// A shape that only says which kernel made it.
class named_shape : public conversion_result_shape {
 public:
  // Only kernel_name and the three trivial queries answer; every other override throws through
  // unused(), so a test that reaches them fails loudly.
  explicit named_shape(std::string kernel) : kernel_(std::move(kernel)) {}
  std::string_view kernel_name() const override { return kernel_; }
  void triangulate(settings, taxonomy::matrix4 const&, triangulation*, int, int, logger&) const override {
    unused();
  }
  void serialize(taxonomy::matrix4 const&, std::string&) const override { unused(); }
  bool is_closed() const override { return false; }
  opaque_number area() const override { return {}; }
  opaque_number volume() const override { return {}; }
  conversion_result_shape* to_compound() const override { unused(); }
  conversion_result_shape* add(conversion_result_shape const*) override { unused(); }
  conversion_result_shape* moved(std::shared_ptr<taxonomy::matrix4>) const override { unused(); }
  bool calculate_projected_surface_area(std::shared_ptr<taxonomy::matrix4> const&, double&, double&,
                                        double&, double) const override {
    unused();
  }

 private:
  [[noreturn]] static void unused() { throw std::logic_error("not used by these tests"); }
  std::string kernel_;
};

// Builds a result whose shape reports `kernel`, so tests can tell which part produced a result by
// reading shape->kernel_name().
conversion_result result_of(std::string const& kernel) {
  conversion_result r;
  r.placement = std::make_shared<taxonomy::matrix4>();
  r.shape = std::make_shared<named_shape>(kernel);
  return r;
}

// Converts shells as its script says; gives openings back as they are.
class scripted_kernel : public kernels::abstract_kernel {
 public:
  using abstract_kernel::abstract_kernel;
  using abstract_kernel::convert_impl;
  // The name is recorded before the script is read, so a part that throws or fails still shows up
  // in `asked`. scripts[name_] inserts a default, converting script for a name that was never
  // scripted.
  bool convert_impl(std::shared_ptr<taxonomy::shell>, std::vector<conversion_result>& results) override {
    asked.push_back(name_);
    switch (scripts[name_].action) {
      case act::throws:
        throw std::runtime_error(name_ + " refuses");
      case act::fails:
        return false;
      case act::converts:
        break;
    }
    results.push_back(result_of(name_));
    return true;
  }
  bool supports_boolean_operations() const override { return scripts[name_].booleans; }
  // Also recorded in `asked`; any action other than converts returns false and leaves `results`
  // alone, otherwise `results` is replaced by the incoming shapes.
  bool convert_openings(express::base const&, opening_list const&,
                        std::vector<conversion_result> const& shapes, taxonomy::matrix4 const&,
                        std::vector<conversion_result>& results) override {
    asked.push_back(name_);
    if (scripts[name_].action != act::converts) return false;
    results = shapes;
    return true;
  }
  // The clone keeps the name and settings but writes to the logger it is given.
  abstract_kernel* clone(logger& log) const override { return new scripted_kernel(name_, settings_, log); }
};

// The mapping of the models here: every item has openings while `with_openings` is set.
bool with_openings = false;

// Gives every item one default-constructed opening while `with_openings` is set and none
// otherwise; this flag is what steers the hybrid's opening-related choices in
// TheFirstPartThatConvertsAnswers.
class openings_mapping : public quorvane::test::inert_mapping {
 public:
  using inert_mapping::inert_mapping;
  std::vector<express::base> openings(express::base const&) override {
    return with_openings ? std::vector<express::base>(1) : std::vector<express::base>();
  }
};

// Overwrites the script on every call, and binds into the process-wide registry, so bindings from
// earlier tests and rows stay visible. The lambda captures the name by value because it outlives
// this call.
void bind_scripted(std::string const& name, script s = {}) {
  scripts[name] = s;
  kernels::kernel_registry_instance().bind(
      kernels::kernel_info{name, false},
      [name](file*, settings& st, logger& log) { return new scripted_kernel(name, st, log); },
      plugin::module());
}

class hybrid_kernels : public ::testing::Test {
 protected:
  // Records output format lets codes() read messages back. The mapping for schema QVHYBRID is
  // bound before the model is made, and the globals shared with the scripted kernels are reset
  // because they survive from earlier tests.
  void SetUp() override {
    log.output_format(logger::records);
    geom::impl::mapping_implementations().bind(
        "QVHYBRID", [](file* m, settings& s, logger&) { return new openings_mapping(m, s); });
    model = registry_test::empty_model("QVHYBRID", log);
    asked.clear();
    with_openings = false;
  }

  std::unique_ptr<kernels::abstract_kernel> make(std::string const& name) {
    return kernels::construct(model.get(), name, s, log);
  }

  // Each message as "code text", for example "GEO027 kb refuses".
  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    for (auto const& m : log.messages()) out.push_back(std::string(m.code) + " " + m.message);
    return out;
  }

  logger log;
  settings s;
  std::unique_ptr<file> model;
  // Kept for the fixture's whole life; tests that need plugin files open their own
  // search_folder("") on top of it.
  search_folder no_plugins{"no-such-folder"};
};

// What a hybrid part looks like from outside: its backend_id and its two position flags.
struct part_view {
  std::string name;
  bool propagate_errors;
  bool last_resort;
  bool operator==(part_view const& o) const {
    return name == o.name && propagate_errors == o.propagate_errors && last_resort == o.last_resort;
  }
};

// Lets gtest print mismatching parts readably, for example "alpha propagates last".
std::ostream& operator<<(std::ostream& os, part_view const& p) {
  return os << p.name << (p.propagate_errors ? " propagates" : "") << (p.last_resort ? " last" : "");
}

// Returns an empty list for a kernel that is not a hybrid, so a row expecting {} asserts that a
// plain kernel was made.
std::vector<part_view> parts_of(kernels::abstract_kernel const& k) {
  std::vector<part_view> out;
  auto const* h = dynamic_cast<kernels::hybrid_kernel const*>(&k);
  if (h == nullptr) return out;
  for (auto const& p : h->parts()) {
    out.push_back({std::string(p->backend_id()), p->propagate_errors_, p->last_resort_});
  }
  return out;
}

struct name_row {
  char const* name;
  std::vector<part_view> parts;  // of the hybrid kernel made; none for a plain kernel
  char const* backend;           // backend_id of the kernel made, or empty
  char const* error;             // message of the exception, or empty
};

// The rows show how names resolve. Prefix matching ignores case and takes the longest bound name,
// so "hybrid-ab-a" splits into ab then a. The first part propagates errors and the last is the
// last resort; a single part is both. A hybrid keeps the name as written, while a plain kernel
// reports its bound name ("ALPHA" gives alpha). A prefix that is not followed by "-" makes the
// name invalid, as with "qr" or "alphabeta".
TEST_F(hybrid_kernels, NamesBecomeKernelsOrTheirErrors) {
  // Names chosen so that one is a prefix of another ("a"/"ab", "alpha"/"alphabeta"), which
  // exercises the longest-match rule.
  for (char const* k : {"alpha", "beta", "a", "ab", "q"}) bind_scripted(k);
  std::vector<name_row> const rows = {
      {"HYBRID-Alpha-Beta", {{"alpha", true, false}, {"beta", false, true}}, "HYBRID-Alpha-Beta", ""},
      {"hybrid-ab-a", {{"ab", true, false}, {"a", false, true}}, "hybrid-ab-a", ""},
      {"hybrid-alpha", {{"alpha", true, true}}, "hybrid-alpha", ""},
      {"hybrid-a-ab-a", {{"a", true, false}, {"ab", false, false}, {"a", false, true}}, "hybrid-a-ab-a",
       ""},
      {"ALPHA", {}, "alpha", ""},
      {"hybrid-qr-q", {}, "", "Invalid hybrid kernel hybrid-qr-q"},
      {"hybrid-alphabeta", {}, "", "Invalid hybrid kernel hybrid-alphabeta"},
      {"hybrid-zz", {}, "", "Invalid hybrid kernel; no match for prefix of zz"},
      {"hybrid-", {}, "", "Invalid hybrid kernel; no match for prefix of "},
      {"hybrid-alpha-", {}, "", "Invalid hybrid kernel; no match for prefix of "},
      {"hybrid", {}, "", "No geometry kernel registered for hybrid"},
      {"Gamma", {}, "", "No geometry kernel registered for Gamma"},
      {"../alpha", {}, "", "No geometry kernel registered for ../alpha"},
  };
  for (auto const& row : rows) {
    SCOPED_TRACE(row.name);
    if (*row.error) {
      expect_throw_text<quorvane::exception>([&] { make(row.name); }, row.error);
      continue;
    }
    auto const k = make(row.name);
    EXPECT_EQ(k->backend_id(), row.backend);
    EXPECT_EQ(parts_of(*k), row.parts);
  }
}

TEST_F(hybrid_kernels, ResolvedNamesAreRememberedAndWinOverLaterBindings) {
  bind_scripted("c1");
  bind_scripted("c2");
  // Resolving this name stores its split into c1 and c2.
  EXPECT_EQ(parts_of(*make("hybrid-c1-c2")),
            (std::vector<part_view>{{"c1", true, false}, {"c2", false, true}}));
  // A longer kernel name bound now would match greedily, and a kernel bound under the
  // hybrid name itself would be created directly; the remembered split wins over both.
  bind_scripted("c1-c2");
  bind_scripted("hybrid-c1-c2");
  // Same name in other case: the stored split is found, so lookup of remembered names ignores case
  // too.
  EXPECT_EQ(parts_of(*make("HYBRID-C1-C2")),
            (std::vector<part_view>{{"c1", true, false}, {"c2", false, true}}));
  // A name never resolved before is split afresh, and the longer binding c1-c2 now wins greedily.
  EXPECT_EQ(parts_of(*make("hybrid-c1-c2-c1")),
            (std::vector<part_view>{{"c1-c2", true, false}, {"c1", false, true}}));
  // A hybrid- name that was never resolved as a hybrid is created directly from its binding.
  bind_scripted("hybrid-direct");
  EXPECT_EQ(make("hybrid-direct")->backend_id(), "hybrid-direct");
}

TEST_F(hybrid_kernels, PartsComeFromPluginFiles) {
  // Lets names resolve from plugin files; "null" and "Poly-Test" are not bound by any test here.
  search_folder plugins("");
  auto const k = make("hybrid-null-Poly-Test");
  EXPECT_EQ(parts_of(*k), (std::vector<part_view>{{"null", true, false}, {"Poly-Test", false, true}}));
  // The plugin registered itself under a lower-case key, while the part keeps the spelling of the
  // request.
  EXPECT_TRUE(kernels::kernel_registry_instance().has("poly-test"));
  EXPECT_TRUE(k->supports_boolean_operations());
  // The plugins are registered now: no file is needed for the same name again.
  search_folder none("no-such-folder");
  EXPECT_EQ(parts_of(*make("hybrid-null-poly-test")).size(), 2u);
}

// Uses a private registry with null factories, so only binding and lookup are exercised.
TEST_F(hybrid_kernels, ABindingOfTheSameNameReplacesTheEntry) {
  kernels::kernel_registry r;
  r.bind({"alpha", false}, nullptr, plugin::module());
  // Same key ignoring case: this binding replaces the first, in both the kernel list and the entry
  // map.
  r.bind({"Alpha", true}, nullptr, plugin::module(kernels::kernel_plugin_metadata("Alpha")));
  ASSERT_EQ(r.kernels().size(), 1u);
  EXPECT_EQ(r.kernels()[0].name, "Alpha");
  EXPECT_TRUE(r.kernels()[0].flag);
  EXPECT_EQ(r.entries().at("alpha").module.meta().id, "geometry_kernel_Alpha");
  // The stored factory is an empty std::function, so calling it throws bad_function_call, not a
  // registry error.
  EXPECT_THROW(r.create("ALPHA", nullptr, s, log), std::bad_function_call);
  expect_throw_text<quorvane::exception>([&] { r.create("Beta", nullptr, s, log); },
                                         "No geometry kernel registered for Beta");
}

struct convert_row {
  char const* case_name;
  std::vector<std::pair<char const*, script>> parts;
  bool openings;
  bool converted;
  std::vector<std::string> asked;
  char const* result_kernel;  // kernel whose result came back, or empty
  std::vector<std::string> log;
};

// Each row binds its parts under fresh scripts and joins their names into the hybrid name, for
// example "hybrid-ka-kb". `results` starts with an "earlier" entry: on success only the answering
// part's result is left in it, and on failure it is untouched. The log rows show that the first
// part's exception is swallowed silently, while a later part's exception is logged as GEO027 and
// the next part is tried.
TEST_F(hybrid_kernels, TheFirstPartThatConvertsAnswers) {
  script const converts{act::converts, false}, throws{act::throws, false};
  script const boolean{act::converts, true};
  std::vector<convert_row> const rows = {
      {"first converts, second never asked", {{"ka", converts}, {"kb", converts}}, false, true, {"ka"},
       "ka", {}},
      {"first throws unlogged, second converts", {{"ka", throws}, {"kb", converts}}, false, true,
       {"ka", "kb"}, "kb", {}},
      {"a middle part's exception is logged",
       {{"ka", throws}, {"kb", throws}, {"kc", converts}}, false, true, {"ka", "kb", "kc"}, "kc",
       {"GEO027 kb refuses"}},
      {"openings skip passthrough", {{"passthrough", boolean}, {"ka", boolean}}, true, true, {"ka"},
       "ka", {}},
      {"openings without booleans ask nobody", {{"ka", converts}, {"kb", converts}}, true, false, {},
       "", {}},
      {"nobody converts", {{"ka", throws}, {"kb", throws}}, false, false, {"ka", "kb"}, "",
       {"GEO027 kb refuses"}},
  };
  for (auto const& row : rows) {
    SCOPED_TRACE(row.case_name);
    std::string name = "hybrid";
    for (auto const& p : row.parts) {
      bind_scripted(p.first, p.second);
      name += std::string("-") + p.first;
    }
    auto k = make(name);
    // Cleared after construction so only what convert does is compared.
    log.clear();
    asked.clear();
    with_openings = row.openings;
    std::vector<conversion_result> results{result_of("earlier")};
    EXPECT_EQ(k->convert(std::make_shared<taxonomy::shell>(), results), row.converted);
    EXPECT_EQ(asked, row.asked);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].shape->kernel_name(), *row.result_kernel ? row.result_kernel : "earlier");
    EXPECT_EQ(codes(), row.log);
  }
}

// Openings are routed by the kernel_name of the shapes: a single producing part is asked; shapes
// from two parts fail without asking anyone; with no shapes the first part is asked.
TEST_F(hybrid_kernels, OpeningsGoBackToThePartThatMadeTheShapes) {
  bind_scripted("oa");
  bind_scripted("ob");
  auto k = make("hybrid-oa-ob");
  taxonomy::matrix4 const identity;
  struct row {
    std::vector<std::string> made_by;
    bool ok;
    std::vector<std::string> asked;
  };
  for (auto const& r : std::vector<row>{{{"ob"}, true, {"ob"}},
                                        {{"oa", "oa"}, true, {"oa"}},
                                        {{"oa", "ob"}, false, {}},
                                        {{}, true, {"oa"}}}) {
    std::vector<conversion_result> shapes, out;
    for (auto const& m : r.made_by) shapes.push_back(result_of(m));
    asked.clear();
    EXPECT_EQ(k->convert_openings(express::base(), {}, shapes, identity, out), r.ok);
    EXPECT_EQ(asked, r.asked);
  }
  // Scripts are read on every call, so changing one after construction takes effect at once.
  scripts["ob"].action = act::fails;
  std::vector<conversion_result> out;
  asked.clear();
  EXPECT_FALSE(k->convert_openings(express::base(), {}, {result_of("ob")}, identity, out));
  EXPECT_EQ(asked, std::vector<std::string>{"ob"});
}

// set_settings on the hybrid reaches each part, and a clone copies both the settings and the
// parts' position flags.
TEST_F(hybrid_kernels, SettingsAndClonesReachEveryPart) {
  for (char const* k : {"sa", "sb", "sc"}) bind_scripted(k);
  auto k = make("hybrid-sa-sb-sc");
  settings changed;
  changed.get<settings_detail::LengthUnitScale>().value = 0.001;
  k->set_settings(changed);
  EXPECT_EQ(k->settings().get<settings_detail::LengthUnitScale>().value, 0.001);
  for (auto const& p : dynamic_cast<kernels::hybrid_kernel&>(*k).parts()) {
    EXPECT_EQ(p->settings().get<settings_detail::LengthUnitScale>().value, 0.001) << p->backend_id();
  }
  logger other;
  std::unique_ptr<kernels::abstract_kernel> copy(k->clone(other));
  EXPECT_EQ(copy->backend_id(), "hybrid-sa-sb-sc");
  EXPECT_EQ(parts_of(*copy), (std::vector<part_view>{{"sa", true, false}, {"sb", false, false},
                                                      {"sc", false, true}}));
  for (auto const& p : dynamic_cast<kernels::hybrid_kernel&>(*copy).parts()) {
    EXPECT_EQ(p->settings().get<settings_detail::LengthUnitScale>().value, 0.001);
  }
  std::vector<conversion_result> unified;
  // A hybrid does not implement unify_shapes.
  EXPECT_THROW(k->unify_shapes({}, unified), not_implemented_error);
}

// A hybrid built by hand that holds a plain part and an inner hybrid; boolean support found only
// in the inner hybrid's part still counts for the outer one.
TEST_F(hybrid_kernels, BooleanSupportIsFoundInNestedParts) {
  bind_scripted("plain");
  bind_scripted("booleans", {act::converts, true});
  std::vector<std::unique_ptr<kernels::abstract_kernel>> inner;
  inner.push_back(kernels::kernel_registry_instance().create("booleans", model.get(), s, log));
  std::vector<std::unique_ptr<kernels::abstract_kernel>> outer;
  outer.push_back(kernels::kernel_registry_instance().create("plain", model.get(), s, log));
  outer.push_back(std::make_unique<kernels::hybrid_kernel>("hybrid-booleans", model.get(), s,
                                                           std::move(inner), log));
  // The inner and outer vectors are moved in, so the hybrid owns every part.
  kernels::hybrid_kernel nested("hybrid-plain-hybrid-booleans", model.get(), s, std::move(outer), log);
  EXPECT_TRUE(nested.supports_boolean_operations());
  EXPECT_FALSE(make("hybrid-plain")->supports_boolean_operations());
}

// A hybrid kernel whose mapping cannot be made ends its construction with a clear
// exception: for a model without a mapping, and without a model, on every road that
// makes one (never a crash).
TEST_F(hybrid_kernels, AModelWithoutMappingEndsTheConstruction) {
  bind_scripted("lonely");
  // No mapping is bound for this schema; the error names the schema in lower case.
  auto const unmapped = registry_test::empty_model("QVUNMAPPED", log);
  expect_throw_text<quorvane::exception>(
      [&] { kernels::construct(unmapped.get(), "hybrid-lonely", s, log); },
      "No geometry mapping registered for qvunmapped");
  // Builds a fresh vector each call, because the constructor takes ownership of its parts.
  auto const one_part = [&] {
    std::vector<std::unique_ptr<kernels::abstract_kernel>> parts;
    parts.push_back(make("lonely"));
    return parts;
  };
  struct row {
    char const* name;
    std::function<void()> call;
  };
  std::vector<row> const rows = {
      {"construct", [&] { kernels::construct(nullptr, "hybrid-lonely", s, log); }},
      {"constructor", [&] { kernels::hybrid_kernel("hybrid-lonely", nullptr, s, one_part(), log); }},
      {"the mapping alone",
       [&] { std::unique_ptr<abstract_mapping>(geom::impl::mapping_implementations().construct(nullptr, s, log)); }},
  };
  for (row const& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(quorvane::test::throws_exactly<std::invalid_argument>(
        r.call, "Cannot construct a geometry mapping without a model"));
  }
}

// How a kernel's position in a hybrid kernel decides what its failures do, with the
// polyhedral test kernel: a face with an inner loop makes it throw "Not supported.", a
// colour is a kind no kernel converts, and a collection holds a sphere (which it cannot
// convert) between two faces.
struct position_row {
  // Rows use the polyhedral plugin kernel, either alone or at a given index in a three-part or
  // one-part hybrid.
  char const* position;
  char const* name;
  std::size_t part;  // index into the hybrid's parts; ignored for a plain kernel
  // The holed face makes convert throw not_supported_error and log nothing, instead of returning
  // false after logging GEO027.
  bool exception_leaves;
  // Whether an unsupported kind (colour) is logged as UNS001.
  bool unsupported_logged;
  // Whether the face, sphere, face collection converts and how many results it leaves.
  bool collection_converts;
  std::size_t collection_results;
};

// The first (propagating) position lets exceptions escape. Only the last-resort position logs
// unsupported kinds and converts the collection around the sphere (2 results); the other positions
// fail it with 1 result. A part that is both, as in "only", does both. A standalone kernel behaves
// like a last part that catches its own exceptions.
TEST_F(hybrid_kernels, PositionFlagsDecideWhatFailuresDo) {
  search_folder plugins("");
  std::vector<position_row> const rows = {
      {"standalone", "poly", 0, false, true, true, 2},
      {"first", "hybrid-poly-poly-poly", 0, true, false, false, 1},
      {"middle", "hybrid-poly-poly-poly", 1, false, false, false, 1},
      {"last", "hybrid-poly-poly-poly", 2, false, true, true, 2},
      {"only", "hybrid-poly", 0, true, true, true, 2},
  };
  for (auto const& row : rows) {
    SCOPED_TRACE(row.position);
    auto holder = make(row.name);
    kernels::abstract_kernel* k = holder.get();
    // For hybrid rows the chosen part is called directly, not the hybrid, so only its own flags
    // decide.
    if (auto* h = dynamic_cast<kernels::hybrid_kernel*>(k)) k = h->parts()[row.part].get();

    log.clear();
    std::vector<conversion_result> results;
    auto const holed = face_of({square(1), square(0.5)});
    if (row.exception_leaves) {
      EXPECT_THROW(k->convert(holed, results), not_supported_error);
      EXPECT_TRUE(codes().empty());
    } else {
      EXPECT_FALSE(k->convert(holed, results));
      EXPECT_EQ(codes(), std::vector<std::string>{"GEO027 Not supported."});
    }

    log.clear();
    EXPECT_FALSE(k->convert(std::make_shared<taxonomy::colour>(1, 0, 0), results));
    EXPECT_EQ(codes(), row.unsupported_logged
                           ? std::vector<std::string>{"UNS001 No support for colour in kernel poly"}
                           : std::vector<std::string>{});

    auto group = std::make_shared<taxonomy::collection>();
    group->children = {face_of({square(1)}), std::make_shared<taxonomy::sphere>(),
                       face_of({square(2)})};
    // Cleared here because the earlier calls may have left results behind.
    results.clear();
    EXPECT_EQ(k->convert(group, results), row.collection_converts);
    EXPECT_EQ(results.size(), row.collection_results);
  }
}

}  // namespace
