#include "geometry/conversion/iterator_test_support.h"
#include "support/expect_throw.h"

#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/iterator.h>
#include <quorvane/parse/model/file.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace iterator_test_support;
using namespace quorvane::geom;
using namespace quorvane::geom::settings_detail;

std::string const example_path = std::string(QUORVANE_TEST_DATA_DIR) + "/geometry/example.ifc";

std::string generated_model(int tasks, int products_per_task, bool triangles = false) {
  quorvane::test::geometry_model_options o;
  o.tasks = tasks;
  o.products_per_task = products_per_task;
  o.triangles = triangles;
  return quorvane::test::geometry_model(o);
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

TEST(iterator_failures, a_kernel_that_throws_loses_only_the_refused_tasks_on_the_pool) {
  record_logger log;
  auto model = open_model(generated_model(200, 3), log);
  auto all = iterate(*model, settings(), "poly", 1, log);
  ASSERT_EQ(all.elements.size(), 600u);

  iteration first;
  for (int threads : {2, 4, 8}) {
    record_logger pool_log;
    auto run = iterate(*model, settings(), "throwing", threads, pool_log);
    EXPECT_TRUE(run.had_error);
    std::size_t std_refusals = pool_log.count("GEO052");
    std::size_t other_refusals = pool_log.count("GEO053");
    EXPECT_GT(std_refusals, 0u);
    EXPECT_GT(other_refusals, 0u);
    // Each refused task takes its three products with it; the others all come through.
    EXPECT_EQ(run.elements.size() + 3 * (std_refusals + other_refusals), all.elements.size());
    for (auto const& e : run.elements) EXPECT_EQ(all.elements.at(e.first), e.second);
    for (auto const& m : pool_log.messages()) {
      if (std::string(m.code) == "GEO052") {
        EXPECT_EQ(std::string(m.message).rfind("Exception 'refused #", 0), 0u) << m.message;
        EXPECT_NE(std::string(m.message).find("' occurred while iterator was creating a shape: "),
                  std::string::npos);
      }
      if (std::string(m.code) == "GEO053") {
        EXPECT_EQ(std::string(m.message),
                  "Unknown exception occurred while iteartor was creating a shape: ");
      }
    }
    if (threads == 2) {
      first = run;
    } else {
      EXPECT_EQ(run.elements, first.elements);
    }
  }
}

TEST(iterator_failures, a_kernel_that_throws_ends_the_single_thread_iteration) {
  record_logger log;
  // Two products per task, so that the representations' step ids run through every
  // remainder of 7.
  auto model = open_model(generated_model(50, 2), log);
  auto run = iterate(*model, settings(), "throwing", 1, log);
  EXPECT_TRUE(run.had_error);
  EXPECT_EQ(log.count("GEO060") + log.count("GEO061"), 1u);
  EXPECT_LT(run.elements.size(), 100u);
}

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

TEST(iterator_failures, a_pool_that_cannot_start_ends_the_iteration_instead_of_waiting) {
  record_logger log;
  auto model = open_model(generated_model(6, 1), log);
  // The kernel converts in the calling thread but refuses to be cloned for a worker.
  auto single = iterate(*model, settings(), "noclone", 1, log);
  EXPECT_EQ(single.elements.size(), 6u);
  iterator it("noclone", settings(), model.get(), {}, 4, log);
  EXPECT_FALSE(it.initialize());
  EXPECT_TRUE(it.had_error());
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), " clone refused"), lines.end());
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

}  // namespace
