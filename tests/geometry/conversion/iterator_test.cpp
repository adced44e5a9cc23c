#include "geometry/conversion/iterator_test_support.h"
#include "geometry/geometry_test_support.h"
#include "support/expect_throw.h"
#include "support/sanitizer_runtime.h"
#include "support/temporary_directory.h"

#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/iterator.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/model/file.h>

#include <gtest/gtest.h>

#include <cstddef>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace iterator_test_support;
using namespace quorvane::geom;
using namespace quorvane::geom::settings_detail;
using quorvane::test::heap_in_use;

// The model text with one attribute of every wall (counted from 0) replaced by what edit
// makes of wall k's value. Wall attributes hold no commas of their own.
std::string edit_walls(std::string const& text, std::size_t attribute,
                       std::function<std::string(int, std::string const&)> const& edit) {
  static std::string const head = "=IFCWALL(";
  std::string out;
  std::size_t at = 0;
  int k = 0;
  for (std::size_t found; (found = text.find(head, at)) != std::string::npos; ++k) {
    std::size_t const open = found + head.size();
    std::size_t const close = text.find(");", open);
    std::vector<std::string> values;
    for (std::size_t from = open;;) {
      std::size_t const comma = std::min(text.find(',', from), close);
      values.push_back(text.substr(from, comma - from));
      if (comma == close) break;
      from = comma + 1;
    }
    values.at(attribute) = edit(k, values[attribute]);
    out.append(text, at, open - at);
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + values[i];
    at = close;
  }
  return out + text.substr(at);
}

// The step ids of the model's faceted breps (the shells the test kernels pick by id).
std::vector<int> brep_ids(std::string const& text) {
  std::vector<int> ids;
  static std::string const type = "=IFCFACETEDBREP(";
  for (std::size_t at = 0; (at = text.find(type, at)) != std::string::npos; at += type.size()) {
    std::size_t const hash = text.rfind('#', at);
    ids.push_back(std::stoi(text.substr(hash + 1, at - hash - 1)));
  }
  return ids;
}

// --- The same elements from one thread and from the pool ------------------------------

struct parity_case {
  char const* name;
  bool generated;
  IteratorOutputOptions output;
  bool no_parallel_mapping;
  bool permissive_shape_reuse;
};

std::ostream& operator<<(std::ostream& os, parity_case const& c) { return os << c.name; }

class iterator_parity : public testing::TestWithParam<parity_case> {};

TEST_P(iterator_parity, pool_hands_out_the_elements_of_the_single_thread_mode) {
  auto const& c = GetParam();
  record_logger log;
  static std::string const example = read_text(example_path);
  static std::string const generated = generated_model(500, 4);
  auto model = open_model(c.generated ? generated : example, log);
  settings s;
  s.get<IteratorOutput>() = c.output;
  if (c.no_parallel_mapping) s.get<NoParallelMapping>() = true;
  if (c.permissive_shape_reuse) s.get<PermissiveShapeReuse>() = true;

  auto single = iterate(*model, s, "poly", 1, log);
  ASSERT_TRUE(single.initialized);
  EXPECT_EQ(single.duplicates, 0);
  EXPECT_FALSE(single.had_error);
  EXPECT_EQ(single.progress, 100);
  if (c.generated) {
    EXPECT_EQ(single.elements.size(), 2000u);
  } else {
    EXPECT_EQ(single.elements.size(), 4u);
  }
  for (int threads : {2, 4, 8}) {
    auto pooled = iterate(*model, s, "poly", threads, log);
    EXPECT_EQ(pooled.duplicates, 0) << threads;
    EXPECT_FALSE(pooled.had_error) << threads;
    EXPECT_EQ(pooled.progress, 100) << threads;
    EXPECT_EQ(pooled.elements, single.elements) << threads << " threads";
  }
}

