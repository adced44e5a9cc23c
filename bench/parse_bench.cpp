// Whole-model reading and writing on a generated building model: from a path (whole
// buffer and paged), from a memory block, and written back through the model's stream
// output; `wc -l` and an in-process line count on the same file give the scale.
//
// Each mode reports MB/s and instances/s; its peak resident memory (VmHWM) is taken in a
// fresh process that runs that mode once, so no mode inherits another's high-water
// mark, and is reported as a multiple of the file size. The memory-block figure includes
// the caller's own copy of the file, which that constructor copies again.
//
// Flags (before the benchmark library's own): --size_mb=N (default 200; fractions
// allowed) sets the generated file's size; --keep_file leaves it in place.
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>

#include "bench_support.h"
#include "support/test_schema.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvane_bench;

generated_file subject;

// Sets the high-water mark back to the current resident size; false where the kernel
// refuses.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.close();
  return static_cast<bool>(out);
}

std::string read_whole(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
  in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

enum class mode { whole, paged, memory, write };

char const* const mode_names[] = {"whole", "paged", "memory", "write"};

std::unique_ptr<quorvane::file> open_model(mode m, std::string const& path, std::string const* block,
                                           quorvane::logger& log) {
  switch (m) {
    case mode::paged: {
      auto f = std::make_unique<quorvane::file>(quorvane::uninitialized_tag{}, log);
      f->load_paged = true;
      f->initialize(path, quorvane::filetype::spf, false);
      return f;
    }
    case mode::memory:
      return std::make_unique<quorvane::file>(const_cast<char*>(block->data()), static_cast<int>(block->size()),
                                              log);
    default:
      return std::make_unique<quorvane::file>(path, quorvane::filetype::spf, false, log);
  }
}

std::string output_path(std::string const& path) { return path + ".out"; }

// The child side of peak measurement: runs one mode once and prints its figures.
int run_peak_child(mode m, std::string const& path) {
  quorvane::test::test_schema();
  quorvane::logger log;
  log.output_format(quorvane::logger::records);
  long const base_kb = status_kb("VmRSS:");
  std::string block;
  if (m == mode::memory) block = read_whole(path);
  auto model = open_model(m, path, &block, log);
  long peak_kb = status_kb("VmHWM:");
  long write_extra_kb = -1;
  if (m == mode::write) {
    // The write's own peak, above what the loaded model already holds.
    long const before_kb = status_kb("VmRSS:");
    bool const reset = reset_peak();
    std::ofstream out(output_path(path), std::ios::binary | std::ios::trunc);
    out << *model;
    out.close();
    std::remove(output_path(path).c_str());
    long const write_peak_kb = status_kb("VmHWM:");
    if (reset) write_extra_kb = write_peak_kb - before_kb;
    peak_kb = std::max(peak_kb, write_peak_kb);
  }
  std::printf("status=%d peak_kb=%ld base_kb=%ld write_extra_kb=%ld\n", model->status, peak_kb, base_kb,
              write_extra_kb);
  return model->status == 0 ? 0 : 1;
}

struct peak_figures {
  bool ok = false;
  long peak_kb = 0;
  long base_kb = 0;
  long write_extra_kb = -1;
};

peak_figures measure_peak(mode m) {
  peak_figures p;
  std::string output;
  int const rc = run_peak_child_process(mode_names[static_cast<int>(m)], subject.path, output);
  int status = -1;
  p.ok = rc == 0 && std::sscanf(output.c_str(), "status=%d peak_kb=%ld base_kb=%ld write_extra_kb=%ld", &status,
                                &p.peak_kb, &p.base_kb, &p.write_extra_kb) == 4;
  return p;
}

void report_peak(benchmark::State& state, mode m) {
  peak_figures const p = measure_peak(m);
  if (!p.ok) {
    state.SkipWithError("peak measurement process failed");
    return;
  }
  double const file_kb = static_cast<double>(subject.bytes) / 1024.0;
  state.counters["peak_rss_MB"] = static_cast<double>(p.peak_kb) / 1024.0;
  state.counters["peak_rss_x_file"] = static_cast<double>(p.peak_kb) / file_kb;
  state.counters["base_rss_MB"] = static_cast<double>(p.base_kb) / 1024.0;
  if (m == mode::write && p.write_extra_kb >= 0) {
    state.counters["write_extra_rss_MB"] = static_cast<double>(p.write_extra_kb) / 1024.0;
  }
}

void report_rates(benchmark::State& state, std::uint64_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["instances/s"] = benchmark::Counter(
      static_cast<double>(subject.instances) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["file_MB"] = static_cast<double>(subject.bytes) / megabyte;
}

// Model destruction is left out of the timing: the modes differ only in reading.
void read_model(benchmark::State& state, mode m) {
  std::string block;
  if (m == mode::memory) {
    block = read_whole(subject.path);
    if (block.size() > static_cast<std::size_t>(INT_MAX)) {
      state.SkipWithError("a memory block is limited to 2 GiB");
      return;
    }
  }
  for (auto _ : state) {
    quorvane::logger log;
    log.output_format(quorvane::logger::records);
    auto model = open_model(m, subject.path, &block, log);
    state.PauseTiming();
    bool const complete = model->status == 0 && model->max_id == subject.instances;
    std::string const why = "status " + std::to_string(model->status) + ", max id " + std::to_string(model->max_id) +
                            " of " + std::to_string(subject.instances);
    model.reset();
    state.ResumeTiming();
    if (!complete) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  report_rates(state, subject.bytes);
  report_peak(state, m);
}

void parse_path_whole(benchmark::State& state) { read_model(state, mode::whole); }
void parse_path_paged(benchmark::State& state) { read_model(state, mode::paged); }
void parse_memory_block(benchmark::State& state) { read_model(state, mode::memory); }

void write_back(benchmark::State& state) {
  quorvane::logger log;
  log.output_format(quorvane::logger::records);
  quorvane::file model(subject.path, quorvane::filetype::spf, false, log);
  if (model.status != 0) {
    state.SkipWithError("the model did not load");
    return;
  }
  std::string const out_path = output_path(subject.path);
  std::uint64_t written = 0;
  for (auto _ : state) {
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << model;
    out.close();
    state.PauseTiming();
    written = std::filesystem::file_size(out_path);
    state.ResumeTiming();
  }
  std::remove(out_path.c_str());
  report_rates(state, written);
  state.counters["written_MB"] = static_cast<double>(written) / megabyte;
  report_peak(state, mode::write);
}

void wc_l(benchmark::State& state) {
  long const lines = time_wc_l(state, subject);
  state.counters["lines"] = static_cast<double>(lines);
}

void line_count_in_process(benchmark::State& state) {
  std::vector<char> buffer(1u << 20);
  std::uint64_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    std::FILE* in = std::fopen(subject.path.c_str(), "rb");
    if (in == nullptr) {
      state.SkipWithError("cannot open the file");
      break;
    }
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
      lines += static_cast<std::uint64_t>(std::count(buffer.data(), buffer.data() + n, '\n'));
    }
    std::fclose(in);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subject.bytes));
  state.counters["lines"] = static_cast<double>(lines);
}

BENCHMARK(wc_l)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(line_count_in_process)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(parse_path_whole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(parse_path_paged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(parse_memory_block)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(write_back)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::string const child = take_flag(argc, argv, "peak_child");
  if (!child.empty()) {
    std::string const path = take_flag(argc, argv, "peak_file");
    for (int m = 0; m < 4; ++m) {
      if (child == mode_names[m]) return run_peak_child(static_cast<mode>(m), path);
    }
    return 2;
  }
  return run_on_generated_file(argc, argv, subject, "quorvane-parse-bench", true);
}

