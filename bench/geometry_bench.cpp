// Hashing, hashed lookup and ordering of taxonomy items, as the kernel's cache of
// converted items and the loft code use them. The item set: boxes of 25,000 distinct
// sizes each built twice (50,000 boxes), 10,000 extrusions over 100 shared profile loops
// and 10,000 circles. Rates are reported per item ("per_item", inverted: time per item).
#include <quorvane/geometry/loft/profile_helpers.h>
#include <quorvane/geometry/taxonomy/box.h>
#include <quorvane/geometry/taxonomy/curve.h>
#include <quorvane/geometry/taxonomy/item_order.h>
#include <quorvane/geometry/taxonomy/sweep.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

using namespace quorvane::geom;
using namespace quorvane::geom::taxonomy;

// Each of the 25,000 box sizes is built twice, which gives equal but separate items. Hashing and
// lookup therefore see pairs of twins rather than 50,000 unrelated boxes.
constexpr int box_sizes = 25000;
constexpr int extrusions = 10000;
constexpr int profiles = 100;
constexpr int circles = 10000;
// Used only by BM_SortEdges; these edges are not part of build_items.
constexpr int edges = 200000;

// Pushes items in a fixed order: the 25,000 boxes, the same 25,000 boxes again, then the
// extrusions, then the circles. That makes 70,000 items, the exact count given to reserve.
std::vector<std::shared_ptr<item>> build_items() {
  std::vector<std::shared_ptr<item>> items;
  items.reserve(2 * box_sizes + extrusions + circles);
  for (int copy = 0; copy < 2; ++copy) {
    // The first dimension is the only one that varies: i = 2 gives 1.002 by 2 by 3. The second
    // copy repeats the same sequence.
    for (int i = 0; i < box_sizes; ++i) items.push_back(create_box(1 + i * 0.001, 2, 3));
  }
  std::vector<std::shared_ptr<loop>> loops;
  for (int i = 0; i < profiles; ++i) {
    // Profile i is a right triangle whose x leg is 1 + i long, so profile 0 has legs 1 and 1.
    auto a = std::make_shared<point3>(0, 0, 0), b = std::make_shared<point3>(1 + i, 0, 0),
         c = std::make_shared<point3>(1 + i, 1, 0);
    // Point a is passed again at the end so the polygon returns to its start.
    loops.push_back(polygon_from_points({a, b, c, a}, true));
  }
  auto up = std::make_shared<direction3>(0, 0, 1);
  for (int i = 0; i < extrusions; ++i) {
    // Extrusion i uses loop i % 100, so each loop is shared by 100 extrusions. The extrusion
    // lengths 1 + i * 0.01 all differ.
    items.push_back(std::make_shared<extrusion>(nullptr, loops[i % profiles], up, 1 + i * 0.01));
  }
  for (int i = 0; i < circles; ++i) {
    auto c = std::make_shared<circle>();
    c->radius = 0.5 + i * 0.001;
    items.push_back(c);
  }
  return items;
}

// kIsIterationInvariantRate multiplies n by the iteration count and divides by the elapsed time;
// kInvert turns that rate into time per item. Example: 70,000 items × 5 iterations in 0.35 s gives
// 1,000,000 items per second, which is reported as 1 µs per item.
void per_item(benchmark::State& state, std::size_t n) {
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                  benchmark::Counter::kInvert);
}

// Each iteration builds a new item set with timing paused, so every timed hash() call is on an
// item not hashed before in this run.
void BM_ColdHash(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto items = build_items();
    n = items.size();
    state.ResumeTiming();
    for (auto const& i : items) benchmark::DoNotOptimize(i->hash());
    state.PauseTiming();
    // Freeing the items is not part of the measurement.
    items.clear();
    state.ResumeTiming();
  }
  per_item(state, n);
}
// The iteration count is fixed at 5 because each iteration rebuilds all 70,000 items.
BENCHMARK(BM_ColdHash)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WarmHash(benchmark::State& state) {
  auto const items = build_items();
  // Hashes every item once before timing, so the loop measures only repeated calls.
  for (auto const& i : items) i->hash();
  for (auto _ : state) {
    for (auto const& i : items) benchmark::DoNotOptimize(i->hash());
  }
  per_item(state, items.size());
}
BENCHMARK(BM_WarmHash)->Unit(benchmark::kMillisecond);

void BM_Lookup(benchmark::State& state) {
  auto const items = build_items();
  // emplace keeps the first entry when a key already exists. If equal_functor matches the twin
  // boxes, each second copy's index is dropped, and distinct_keys comes out below 70,000.
  std::unordered_map<std::shared_ptr<item>, int, hash_functor, equal_functor> cache;
  for (std::size_t i = 0; i < items.size(); ++i) cache.emplace(items[i], static_cast<int>(i));
  for (auto _ : state) {
    for (auto const& i : items) benchmark::DoNotOptimize(cache.find(i));
  }
  per_item(state, items.size());
  state.counters["distinct_keys"] = static_cast<double>(cache.size());
}
BENCHMARK(BM_Lookup)->Unit(benchmark::kMillisecond);

void BM_SortEdges(benchmark::State& state) {
  // The fixed seed gives every run the same 200,000 edges, so timings can be compared between
  // runs.
  std::mt19937 random(42);
  std::uniform_real_distribution<double> coordinate(-100, 100);
  std::vector<std::shared_ptr<item const>> original;
  original.reserve(edges);
  for (int i = 0; i < edges; ++i) {
    auto a = std::make_shared<point3>(coordinate(random), coordinate(random), coordinate(random));
    auto b = std::make_shared<point3>(coordinate(random), coordinate(random), coordinate(random));
    original.push_back(std::make_shared<edge>(a, b));
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Copies the shared pointers with timing paused. Every timed sort then starts from the
    // original random order, not from the previous iteration's sorted output.
    auto sorted = original;
    state.ResumeTiming();
    std::sort(sorted.begin(), sorted.end(),
              [](auto const& x, auto const& y) { return less(x, y); });
    // Marks the sorted data as used so the sort cannot be optimised away.
    benchmark::DoNotOptimize(sorted.data());
  }
  per_item(state, original.size());
}
BENCHMARK(BM_SortEdges)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