std::vector<parity_case> parity_cases() {
  std::vector<parity_case> out;
  static std::vector<std::string> names;
  names.reserve(24);
  for (bool generated : {false, true}) {
    for (auto output : {TRIANGULATED, NATIVE, SERIALIZED}) {
      for (bool npm : {false, true}) {
        for (bool psr : {false, true}) {
          names.push_back(std::string(generated ? "generated" : "example") + "_" +
                          iterator_output_names[output] + (npm ? "_no_parallel_mapping" : "") +
                          (psr ? "_permissive_shape_reuse" : ""));
          out.push_back({names.back().c_str(), generated, output, npm, psr});
        }
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(, iterator_parity, testing::ValuesIn(parity_cases()),
                         [](auto const& info) { return std::string(info.param.name); });

// --- Misuse -----------------------------------------------------------------------------

TEST(iterator_misuse, thread_counts_below_one_are_refused_at_construction) {
  record_logger log;
  auto model = open_model(generated_model(2, 1), log);
  for (int threads : {0, -1, -8}) {
    try {
      iterator it("poly", settings(), model.get(), {}, threads, log);
      ADD_FAILURE() << threads;
    } catch (std::invalid_argument const& e) {
      EXPECT_STREQ(e.what(), "Thread count must be at least 1");
    }
  }
}

struct misuse_case {
  char const* name;
  int threads;
  // 0: nothing before, 1: initialize, 2: initialize and get, 3: run to the end
  int before;
  bool call_get;
  char const* message;
};

class iterator_misuse_table : public testing::TestWithParam<misuse_case> {};

TEST_P(iterator_misuse_table, throws_the_guard_text) {
  auto const& c = GetParam();
  record_logger log;
  auto model = open_model(generated_model(3, 2), log);
  iterator it("poly", settings(), model.get(), {}, c.threads, log);
  if (c.before >= 1) {
    ASSERT_TRUE(it.initialize());
  }
  if (c.before >= 2) it.get();
  if (c.before >= 3) {
    while (!it.next().expired()) {
    }
  }
  EXPECT_EQ(quorvane::test::error_text<std::runtime_error>([&] {
              if (c.call_get) {
                it.get();
              } else {
                it.next();
              }
            }),
            c.message);
}

misuse_case const misuse_cases[] = {
    {"get_before_initialize", 1, 0, true, "iterator not initialized"},
    {"next_before_initialize", 4, 0, false, "iterator not initialized"},
    {"get_twice_single_thread", 1, 2, true, "current element has already been retrieved"},
    {"get_twice_pool", 4, 2, true, "current element has already been retrieved"},
    {"next_after_end_single_thread", 1, 3, false, "iterator is exhausted"},
    {"get_after_end_pool", 2, 3, true, "iterator is exhausted"},
};

INSTANTIATE_TEST_SUITE_P(, iterator_misuse_table, testing::ValuesIn(misuse_cases),
                         [](auto const& info) { return std::string(info.param.name); });

// --- Edges of the plan --------------------------------------------------------------------

TEST(iterator_plan, an_empty_model_reports_no_tasks_and_initializes_to_false) {
  for (int threads : {1, 4}) {
    record_logger log;
    auto model = open_model(generated_model(0, 1), log);
    iterator it("poly", settings(), model.get(), {}, threads, log);
    EXPECT_FALSE(it.initialize());
    EXPECT_FALSE(it.initialize());
    auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SYS027 Created 0 tasks for 0 products"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "GEO051 No representations encountered, aborting"),
              lines.end());
    EXPECT_THROW(it.next(), std::runtime_error);
  }
}

TEST(iterator_plan, a_failing_task_listing_is_logged_and_the_listed_tasks_are_converted) {
  for (int threads : {1, 2}) {
    record_logger log;
    quorvane::test::geometry_model_options o;
    o.tasks = 4;
    o.schema = "QVGEOMFAIL";  // its mapping throws after listing the first task
    auto model = open_model(quorvane::test::geometry_model(o), log);
    auto run = iterate(*model, settings(), "poly", threads, log);
    EXPECT_EQ(run.elements.size(), 1u) << threads;
    auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "GEO050 task listing failed"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SYS027 Created 1 tasks for 1 products"),
              lines.end());
  }
}

TEST(iterator_plan, a_deferred_first_element_is_converted_by_the_first_get_or_next) {
  for (int threads : {1, 2}) {
    for (bool first_get : {true, false}) {
      record_logger log;
      auto model = open_model(generated_model(5, 2), log);
      settings s;
      s.get<DeferProcessingFirstElement>() = true;
      iterator it("poly", s, model.get(), {}, threads, log);
      ASSERT_TRUE(it.initialize());
      EXPECT_EQ(it.progress(), 0);
      std::size_t seen = 0;
      if (!first_get) {
        // next without get skips the first element, as without deferral.
        ASSERT_FALSE(it.next().expired());
        ++seen;
      }
      do {
        EXPECT_NE(it.get(), nullptr);
        ++seen;
      } while (!it.next().expired());
      EXPECT_EQ(seen, 10u) << threads;
      EXPECT_EQ(it.progress(), 100);
    }
  }
}

TEST(iterator_plan, the_phase_times_are_logged_once_at_the_end) {
  record_logger log;
  auto model = open_model(generated_model(3, 1), log);
  auto run = iterate(*model, settings(), "poly", 1, log);
  EXPECT_EQ(run.elements.size(), 3u);
  EXPECT_EQ(log.count("SYS028"), 3u);
  int phase = 0;
  for (auto const& line : log.lines()) {
    if (line.rfind("SYS028 ", 0) != 0) continue;
    static char const* const names[] = {"Initializing mapping took ", "Performing mapping took ",
                                        "Geometry interpretation took "};
    EXPECT_EQ(line.rfind(std::string("SYS028 ") + names[phase], 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 2), "ms");
    ++phase;
  }
}

// --- Failures inside the conversion -------------------------------------------------------

// Kernels that fail, against the thread counts: every count gives the elements of the
// tasks the kernel does not refuse, each refusal logged with its product.
struct failing_kernel_case {
  char const* name;
  char const* kernel;
  bool refuses_std;    // throws std::runtime_error for some tasks (GEO 52)
  bool refuses_other;  // throws what is no std::exception for some tasks (GEO 53)
  bool clones;
};

failing_kernel_case const failing_kernels[] = {
    {"std_exception", "throwingstd", true, false, true},
    {"non_std_exception", "throwingother", false, true, true},
    {"both_exceptions", "throwing", true, true, true},
    {"no_clone", "noclone", false, false, false},
};

class iterator_failing_kernel
    : public testing::TestWithParam<std::tuple<failing_kernel_case, int>> {};

TEST_P(iterator_failing_kernel, converts_every_task_it_does_not_refuse) {
  auto const& c = std::get<0>(GetParam());
  int const threads = std::get<1>(GetParam());
  // Two products per task, so that the representations' step ids run through every
  // remainder of 7.
  static std::string const text = generated_model(50, 2);
  record_logger plain_log;
  auto model = open_model(text, plain_log);
  auto all = iterate(*model, settings(), "poly", 1, plain_log);
  ASSERT_EQ(all.elements.size(), 100u);

  record_logger log;
  auto run = iterate(*model, settings(), c.kernel, threads, log);
  ASSERT_TRUE(run.initialized);
  std::size_t const std_refusals = log.count("GEO052");
  std::size_t const other_refusals = log.count("GEO053");
  EXPECT_EQ(std_refusals > 0, c.refuses_std);
  EXPECT_EQ(other_refusals > 0, c.refuses_other);
  EXPECT_EQ(run.had_error, c.refuses_std || c.refuses_other);
  EXPECT_EQ(run.duplicates, 0);
  // Each refused task takes its two products with it; the others all come through.
  EXPECT_EQ(run.elements.size() + 2 * (std_refusals + other_refusals), all.elements.size());
  for (auto const& e : run.elements) EXPECT_EQ(all.elements.at(e.first), e.second);
  EXPECT_EQ(log.count("GEO060") + log.count("GEO061"), 0u);
  for (auto const& m : log.messages()) {
    std::string const code = m.code;
    std::string const text = m.message;
    if (code == "GEO052") {
      EXPECT_EQ(text.rfind("Exception 'refused #", 0), 0u) << text;
      EXPECT_EQ(text.substr(text.find('\'', 11)), "' occurred while iterator was creating a shape: ");
    }
    if (code == "GEO053") {
      EXPECT_EQ(text, "Unknown exception occurred while iteartor was creating a shape: ");
    }
    if (code == "GEO052" || code == "GEO053") {
      EXPECT_EQ(m.product.rfind("#", 0), 0u) << "the record names the product: " << m.product;
    }
  }
  auto lines = log.lines();
  std::size_t const clone_warnings =
      std::count(lines.begin(), lines.end(),
                 "GEO062 Kernel 'noclone' cannot be cloned for the worker threads (clone "
                 "refused); converting on one thread");
  EXPECT_EQ(clone_warnings, !c.clones && threads > 1 ? 1u : 0u);

  if (threads > 1) {
    record_logger single_log;
    auto single = iterate(*model, settings(), c.kernel, 1, single_log);
    EXPECT_EQ(run.elements, single.elements);
    EXPECT_EQ(single_log.count("GEO052"), std_refusals);
    EXPECT_EQ(single_log.count("GEO053"), other_refusals);
  }
}

INSTANTIATE_TEST_SUITE_P(, iterator_failing_kernel,
                         testing::Combine(testing::ValuesIn(failing_kernels),
                                          testing::Values(1, 2, 4, 8)),
                         [](auto const& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "_threads";
                         });

// Kernels that fail inside their own conversions, where the kernel base catches and logs,
// or whose shapes fail to triangulate: every product left out sets the error flag, on
// every thread count. Each failing shell takes its task's two products with it.
struct failing_conversion_case {
  char const* name;
  char const* kernel;
  // Shells whose id leaves one of these divided by 7 fail.
  std::vector<int> failing_remainders;
  // Code, text (a prefix when it ends in '#') and the remainder whose shells log it.
  std::vector<std::tuple<char const*, char const*, int>> records;
};

failing_conversion_case const failing_conversions[] = {
    {"inside_the_kernels_guard",
     "failingimpl",
     {3, 5, 6},
     {{"GEO027", "shell refused #", 3},
      {"GEO028", "Unknown exception occurred while converting", 5}}},
    {"in_a_shapes_triangulation",
     "meshthrows",
     {3},
     {{"GEO055", "Getting a triangulation element from model failed.", 3}}},
    {"nowhere", "poly", {}, {}},
};

class iterator_failing_conversion
    : public testing::TestWithParam<std::tuple<failing_conversion_case, int>> {};

TEST_P(iterator_failing_conversion, a_product_left_out_sets_the_error_flag) {
  auto const& c = std::get<0>(GetParam());
  int const threads = std::get<1>(GetParam());
  static std::string const text = generated_model(50, 2);
  record_logger plain_log;
  auto model = open_model(text, plain_log);
  auto const all = iterate(*model, settings(), "poly", 1, plain_log);
  ASSERT_EQ(all.elements.size(), 100u);
  std::map<int, std::size_t> shells_by_remainder;
  for (int id : brep_ids(text)) ++shells_by_remainder[id % 7];
  std::size_t failing = 0;
  for (int r : c.failing_remainders) failing += shells_by_remainder[r];
  if (!c.failing_remainders.empty()) {
    ASSERT_GT(failing, 0u) << "the model reaches the failure";
  }

  record_logger log;
  auto const run = iterate(*model, settings(), c.kernel, threads, log);
  ASSERT_TRUE(run.initialized);
  EXPECT_EQ(run.elements.size(), all.elements.size() - 2 * failing);
  EXPECT_EQ(run.had_error, failing > 0);
  EXPECT_EQ(run.duplicates, 0);
  for (auto const& e : run.elements) EXPECT_EQ(all.elements.at(e.first), e.second);
  for (auto const& r : c.records) {
    std::string const code = std::get<0>(r);
    std::string const text_or_prefix = std::get<1>(r);
    EXPECT_EQ(log.count(code), shells_by_remainder[std::get<2>(r)]) << code;
    for (auto const& m : log.messages()) {
      if (code != m.code) continue;
      if (text_or_prefix.back() == '#') {
        EXPECT_EQ(m.message.rfind(text_or_prefix, 0), 0u) << m.message;
      } else {
        EXPECT_EQ(m.message, text_or_prefix);
      }
      EXPECT_EQ(m.product.rfind("#", 0), 0u) << "the record names the product: " << m.product;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, iterator_failing_conversion,
                         testing::Combine(testing::ValuesIn(failing_conversions),
                                          testing::Values(1, 2, 4, 8)),
                         [](auto const& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "_threads";
                         });

TEST(iterator_failures, destroying_the_iterator_mid_run_stops_the_pool) {
  for (int threads : {2, 4, 8}) {
    record_logger log;
    std::ostringstream status;
    log.set_output(&status, nullptr);
    auto model = open_model(generated_model(2000, 1), log);
    {
      iterator it("busy", settings(), model.get(), {}, threads, log);
      ASSERT_TRUE(it.initialize());
      EXPECT_NE(it.get(), nullptr);
    }
    EXPECT_EQ(status.str().find("Done creating geometry"), std::string::npos);
  }
  // Never initialised, and initialised but never read.
  record_logger log;
  auto model = open_model(generated_model(20, 1), log);
  { iterator it("poly", settings(), model.get(), {}, 4, log); }
  {
    iterator it("poly", settings(), model.get(), {}, 4, log);
    EXPECT_TRUE(it.initialize());
  }
}

TEST(iterator_failures, the_pool_reports_done_on_its_status_line) {
  record_logger log;
  std::ostringstream status;
  log.set_output(&status, nullptr);
  log.output_format(quorvane::logger::records);
  auto model = open_model(generated_model(7, 1), log);
  auto run = iterate(*model, settings(), "poly", 3, log);
  EXPECT_EQ(run.elements.size(), 7u);
  EXPECT_NE(status.str().find("\rDone creating geometry (7 objects)\t\t\t\t\t\t\t\t"),
            std::string::npos);
}

// --- Lazily opened models, consumers that log, memory -------------------------------

// The model of the lazy rows: 150 tasks of two walls; wall 7 (task 3) and wall 201 (task
// 100) each have a corner point of their box written with a comment for one comma, which
// reading that point reports (an error; the values are read all the same).
std::string const missing_comma_record_start = " Missing ',' between list members at offset ";
std::string lazy_model_text(bool points_missing_a_comma) {
  std::string text = generated_model(150, 2);
  if (!points_missing_a_comma) return text;
  static std::string const corner = "IFCCARTESIANPOINT((1.,0.,0.))";
  std::size_t at = 0;
  for (int task = 0; (at = text.find(corner, at)) != std::string::npos; ++task, at += corner.size()) {
    if (task == 3 || task == 100) text.replace(at, corner.size(), "IFCCARTESIANPOINT((1./**/0.,0.))");
  }
  return text;
}

struct lazy_case {
  char const* name;
  // Added to the data section; null for none.
  char const* extra_instance;
  // Logged when more than one thread is asked for; null for none.
  char const* warning;
  // What reading the added instance would log; no thread count logs it, as nothing
  // reaches that instance. Null for none.
  char const* unlogged_code;
  bool points_missing_a_comma;
  // Only wall 7 is converted.
  bool one_product;
  // Records "Missing ',' ..." on every thread count: one per converted point missing a
  // comma.
  std::size_t missing_comma_records;
};

lazy_case const lazy_cases[] = {
    {"every_instance_readable", nullptr, nullptr, nullptr, false, false, 0},
    {"an_unreferenced_instance_added", "#900000=IFCCARTESIANPOINT((5.,6.,7.));\n", nullptr,
     nullptr, false, false, 0},
    {"an_unreferenced_instance_nested_too_deep", "#900000=IFCCARTESIANPOINT((((5.,6.,7.))));\n",
     nullptr, "UNS031", false, false, 0},
    {"an_unreferenced_instance_that_cannot_be_read",
     "#900000=IFCCARTESIANPOINT((5.,6.,7.5.5));\n",
     "GEO063 1 instances of the lazily opened model cannot be read; converting on one thread",
     nullptr, false, false, 0},
    {"converted_points_missing_a_comma", nullptr, nullptr, nullptr, true, false, 2},
    {"one_product_of_two_with_a_point_missing_a_comma", nullptr, nullptr, nullptr, true, true, 1},
    {"one_product_with_an_unreferenced_instance_nested_too_deep",
     "#900000=IFCCARTESIANPOINT((((5.,6.,7.))));\n", nullptr, "UNS031", false, true, 0},
};

std::ostream& operator<<(std::ostream& os, lazy_case const& c) { return os << c.name; }

class iterator_lazy_model : public testing::TestWithParam<lazy_case> {};

// How many instances of that type (subtypes included) hold their values.
std::size_t parsed(quorvane::file& model, char const* type) {
  std::size_t n = 0;
  for (auto const& instance : model.instances_by_type(type)) {
    n += instance.data()->attributes() ? 1 : 0;
  }
  return n;
}

TEST_P(iterator_lazy_model, gives_the_elements_and_records_of_one_thread_with_any_thread_count) {
  auto const& c = GetParam();
  std::string text = lazy_model_text(c.points_missing_a_comma);
  if (c.extra_instance != nullptr) {
    auto end = text.rfind("ENDSEC;");
    ASSERT_NE(end, std::string::npos);
    text.insert(end, c.extra_instance);
  }
  std::vector<filter_function> filters;
  if (c.one_product) {
    filters.push_back([](express::base const& product) {
      return product.as<express::entity>().get_value<std::string>("Name") == "Wall 7";
    });
  }
  // The added instance is referenced by nothing and the points are read alike: the model
  // without either has the elements. (A full read refuses a model with either.)
  record_logger eager_log;
  auto eager = open_model(lazy_model_text(false), eager_log);
  iterator eager_it("poly", settings(), eager.get(), filters, 1, eager_log);
  auto expected = drain(eager_it);
  ASSERT_EQ(expected.elements.size(), c.one_product ? 1u : 300u);

  quorvane::test::temporary_directory dir("quorvane-iterator-lazy");
  auto path = quorvane::test::write_file(dir.path(), "model.ifc", text);
  // The records of one thread, GEO 63 and the timings left out, are those of every count
  // (the workers' records come in another order).
  std::optional<std::vector<std::string>> one_thread_log;
  for (int threads : {1, 2, 4, 8}) {
    SCOPED_TRACE(threads);
    record_logger log;
    quorvane::file model(quorvane::uninitialized_tag{}, log);
    model.load_lazily = true;
    ASSERT_TRUE(model.initialize(path.string(), quorvane::filetype::spf, false));
    ASSERT_TRUE(model.load_lazily) << "the model is read lazily";
    iterator it("poly", settings(), &model, filters, threads, log);
    auto run = drain(it);
    EXPECT_EQ(run.elements, expected.elements);
    EXPECT_EQ(run.duplicates, 0);
    EXPECT_FALSE(run.had_error);
    if (threads == 1) {
      // One thread reads only what its conversion reaches: never the added instance, and
      // of one product's conversion only that product's box.
      if (c.extra_instance != nullptr) {
        EXPECT_FALSE(model.instance_by_id(900000).data()->attributes());
      }
      if (c.one_product) {
        EXPECT_EQ(parsed(model, "IfcFacetedBrep"), 1u);
        EXPECT_EQ(parsed(model, "IfcCartesianPoint"), 10u)
            << "its box's 8 corners, its location and the storey's origin";
      }
    }
    std::size_t warnings = 0;
    std::size_t missing_commas = 0;
    std::vector<std::string> others;
    for (auto const& line : log.lines()) {
      if (line.rfind("GEO063", 0) == 0) {
        ++warnings;
        EXPECT_EQ(line, c.warning != nullptr ? c.warning : "");
      } else if (line.rfind("SYS028", 0) != 0) {  // phase timings
        missing_commas += line.rfind(missing_comma_record_start, 0) == 0 ? 1 : 0;
        others.push_back(line);
      }
    }
    EXPECT_EQ(warnings, c.warning != nullptr && threads > 1 ? 1u : 0u);
    if (c.unlogged_code != nullptr) {
      EXPECT_EQ(log.count(c.unlogged_code), 0u);
    }
    EXPECT_EQ(missing_commas, c.missing_comma_records);
    std::sort(others.begin(), others.end());
    if (!one_thread_log) {
      one_thread_log = others;
    } else {
      EXPECT_EQ(others, *one_thread_log);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, iterator_lazy_model, testing::ValuesIn(lazy_cases),
                         [](auto const& info) { return std::string(info.param.name); });

// A second pool over a lazily opened model, started while the first one's workers still
// read the model and log what the first read-ahead held: the second finds everything
// parsed and leaves the model's logging alone, so every record reaches the model's log
// once, on every thread count.
TEST(iterator_lazy_model_pools, a_second_pool_started_meanwhile_loses_and_doubles_no_record) {
  // Each box corner at x = 1 is written with a comment for its first comma: four records
  // per task, each on the first read of that point.
  std::string text = generated_model(750, 1);
  static std::string const corner = "IFCCARTESIANPOINT((1.,";
  std::size_t corners = 0;
  for (std::size_t at = 0; (at = text.find(corner, at)) != std::string::npos; ++corners) {
    text.replace(at, corner.size(), "IFCCARTESIANPOINT((1./**/");
  }
  ASSERT_EQ(corners, 3000u);
  quorvane::test::temporary_directory dir("quorvane-iterator-pools");
  auto const path = quorvane::test::write_file(dir.path(), "model.ifc", text);
  use_test_plugins();
  for (int threads : {2, 4, 8}) {
    SCOPED_TRACE(threads);
    record_logger log;
    quorvane::file model(quorvane::uninitialized_tag{}, log);
    model.load_lazily = true;
    ASSERT_TRUE(model.initialize(path.string(), quorvane::filetype::spf, false));
    {
      iterator first("poly", settings(), &model, {}, threads, log);
      ASSERT_TRUE(first.initialize());
      std::set<int> products{first.get()->id()};
      iterator second("poly", settings(), &model, {}, threads, log);
      auto const run = drain(second);
      EXPECT_EQ(run.elements.size(), 750u);
      EXPECT_FALSE(run.had_error);
      while (!first.next().expired()) products.insert(first.get()->id());
      EXPECT_EQ(products.size(), 750u);
      EXPECT_FALSE(first.had_error());
    }
    std::set<std::string> records;
    std::size_t missing_commas = 0;
    for (auto const& line : log.lines()) {
      if (line.rfind(missing_comma_record_start, 0) != 0) continue;
      ++missing_commas;
      records.insert(line);
    }
    EXPECT_EQ(missing_commas, corners);
    EXPECT_EQ(records.size(), corners) << "each corner's own record";
    EXPECT_EQ(log.count(""), missing_commas) << "nothing else without a code";
  }
}

// What the workers pass on from the read-ahead of a lazily opened model names the product
// of the model's logger. Here that product is an instance of another lazily opened model,
// not read yet, whose read takes a while (a long comment): it is read once, on the
// consumer's thread before the workers start, never by two workers at once (which
// ThreadSanitizer reports), and every record passed on names its text. A product that
// cannot be read would be read again for each record: the conversion stays on one thread.
struct log_product_case {
  char const* name;
  bool readable;
  int threads;
};

log_product_case const log_product_cases[] = {
    {"readable_2_threads", true, 2},
    {"readable_4_threads", true, 4},
    {"readable_8_threads", true, 8},
    {"unreadable_4_threads", false, 4},
};

std::ostream& operator<<(std::ostream& os, log_product_case const& c) { return os << c.name; }

class iterator_log_product_of_another_lazy_model : public testing::TestWithParam<log_product_case> {};

TEST_P(iterator_log_product_of_another_lazy_model, is_read_on_the_consumer_thread_only) {
  auto const& c = GetParam();
  // The first corner at x = 1 of each task's box is written with a comment for its first
  // comma: one record held per task.
  std::string text = generated_model(200, 1);
  static std::string const corner = "IFCCARTESIANPOINT((1.,";
  std::size_t held = 0;
  std::size_t found = 0;
  for (std::size_t at = 0; (at = text.find(corner, at)) != std::string::npos; at += corner.size()) {
    if (found++ % 4 == 0) {
      text.replace(at, corner.size(), "IFCCARTESIANPOINT((1./**/");
      ++held;
    }
  }
  ASSERT_EQ(held, 200u);
  std::string other = generated_model(1, 1);
  std::string product = "#900000=IFCCARTESIANPOINT((";
  if (c.readable) {
    // Its read steps over a long comment, which its text leaves out.
    product += "1.,2.,3./*" + std::string(4 << 20, 'x') + "*/";
  } else {
    product += "5.,6.,7.5.5";
  }
  product += "));\n";
  other.insert(other.rfind("ENDSEC;"), product);
  quorvane::test::temporary_directory dir("quorvane-iterator-log-product");
  auto const path = quorvane::test::write_file(dir.path(), "model.ifc", text);
  auto const other_path = quorvane::test::write_file(dir.path(), "other.ifc", other);
  use_test_plugins();

  record_logger other_log;
  quorvane::file other_model(quorvane::uninitialized_tag{}, other_log);
  other_model.load_lazily = true;
  ASSERT_TRUE(other_model.initialize(other_path.string(), quorvane::filetype::spf, false));
  express::base const log_product = other_model.instance_by_id(900000);
  ASSERT_FALSE(log_product.data()->attributes()) << "not read yet";

  // The iterator logs on a logger of its own: its messages make no text of that product.
  record_logger model_log;
  quorvane::file model(quorvane::uninitialized_tag{}, model_log);
  model.load_lazily = true;
  ASSERT_TRUE(model.initialize(path.string(), quorvane::filetype::spf, false));
  model_log.current_product(log_product);
  record_logger log;
  iterator it("poly", settings(), &model, {}, c.threads, log);
  auto const run = drain(it);
  EXPECT_EQ(run.elements.size(), 200u);
  EXPECT_EQ(run.duplicates, 0);
  EXPECT_FALSE(run.had_error);

  std::string product_text;
  if (c.readable) {
    std::ostringstream os;
    log_product.to_string(os, false);
    product_text = os.str();
  }
  std::size_t missing_commas = 0;
  std::size_t naming_it = 0;
  for (auto const& m : model_log.messages()) {
    if (m.message.rfind(missing_comma_record_start.substr(1), 0) != 0) continue;
    ++missing_commas;
    naming_it += m.product == product_text ? 1 : 0;
  }
  EXPECT_EQ(missing_commas, held);
  EXPECT_EQ(naming_it, held) << "each record names the product's text";
  std::vector<std::string> warnings;
  for (auto const& line : log.lines()) {
    if (line.rfind("GEO063", 0) == 0) warnings.push_back(line);
  }
  if (c.readable) {
    EXPECT_TRUE(warnings.empty());
  } else {
    EXPECT_EQ(warnings, std::vector<std::string>{"GEO063 The product of the lazily opened model's "
                                                 "logger cannot be read; converting on one thread"});
  }
}

INSTANTIATE_TEST_SUITE_P(, iterator_log_product_of_another_lazy_model,
                         testing::ValuesIn(log_product_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(iterator_threads, a_consumer_logs_on_the_iterators_logger_while_the_pool_runs) {
  for (int threads : {2, 4, 8}) {
    SCOPED_TRACE(threads);
    record_logger log;
    auto model = open_model(generated_model(300, 2), log);
    std::ostringstream status;
    log.set_output(&status, nullptr);
    log.output_format(quorvane::logger::records);
    iterator it("poly", settings(), model.get(), {}, threads, log);
    ASSERT_TRUE(it.initialize());
    std::size_t seen = 0;
    do {
      auto e = it.get();
      log.set_product(e->product());
      log.message(quorvane::logger::notice, "TST", 1, "consumer", e->product());
      log.set_product(std::nullopt);
      ++seen;
    } while (!it.next().expired());
    EXPECT_EQ(seen, 600u);
    EXPECT_EQ(log.count("TST001"), 600u);
    EXPECT_EQ(status.str(), "\rDone creating geometry (600 objects)\t\t\t\t\t\t\t\t\n");
  }
}

// What the conversion logs (a GlobalId of the wrong length while an element is made, a
// shape's triangulation) reaches the iterator's logger, the root one when the iterator is
// made without one, while the consumer sets its product and logs there. Under
// ThreadSanitizer the rows on several threads also show that no worker logs on the
// consumer's logger.
struct conversion_log_case {
  char const* name;
  bool root;
  int threads;
};

conversion_log_case const conversion_log_cases[] = {
    {"root_1_thread", true, 1},    {"root_2_threads", true, 2},
    {"root_4_threads", true, 4},   {"root_8_threads", true, 8},
    {"caller_1_thread", false, 1}, {"caller_4_threads", false, 4},
};

class iterator_conversion_log : public geometry_test_support::root_log_records,
                                public testing::WithParamInterface<conversion_log_case> {};

TEST_P(iterator_conversion_log, records_reach_the_iterators_logger_while_the_consumer_logs) {
  auto const& c = GetParam();
  // Every tenth wall has a GlobalId of 8 characters; "meshlogs" logs once per mesh.
  static std::string const text =
      edit_walls(generated_model(150, 2), 0, [](int k, std::string const& guid) {
        return k % 10 == 0 ? std::string("'0000000A'") : guid;
      });
  quorvane::logger& root = quorvane::logger::root();
  record_logger caller;
  quorvane::logger& log = c.root ? root : caller;
  record_logger model_log;
  auto model = open_model(text, model_log);
  std::optional<iterator> it;
  if (c.root) {
    it.emplace("meshlogs", settings(), model.get(), std::vector<filter_function>(), c.threads);
  } else {
    it.emplace("meshlogs", settings(), model.get(), std::vector<filter_function>(), c.threads,
               caller);
  }
  ASSERT_TRUE(it->initialize());
  std::size_t seen = 0;
  // The consumer also checks how bad the log got so far, while the workers' records come in.
  std::vector<quorvane::logger::severity> severities;
  do {
    auto e = it->get();
    // Both ways of setting the product, in turn.
    if (seen % 2 == 0) {
      log.set_product(e->product());
    } else {
      log.current_product(e->product());
    }
    log.message(quorvane::logger::notice, "TST", 1, "consumer", e->product());
    severities.push_back(log.max_severity());
    if (seen % 2 == 0) {
      log.set_product(std::nullopt);
    } else {
      log.current_product(express::base());
    }
    ++seen;
  } while (!it->next().expired());
  EXPECT_EQ(seen, 300u);
  EXPECT_FALSE(it->had_error());
  EXPECT_TRUE(std::is_sorted(severities.begin(), severities.end()));
  it.reset();
  EXPECT_EQ(log.max_severity(), quorvane::logger::error) << "GEO 39 is an error";
  EXPECT_EQ(log.count("TST001"), 300u);
  EXPECT_EQ(log.count("TST002"), 150u) << "one mesh per task";
  EXPECT_EQ(log.count("GEO039"), 30u);
  for (auto const& m : log.messages()) {
    if (std::string(m.code) != "GEO039") continue;
    EXPECT_EQ(m.message, "GlobalId has 8 characters, not 22");
    EXPECT_NE(m.product.find("'0000000A'"), std::string::npos) << "names the wall: " << m.product;
  }
  if (!c.root) {
    EXPECT_EQ(root.count("GEO039") + root.count("TST002"), 0u) << "nothing of the conversion on root";
  }
}

INSTANTIATE_TEST_SUITE_P(, iterator_conversion_log, testing::ValuesIn(conversion_log_cases),
                         [](auto const& info) { return std::string(info.param.name); });

// Walls placed by one shared local placement (the test mapping shares the matrix, as
// caching mappings do): writing one handed-out element's matrix, while the pool still
// converts, moves no other element, with every output kind and thread count.
class iterator_shared_placement
    : public testing::TestWithParam<std::tuple<IteratorOutputOptions, int>> {};

TEST_P(iterator_shared_placement, writing_one_elements_matrix_moves_no_other) {
  // 400 walls, each its own task, all placed by the first wall's placement at the origin.
  static std::string const text = [] {
    std::string first;
    return edit_walls(generated_model(400, 1), 5, [&first](int k, std::string const& p) {
      if (k == 0) first = p;
      return first;
    });
  }();
  record_logger log;
  auto model = open_model(text, log);
  settings s;
  s.get<IteratorOutput>() = std::get<0>(GetParam());
  iterator it("poly", s, model.get(), {}, std::get<1>(GetParam()), log);
  ASSERT_TRUE(it.initialize());
  std::vector<std::unique_ptr<element>> kept;
  do {
    kept.push_back(it.get());
    if (kept.size() == 1) kept.front()->transformation().data()->components()(0, 3) = 1000;
  } while (!it.next().expired());
  ASSERT_EQ(kept.size(), 400u);
  EXPECT_FALSE(it.had_error());
  std::size_t moved = 0;
  for (auto const& e : kept) {
    if (e->transformation().data()->ccomponents()(0, 3) != 0) ++moved;
  }
  EXPECT_EQ(moved, 1u);
  EXPECT_EQ(kept.front()->transformation().data()->ccomponents()(0, 3), 1000);
}

INSTANTIATE_TEST_SUITE_P(, iterator_shared_placement,
                         testing::Combine(testing::Values(TRIANGULATED, NATIVE, SERIALIZED),
                                          testing::Values(1, 2, 4, 8)),
                         [](auto const& info) {
                           return std::string(iterator_output_names[std::get<0>(info.param)]) +
                                  "_" + std::to_string(std::get<1>(info.param)) + "_threads";
                         });

// Heap bytes that an iteration over a model of `tasks` one-product tasks still holds once
// every product was handed out and dropped, the iterator alive. Sampled when nothing is
// in flight, so the figure does not depend on how far the pool ran ahead of the consumer.
double heap_held_by_iteration(int tasks, int threads) {
  record_logger log;
  auto model = open_model(generated_model(tasks, 1), log);
  std::size_t const before = heap_in_use();
  iterator it("poly", settings(), model.get(), {}, threads, log);
  EXPECT_TRUE(it.initialize());
  int seen = 0;
  do {
    it.get().reset();
    ++seen;
  } while (!it.next().expired());
  EXPECT_EQ(seen, tasks);
  return static_cast<double>(heap_in_use()) - static_cast<double>(before);
}

TEST(iterator_threads, the_items_of_converted_tasks_are_let_go) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    // The difference between two model sizes leaves out what an iteration holds once
    // (converters, kernels, the workers' loggers).
    double const small = heap_held_by_iteration(750, threads);
    double const large = heap_held_by_iteration(2250, threads);
    // A box's items (a shell of six faces of four points) take several kilobytes; what
    // stays of a handed-out product is a few list nodes and the mapping's placement.
    double const per_product = (large - small) / 1500.0;
    EXPECT_LT(per_product, 2048.0);
    EXPECT_GT(per_product, 0.0) << "the measure sees what each product leaves";
  }
}

// --- What a handed-out element holds once the iterator is gone ------------------------

struct kept_settings_case {
  char const* name;
  IteratorOutputOptions output;
  int threads;
};

// The settings record of an element's geometry, whatever its kind.
quorvane::geom::settings const& geometry_settings(element const& e) {
  if (auto const* t = dynamic_cast<triangulation_element const*>(&e)) return t->geometry().settings();
  if (auto const* n = dynamic_cast<native_element const*>(&e)) return n->geometry().settings();
  return dynamic_cast<serialized_element const&>(e).geometry().settings();
}

class iterator_kept_settings : public testing::TestWithParam<kept_settings_case> {};

TEST_P(iterator_kept_settings, elements_keep_the_settings_after_the_iterator_is_gone) {
  record_logger log;
  auto model = open_model(generated_model(4, 3), log);
  settings s;
  // A setting the library only carries, so that nothing but the record itself shows it.
  s.get<CgalSmoothAngleDegrees>() = 12.5;
  s.get<IteratorOutput>() = GetParam().output;
  std::vector<std::unique_ptr<element>> kept;
  {
    iterator it("poly", s, model.get(), {}, GetParam().threads, log);
    ASSERT_TRUE(it.initialize());
    do {
      kept.push_back(it.get());
    } while (!it.next().expired());
  }
  ASSERT_EQ(kept.size(), 12u);
  for (auto const& e : kept) {
    EXPECT_EQ(e->transformation().settings().get<CgalSmoothAngleDegrees>().get(), 12.5) << e->id();
    EXPECT_EQ(geometry_settings(*e).get<CgalSmoothAngleDegrees>().get(), 12.5) << e->id();
    EXPECT_EQ(geometry_settings(*e).get<IteratorOutput>().get(), GetParam().output) << e->id();
  }
}

kept_settings_case const kept_settings_cases[] = {
    {"triangulated_one_thread", TRIANGULATED, 1}, {"triangulated_four_threads", TRIANGULATED, 4},
    {"native_one_thread", NATIVE, 1},             {"native_four_threads", NATIVE, 4},
    {"serialized_one_thread", SERIALIZED, 1},     {"serialized_four_threads", SERIALIZED, 4},
};

INSTANTIATE_TEST_SUITE_P(, iterator_kept_settings, testing::ValuesIn(kept_settings_cases),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
