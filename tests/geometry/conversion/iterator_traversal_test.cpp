/*
 * Tests of the geometry iterator over the example model and generated models. They cover parent
 * chains with the element hierarchy on, including example text edited to close aggregation cycles,
 * lookups by id through get_object, world coordinates against placed meshes, removal of large
 * offsets, bounds from placements and from meshes, and a tree filled through add_file. Most tests
 * open a model with open_model, build an iterator on the "poly" kernel, call initialize() and walk
 * get() and next() until next() returns an expired pointer. Several repeat with different thread
 * counts, so a result that depends on threading fails. Log lines are checked by their code prefix,
 * such as GEO065 or SYS029, through the record_logger.
 */
#include "geometry/conversion/iterator_test_support.h"

#include <quorvane/geometry/conversion/element.h>
#include <quorvane/geometry/conversion/iterator.h>
#include <quorvane/geometry/conversion/tree.h>
#include <quorvane/geometry/conversion/tree_registry.h>
#include <quorvane/parse/model/file.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace iterator_test_support;
using namespace quorvane::geom;
using namespace quorvane::geom::settings_detail;

// Like generated_model, but with origin_x, which moves the products along x, and shared_placement,
// which puts the products of a task on one placement object; with origin_x 0 and three
// single-product tasks the products stand at x 0, 10 and 20.
std::string generated(int tasks, int per_task, double origin_x, bool shared = false) {
  quorvane::test::geometry_model_options o;
  o.tasks = tasks;
  o.products_per_task = per_task;
  o.origin_x = origin_x;
  o.shared_placement = shared;
  return quorvane::test::geometry_model(o);
}

// Matches a whole logged line exactly, not a prefix, so the expected text must include every
// number.
bool has_line(record_logger const& log, std::string const& line) {
  auto lines = log.lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// --- Parents and plain elements --------------------------------------------------------

TEST(iterator_hierarchy, parents_run_from_the_site_down_to_the_direct_parent) {
  // The same chains must come out with one thread and with three.
  for (int threads : {1, 3}) {
    record_logger log;
    auto model = open_model(read_text(example_path), log);
    settings s;
    // With this set the iterator fills parents(); without it parents() stays empty, as a later
    // test checks.
    s.get<UseElementHierarchy>() = true;
    iterator it("poly", s, model.get(), {}, threads, log);
    ASSERT_TRUE(it.initialize());
    int seen = 0;
    do {
      auto e = it.get();
      ++seen;
      std::vector<int> chain;
      for (auto const* p : e->parents()) chain.push_back(p->id());
      // Every product of the example sits under #5, then #6, then the storey #7, outermost first;
      // #5's own parent is #1, which does not appear in the chain.
      EXPECT_EQ(chain, (std::vector<int>{5, 6, 7})) << e->id();
      ASSERT_EQ(e->parent_storage().size(), 3u);
      EXPECT_EQ(e->parents().back()->type(), "IfcBuildingStorey");
      EXPECT_EQ(e->parents().back()->name(), "Ground floor");
      EXPECT_EQ(e->parents().front()->parent_id(), 1);
    } while (!it.next().expired());
    // The example holds four products, #50, #51, #79 and #166.
    EXPECT_EQ(seen, 4);
  }
}

// Name becomes the test's suffix, line is swapped for replacement at its first occurrence, and
// record is the single GEO065 line the run must log.
struct cycle_case {
  char const* name;
  // A line of the example replaced, to close a cycle of aggregation.
  char const* line;
  char const* replacement;
  // Element id -> its parents, outermost first.
  std::map<int, std::vector<int>> chains;
  char const* record;
};

// In the first case #5 is re-parented from #1 to #6 while #6 is already under #5, so the chain
// stops before #6 repeats and stays 5, 6, 7. In the second, #50 aggregates #7, so #50's chain is
// just #7 and the other three see #50 above #7.
cycle_case const cycle_cases[] = {
    {"ancestors_aggregate_each_other",
     "#8=IFCRELAGGREGATES('0p_1Z3wLn0I8zZ2zCuuqRO',$,$,$,#1,(#5));",
     "#8=IFCRELAGGREGATES('0p_1Z3wLn0I8zZ2zCuuqRO',$,$,$,#6,(#5));",
     {{50, {5, 6, 7}}, {51, {5, 6, 7}}, {79, {5, 6, 7}}, {166, {5, 6, 7}}},
     "GEO065 Cycle in the parent chain of #50: #6 -> #5 -> #6"},
    {"element_aggregates_its_own_parent",
     "#10=IFCRELAGGREGATES('2PZ8nGAfb9bf7Fjo9Rjv2k',$,$,$,#6,(#7));",
     "#10=IFCRELAGGREGATES('2PZ8nGAfb9bf7Fjo9Rjv2k',$,$,$,#50,(#7));",
     {{50, {7}}, {51, {50, 7}}, {79, {50, 7}}, {166, {50, 7}}},
     "GEO065 Cycle in the parent chain of #50: #50 -> #7 -> #50"},
};

class iterator_hierarchy_cycle : public testing::TestWithParam<cycle_case> {};

TEST_P(iterator_hierarchy_cycle, stops_before_a_repeat_and_logs_the_cycle_once) {
  auto const& c = GetParam();
  std::string text = read_text(example_path);
  // Fails at once if the example text no longer holds the line, instead of silently testing the
  // unedited model.
  auto at = text.find(c.line);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, std::string(c.line).size(), c.replacement);
  record_logger log;
  auto model = open_model(text, log);
  settings s;
  s.get<UseElementHierarchy>() = true;
  iterator it("poly", s, model.get(), {}, 1, log);
  ASSERT_TRUE(it.initialize());
  std::map<int, std::vector<int>> chains;
  do {
    auto e = it.get();
    // An element without parents never gets an entry, so comparing to c.chains also proves that
    // every listed element has parents.
    for (auto const* p : e->parents()) chains[e->id()].push_back(p->id());
  } while (!it.next().expired());
  EXPECT_EQ(chains, c.chains);
  std::vector<std::string> cycles;
  for (auto const& line : log.lines()) {
    // A prefix test: rfind from position 0 matches only at the start of the line.
    if (line.rfind("GEO065", 0) == 0) cycles.push_back(line);
  }
  // Exactly one line: although every product passes through the cycle in the first case, the cycle
  // is reported once.
  EXPECT_EQ(cycles, std::vector<std::string>{c.record});
}

