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
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>

#include "support/step_generator.h"
#include "support/test_schema.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct generated_file {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t instances = 0;
};

generated_file subject;

double const megabyte = 1024.0 * 1024.0;
constexpr std::size_t samples = 100000;

long status_kb(char const* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  std::size_t const n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
  }
  return 0;
}

std::unique_ptr<quorvane::file> open_model(bool lazily, quorvane::logger& log) {
  auto f = std::make_unique<quorvane::file>(quorvane::uninitialized_tag{}, log);
  f->load_lazily = lazily;
  f->initialize(subject.path, quorvane::filetype::spf, false);
  return f;
}

int run_captured(std::vector<std::string> const& args, std::string& output) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv;
  for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int const spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return -1;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  int const rc = run_captured({"/proc/self/exe", std::string("--peak_child=") + (lazily ? "lazy" : "full"),
                               "--peak_file=" + subject.path},
                              output);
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

void wc_l(benchmark::State& state) {
  for (auto _ : state) {
    std::string output;
    if (run_captured({"wc", "-l", subject.path}, output) != 0) {
      state.SkipWithError("wc -l failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subject.bytes));
}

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

BENCHMARK(wc_l)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(open_fully)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(open_lazily)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(first_attribute_read)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(inverse_query)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

std::string take_flag(int& argc, char** argv, char const* name) {
  std::string const prefix = std::string("--") + name;
  for (int i = 1; i < argc; ++i) {
    std::string const arg = argv[i];
    if (arg == prefix || arg.compare(0, prefix.size() + 1, prefix + "=") == 0) {
      std::string value = arg == prefix ? "1" : arg.substr(prefix.size() + 1);
      std::copy(argv + i + 1, argv + argc + 1, argv + i);
      --argc;
      return value;
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string const child = take_flag(argc, argv, "peak_child");
  if (!child.empty()) {
    subject.path = take_flag(argc, argv, "peak_file");
    return run_peak_child(child == "lazy");
  }
  std::string const size = take_flag(argc, argv, "size_mb");
  bool const keep = !take_flag(argc, argv, "keep_file").empty();
  double const size_mb = size.empty() ? 200.0 : std::strtod(size.c_str(), nullptr);
  if (!(size_mb > 0.0)) {
    std::fprintf(stderr, "--size_mb must be a positive number\n");
    return 2;
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  quorvane::test::test_schema();
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-lazy-bench-XXXXXX").string();
  int const fd = ::mkstemp(&pattern[0]);
  if (fd < 0) {
    std::perror("mkstemp");
    return 1;
  }
  ::close(fd);
  subject.path = pattern;
  quorvane::test::step_generator_stats const stats =
      quorvane::test::write_step_file(subject.path, static_cast<std::uint64_t>(size_mb * megabyte));
  subject.bytes = stats.bytes;
  subject.instances = stats.instances;
  std::fprintf(stderr, "generated %s: %.1f MB, %llu instances\n", subject.path.c_str(),
               static_cast<double>(subject.bytes) / megabyte, static_cast<unsigned long long>(subject.instances));

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!keep) std::remove(subject.path.c_str());
  return 0;
}
