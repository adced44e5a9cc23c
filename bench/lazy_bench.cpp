// Lazy opening of a generated building model against the full read of the same file,
// with `wc -l` on it for scale; then what a lazily opened model costs afterwards: the
// first attribute read of random instances (each parses one attribute list) and
// get_inverse on random ids.
//
// Opening reports MB/s; its peak resident memory (VmHWM) is taken in a fresh process
// that opens the file once that way, as a multiple of the file size. The latency runs
// report the median and the 99th percentile in microseconds over 100,000 samples.
//
// Flags (before the benchmark library's own): --size_mb=N (default 200; fractions
// allowed) sets the generated file's size; --keep_file leaves it in place.
//
// --read_all_child --peak_file=PATH opens PATH lazily and reads every instance once, in
// id order (each read parses one attribute list), then prints the instances read and the
// seconds the reads took: a fresh process per run for wall times, and for instruction
// counts the reads alone under callgrind (--collect-atstart=no
// --toggle-collect='*read_every_instance*').
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>

#include "bench_support.h"
#include "support/test_schema.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace quorvane_bench;

generated_file subject;

constexpr std::size_t samples = 100000;

std::unique_ptr<quorvane::file> open_model(bool lazily, quorvane::logger& log) {
  auto f = std::make_unique<quorvane::file>(quorvane::uninitialized_tag{}, log);
  f->load_lazily = lazily;
  f->initialize(subject.path, quorvane::filetype::spf, false);
  return f;
}

// The child side of peak measurement: opens the file once and prints the high-water mark.
int run_peak_child(bool lazily) {
  quorvane::test::test_schema();
  quorvane::logger log;
  log.output_format(quorvane::logger::records);
  auto model = open_model(lazily, log);
  std::printf("status=%d peak_kb=%ld\n", model->status, status_kb("VmHWM:"));
  return model->status == 0 ? 0 : 1;
}

void report_peak(benchmark::State& state, bool lazily) {
  std::string output;
  int const rc = run_peak_child_process(lazily ? "lazy" : "full", subject.path, output);
  int status = -1;
  long peak_kb = 0;
  if (rc != 0 || std::sscanf(output.c_str(), "status=%d peak_kb=%ld", &status, &peak_kb) != 2) {
    state.SkipWithError("peak measurement process failed");
    return;
  }
  state.counters["peak_rss_MB"] = static_cast<double>(peak_kb) / 1024.0;
  state.counters["peak_rss_x_file"] = static_cast<double>(peak_kb) * 1024.0 / static_cast<double>(subject.bytes);
}

void open_file(benchmark::State& state, bool lazily) {
  for (auto _ : state) {
    quorvane::logger log;
    log.output_format(quorvane::logger::records);
    auto model = open_model(lazily, log);
    state.PauseTiming();
    bool const complete = model->status == 0 && model->max_id == subject.instances && model->load_lazily == lazily;
    model.reset();
    state.ResumeTiming();
    if (!complete) {
      state.SkipWithError("the model did not open as asked");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subject.bytes));
  report_peak(state, lazily);
}

void open_fully(benchmark::State& state) { open_file(state, false); }
void open_lazily(benchmark::State& state) { open_file(state, true); }

void wc_l(benchmark::State& state) { time_wc_l(state, subject); }

void report_latencies(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["samples"] = static_cast<double>(micros.size());
}

std::vector<int> random_ids(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> pick(1, static_cast<int>(subject.instances));
  std::vector<int> ids(samples);
  for (int& id : ids) id = pick(random);
  return ids;
}

// Each iteration opens the file again, so every sampled read is a first read (ids drawn
// twice are read twice; the second read of an instance finds it parsed).
void first_attribute_read(benchmark::State& state) {
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    quorvane::logger log;
    log.output_format(quorvane::logger::records);
    auto model = open_model(true, log);
    std::vector<int> const ids = random_ids(7);
    std::vector<express::base> handles;
    handles.reserve(ids.size());
    for (int id : ids) handles.push_back(model->instance_by_id(id));
    micros.clear();
    micros.reserve(ids.size());
    state.ResumeTiming();
    for (auto const& h : handles) {
      auto const start = std::chrono::steady_clock::now();
      auto value = h.get_attribute_value(0);
      benchmark::DoNotOptimize(value);
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.PauseTiming();
    model.reset();
    state.ResumeTiming();
  }
  report_latencies(state, micros);
}

void inverse_query(benchmark::State& state) {
  quorvane::logger log;
  log.output_format(quorvane::logger::records);
  auto model = open_model(true, log);
  std::vector<int> const ids = random_ids(11);
  std::vector<double> micros;
  std::size_t found = 0;
  for (auto _ : state) {
    micros.clear();
    micros.reserve(ids.size());
    found = 0;
    for (int id : ids) {
      auto const start = std::chrono::steady_clock::now();
      auto referrers = model->get_inverse(id, nullptr, -1);
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      found += referrers.size();
    }
  }
  report_latencies(state, micros);
  state.counters["referrers"] = static_cast<double>(found);
}

// Out of line, so that callgrind can count it alone.
[[gnu::noinline]] std::size_t read_every_instance(std::vector<express::base> const& handles) {
  for (auto const& h : handles) h.data()->ensure_loaded();
  return handles.size();
}

int run_read_all_child() {
  quorvane::test::test_schema();
  quorvane::logger log;
  log.output_format(quorvane::logger::records);
  auto model = open_model(true, log);
  if (model->status != 0 || !model->load_lazily) return 1;
  std::vector<express::base> handles;
  for (unsigned id = 1; id <= model->max_id; ++id) {
    try {
      handles.push_back(model->instance_by_id(static_cast<int>(id)));
    } catch (std::exception const&) {
      // Not every id need be used.
    }
  }
  auto const start = std::chrono::steady_clock::now();
  std::size_t const read = read_every_instance(handles);
  double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("read=%zu read_s=%.6f\n", read, seconds);
  return 0;
}

BENCHMARK(wc_l)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(open_fully)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(open_lazily)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(first_attribute_read)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(inverse_query)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (!take_flag(argc, argv, "read_all_child").empty()) {
    subject.path = take_flag(argc, argv, "peak_file");
    return run_read_all_child();
  }
  std::string const child = take_flag(argc, argv, "peak_child");
  if (!child.empty()) {
    subject.path = take_flag(argc, argv, "peak_file");
    return run_peak_child(child == "lazy");
  }
  return run_on_generated_file(argc, argv, subject, "quorvane-lazy-bench", false);
}