INSTANTIATE_TEST_SUITE_P(, iterator_hierarchy_cycle, testing::ValuesIn(cycle_cases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(iterator_hierarchy, without_the_setting_no_parents_are_attached) {
  record_logger log;
  auto model = open_model(read_text(example_path), log);
  // Default settings leave the element hierarchy off.
  iterator it("poly", settings(), model.get(), {}, 1, log);
  ASSERT_TRUE(it.initialize());
  auto e = it.get();
  // The direct parent id, storey #7, is still set; only the parents() list is left empty.
  EXPECT_EQ(e->parent_id(), 7);
  EXPECT_TRUE(e->parents().empty());
}

// get_object works on an iterator that was never initialized.
TEST(iterator_hierarchy, get_object_builds_elements_without_geometry) {
  record_logger log;
  auto model = open_model(read_text(example_path), log);
  iterator it("poly", settings(), model.get(), {}, 1, log);
  auto site = it.get_object(5);
  EXPECT_EQ(site->type(), "IfcSite");
  EXPECT_EQ(site->guid(), "1mUNYlW7n2C9rCLyStXuV4");
  EXPECT_EQ(site->name(), "Site");
  EXPECT_EQ(site->parent_id(), 1);
  EXPECT_FALSE(site->product().expired());
  // Looking up an existing product logs nothing; only the missing id below logs GEO058.
  EXPECT_TRUE(log.messages().empty());

  // A non-product entity yields an empty guid and name and parent id -1.
  auto point = it.get_object(2);
  EXPECT_EQ(point->type(), "IfcCartesianPoint");
  EXPECT_EQ(point->guid(), "");
  EXPECT_EQ(point->name(), "");
  EXPECT_EQ(point->parent_id(), -1);

  // A missing id still yields an element carrying that id, with an empty type and no product.
  auto missing = it.get_object(9999);
  EXPECT_EQ(missing->id(), 9999);
  EXPECT_EQ(missing->parent_id(), -1);
  EXPECT_EQ(missing->type(), "");
  EXPECT_TRUE(missing->product().expired());
  EXPECT_TRUE(has_line(log, "GEO058 Instance #9999 not found"));
}

// --- A world-placed shape is not reused at the first product's place -----------------------

TEST(iterator_world_coordinates, every_product_of_a_task_stands_at_its_own_place) {
  // Each thread count runs the model twice, once with placed meshes and once in world coordinates.
  for (int threads : {1, 4}) {
    record_logger log;
    // Three tasks of three products each give nine products.
    auto model = open_model(generated(3, 3, 0.0), log);
    settings local;
    settings world;
    world.get<UseWorldCoords>() = true;
    auto placed = iterate(*model, local, "poly", threads, log);
    auto in_world = iterate(*model, world, "poly", threads, log);
    ASSERT_EQ(placed.elements.size(), 9u);
    ASSERT_EQ(in_world.elements.size(), 9u);
    for (auto const& e : placed.elements) {
      // at() throws when the world run lacks a product, which fails the test.
      auto const& w = in_world.elements.at(e.first);
      // Same world-space bounds; only the unique id's text is the same too.
      EXPECT_EQ(w.substr(w.find(" bounds ")), e.second.substr(e.second.find(" bounds ")))
          << e.first;
    }
  }
}

// --- Offsets ------------------------------------------------------------------------------

struct offset_case {
  // Used as the instantiated test's name suffix.
  char const* name;
  std::vector<double> apply;  // empty: derived
  bool shared;
  // x of the box corners of the three products after the shift
  std::vector<double> lows;
  // The text expected inside the parentheses of the SYS030 line.
  char const* applied;
};

class iterator_offsets : public testing::TestWithParam<offset_case> {};

TEST_P(iterator_offsets, far_products_are_moved_by_one_offset) {
  auto const& c = GetParam();
  record_logger log;
  // In the shared case one task holds three products on one placement; otherwise three tasks hold
  // one product each. Either way the products start at x 10000.
  auto model = open_model(generated(c.shared ? 1 : 3, c.shared ? 3 : 1, 10000.0, c.shared), log);
  settings s;
  // Offsets are removed only with mapping up front, and only products beyond MaxOffset (here 500)
  // count as far.
  s.get<NoParallelMapping>() = true;
  s.get<MaxOffset>() = 500.0;
  if (!c.apply.empty()) s.get<ApplyOffset>() = c.apply;
  iterator it("poly", s, model.get(), {}, 1, log);
  ASSERT_TRUE(it.initialize());
  std::vector<double> lows;
  do {
    auto e = it.get();
    auto const& t = dynamic_cast<triangulation_element const&>(*e);
    std::string b = world_bounds(t);
    // std::stod reads only the leading number of the bounds text, the lowest world x of the mesh.
    lows.push_back(std::stod(b));
  } while (!it.next().expired());
  // With the given offset the products at 10000, 10010 and 10020 move by +1000 to 11000, 11010 and
  // 11020. The derived offset -10010 brings the middle one to 0. The shared placement moves once
  // by -10000, so all three land on 0, where three moves would have given -20000.
  EXPECT_EQ(lows, c.lows);
  // The count is 1 in the shared case, although three products move.
  EXPECT_TRUE(has_line(log, std::string("SYS029 Removed large offsets within ") +
                                (c.shared ? "1" : "3") + " products"));
  EXPECT_TRUE(has_line(log, std::string("SYS030 Offset applied (") + c.applied + ")"));
  // The applied offset is written back into the iterator's settings as three numbers.
  ASSERT_TRUE(it.settings().get<OffsetApplied>().has());
  EXPECT_EQ(it.settings().get<OffsetApplied>().get().size(), 3u);
}

offset_case const offset_cases[] = {
    {"given_offset", {1000, 2000, 0}, false, {11000, 11010, 11020},
     "1000.000000,2000.000000,0.000000"},
    {"derived_from_the_median_distance", {}, false, {-10, 0, 10},
     "-10010.000000,-0.000000,-0.000000"},
    // Three products on one placement object: it moves once, not three times.
    {"a_shared_placement_moves_once", {-10000, 0, 0}, true, {0, 0, 0},
     "-10000.000000,0.000000,0.000000"},
};

INSTANTIATE_TEST_SUITE_P(, iterator_offsets, testing::ValuesIn(offset_cases),
                         [](auto const& info) { return std::string(info.param.name); });

// Each row names a setting that should stop initialize(); the message is only checked for rows
// that throw.
TEST(iterator_offsets_refused, wrong_settings_end_initialize) {
  struct row {
    char const* name;
    bool no_parallel_mapping;
    std::vector<double> apply;
    char const* message;
  };
  row const rows[] = {
      {"without_mapping_up_front", false, {},
       "remove_offset() can only be called with defer-processing-first-element and "
       "no-parallel-mapping settings"},
      {"two_numbers", true, {1, 2}, "ApplyOffset setting must be a vector of size 3"},
  };
  for (auto const& r : rows) {
    record_logger log;
    auto model = open_model(generated(2, 1, 10000.0), log);
    settings s;
    s.get<MaxOffset>() = 500.0;
    if (r.no_parallel_mapping) s.get<NoParallelMapping>() = true;
    if (!r.apply.empty()) s.get<ApplyOffset>() = r.apply;
    iterator it("poly", s, model.get(), {}, 1, log);
    // Without NoParallelMapping, initialize succeeds and no offset is looked at, so no SYS029 is
    // logged.
    if (!r.no_parallel_mapping) {
      // Without mapping up front the offsets are never looked at.
      EXPECT_TRUE(it.initialize()) << r.name;
      EXPECT_EQ(log.count("SYS029"), 0u);
      continue;
    }
    try {
      it.initialize();
      // Reached only if initialize() returned instead of throwing.
      ADD_FAILURE() << r.name;
    } catch (std::runtime_error const& e) {
      EXPECT_STREQ(e.what(), r.message) << r.name;
    }
    // After a failed initialize(), next() throws as well.
    EXPECT_THROW(it.next(), std::runtime_error);
  }
}

// Without MaxOffset nothing is judged far, so even an explicit ApplyOffset is ignored and
// OffsetApplied stays unset.
TEST(iterator_offsets_refused, without_max_offset_nothing_moves) {
  record_logger log;
  auto model = open_model(generated(2, 1, 10000.0), log);
  settings s;
  s.get<NoParallelMapping>() = true;
  s.get<ApplyOffset>() = std::vector<double>{1, 2, 3};
  iterator it("poly", s, model.get(), {}, 1, log);
  ASSERT_TRUE(it.initialize());
  EXPECT_EQ(log.count("SYS029"), 0u);
  EXPECT_EQ(log.count("SYS030"), 0u);
  EXPECT_FALSE(it.settings().get<OffsetApplied>().has());
}

// --- Bounds -------------------------------------------------------------------------------

TEST(iterator_bounds, from_placements_and_from_meshes) {
  // Bounds must agree for one and two threads.
  for (int threads : {1, 2}) {
    record_logger log;
    auto model = open_model(generated(3, 1, 0.0), log);
    iterator it("poly", settings(), model.get(), {}, threads, log);
    // Before initialize(), bounds come from placements alone: x from 0 to 20 for three products 10
    // apart.
    it.compute_bounds(false);
    EXPECT_TRUE(it.bounds_min().ccomponents().isApprox(Eigen::Vector3d(0, 0, 0)));
    EXPECT_TRUE(it.bounds_max().ccomponents().isApprox(Eigen::Vector3d(20, 0, 0)));
    ASSERT_TRUE(it.initialize());
    // After initialize(), bounds come from the meshes, so the last box reaches 21, 2, 3.
    it.compute_bounds(true);
    EXPECT_TRUE(it.bounds_min().ccomponents().isApprox(Eigen::Vector3d(0, 0, 0)));
    EXPECT_TRUE(it.bounds_max().ccomponents().isApprox(Eigen::Vector3d(21, 2, 3)));
    // Computing bounds from meshes reads the iteration to its end, so next() has nothing left.
    EXPECT_THROW(it.next(), std::runtime_error);  // consumed
  }
}

TEST(iterator_bounds, meshes_are_needed_for_bounds_from_geometry) {
  record_logger log;
  auto model = open_model(generated(2, 1, 0.0), log);
  settings s;
  // NATIVE output yields no triangulations, so bounds from geometry are refused with an exception.
  s.get<IteratorOutput>() = NATIVE;
  iterator it("poly", s, model.get(), {}, 1, log);
  ASSERT_TRUE(it.initialize());
  try {
    it.compute_bounds(true);
    ADD_FAILURE();
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "compute_bounds() needs triangulated iterator output");
  }
}

// --- A tree fed by an iterator --------------------------------------------------------------

TEST(tree_add_file, every_element_of_the_iteration_reaches_the_tree) {
  for (int threads : {1, 4}) {
    record_logger log;
    auto model = open_model(read_text(example_path), log);
    // The tree is built by name from the tree registry.
    auto t = trees::construct("Test.RTree");
    iterator it("poly", settings(), model.get(), {}, threads, log);
    t->add_file(it);
    std::vector<int> ids;
    // A query at the origin with 0.0 returns all four products of the example, with one and four
    // threads.
    for (auto const& p : t->select(tree::point{0, 0, 0}, 0.0)) ids.push_back(static_cast<int>(p.id()));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{50, 51, 79, 166}));
  }
}

TEST(tree_add_file, an_iterator_without_elements_adds_nothing) {
  record_logger log;
  // Zero tasks give a model without products; add_file must still return and leave the tree empty.
  auto model = open_model(generated(0, 1, 0.0), log);
  auto t = trees::construct("Test.RTree");
  iterator it("poly", settings(), model.get(), {}, 1, log);
  t->add_file(it);
  EXPECT_TRUE(t->select(tree::point{0, 0, 0}, 0.0).empty());
}

}  // namespace
