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

#include "support/step_generator.h"
#include "support/test_schema.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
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

// One "Vm...:" figure of /proc/self/status in kB; 0 when absent.
long status_kb(char const* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  std::size_t const n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
  }
  return 0;
}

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

// Runs argv (no shell) with its standard output into a string; the exit status of the
// process, -1 when it could not be started.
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

peak_figures measure_peak(mode m) {
  peak_figures p;
  std::string output;
  int const rc = run_captured({"/proc/self/exe", std::string("--peak_child=") + mode_names[static_cast<int>(m)],
                               "--peak_file=" + subject.path},
                              output);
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
  long lines = 0;
  for (auto _ : state) {
    std::string output;
    if (run_captured({"wc", "-l", subject.path}, output) != 0) {
      state.SkipWithError("wc -l failed");
      break;
    }
    lines = std::strtol(output.c_str(), nullptr, 10);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subject.bytes));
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

// Takes --name=value out of argv; empty when absent.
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
    std::string const path = take_flag(argc, argv, "peak_file");
    for (int m = 0; m < 4; ++m) {
      if (child == mode_names[m]) return run_peak_child(static_cast<mode>(m), path);
    }
    return 2;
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
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-parse-bench-XXXXXX").string();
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
  std::fprintf(stderr, "generated %s: %.1f MB, %llu instances (%.1f bytes each)\n", subject.path.c_str(),
               static_cast<double>(subject.bytes) / megabyte, static_cast<unsigned long long>(subject.instances),
               static_cast<double>(subject.bytes) / static_cast<double>(subject.instances));

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!keep) std::remove(subject.path.c_str());
  return 0;
}

