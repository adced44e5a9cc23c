// Helpers the whole-file benchmarks share: the generated model file they run on and the
// schema it is read with, command line flags, child processes with captured output (peak
// memory is measured in a fresh process; `wc -l` gives the scale) and the figures of
// /proc/self/status.
// Header only: each benchmark is a program of one source file. Single-threaded use.
#pragma once

#include "ifc4_model.h"
#include "support/step_generator.h"
#include "support/test_schema.h"

#include <quorvane/plugin/search_paths.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvane_bench {

// The schema a generated model is written in: the small test schema (built in-process),
// or the full IFC4 schema of the benchmarks' plugin, generated from the published EXPRESS
// file (1,173 declarations), whose size shows in lookups and per-declaration tables.
enum class bench_schema { test, ifc4 };

// The generated step file a benchmark program runs on.
struct generated_file {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t instances = 0;
  bench_schema schema = bench_schema::test;
};

// Makes the schema available to models of this process: builds the test schema, or points
// the plugin search path at the benchmarks' IFC4 plugin alone (the tests' plugin serves
// the test schema under the same name). Call before the first model opens.
inline void prepare_schema(bench_schema schema) {
  if (schema == bench_schema::ifc4) {
    quorvane::plugin::set_search_paths({QUORVANE_BENCH_PLUGIN_DIR});
  } else {
    quorvane::test::test_schema();
  }
}

inline char const* schema_flag_value(bench_schema schema) { return schema == bench_schema::ifc4 ? "ifc4" : "test"; }

inline double const megabyte = 1024.0 * 1024.0;

// One "Vm...:" figure of /proc/self/status in kB; 0 when absent.
inline long status_kb(char const* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  std::size_t const n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
  }
  return 0;
}

// Runs argv (no shell) with its standard output into a string; the exit status of the
// process, -1 when it could not be started. usage, when given, gets the child's resource
// use (times, peak).
inline int run_captured(std::vector<std::string> const& args, std::string& output, rusage* usage = nullptr) {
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
  ::wait4(pid, &status, 0, usage);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs this program again as a peak measurement child (--peak_child=mode
// --peak_file=path) with its standard output into a string; run_captured's status.
inline int run_peak_child_process(std::string const& mode, std::string const& path, std::string& output) {
  return run_captured({"/proc/self/exe", "--peak_child=" + mode, "--peak_file=" + path}, output);
}

// Takes --name=value (or a bare --name, read as "1") out of argv; empty when absent.
inline std::string take_flag(int& argc, char** argv, char const* name) {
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

// --size_mb=N (default 200; fractions allowed) and --keep_file, taken out of argv. False,
// with a message on stderr, when the size is no positive number.
inline bool take_size_flags(int& argc, char** argv, double& size_mb, bool& keep) {
  std::string const size = take_flag(argc, argv, "size_mb");
  keep = !take_flag(argc, argv, "keep_file").empty();
  size_mb = size.empty() ? 200.0 : std::strtod(size.c_str(), nullptr);
  if (!(size_mb > 0.0)) {
    std::fprintf(stderr, "--size_mb must be a positive number\n");
    return false;
  }
  return true;
}

// --schema=test (the default) or --schema=ifc4, taken out of argv. False, with a message
// on stderr, for any other value.
inline bool take_schema_flag(int& argc, char** argv, bench_schema& schema) {
  std::string const value = take_flag(argc, argv, "schema");
  if (value.empty() || value == "test") {
    schema = bench_schema::test;
  } else if (value == "ifc4") {
    schema = bench_schema::ifc4;
  } else {
    std::fprintf(stderr, "--schema must be test or ifc4\n");
    return false;
  }
  return true;
}

// Writes a generated model of about size_mb, in the subject's schema, into a new
// temporary file named after name_prefix; false, with the reason on stderr, when no
// temporary file can be made.
inline bool generate_file(generated_file& subject, char const* name_prefix, double size_mb) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name_prefix) + "-XXXXXX")).string();
  int const fd = ::mkstemp(&pattern[0]);
  if (fd < 0) {
    std::perror("mkstemp");
    return false;
  }
  ::close(fd);
  subject.path = pattern;
  auto const target = static_cast<std::uint64_t>(size_mb * megabyte);
  if (subject.schema == bench_schema::ifc4) {
    quorvane::bench::ifc4_model_stats const stats = quorvane::bench::write_ifc4_model(subject.path, target);
    subject.bytes = stats.bytes;
    subject.instances = stats.instances;
  } else {
    quorvane::test::step_generator_stats const stats = quorvane::test::write_step_file(subject.path, target);
    subject.bytes = stats.bytes;
    subject.instances = stats.instances;
  }
  return true;
}

// Times `wc -l` on the file, reporting its bytes per second; the line count it printed
// last (0 when it failed).
inline long time_wc_l(benchmark::State& state, generated_file const& subject) {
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
  return lines;
}

// The main of a benchmark on a generated file, after its own flags are taken: the size
// flags, the schema flag (when with_schema_flag; else the test schema), the benchmark
// library's flags, the file (its size and instance count on stderr, with the bytes per
// instance when asked), before_benchmarks when given, the benchmarks, and the file
// removed unless kept. The process exit status.
inline int run_on_generated_file(int& argc, char** argv, generated_file& subject, char const* name_prefix,
                                 bool show_bytes_per_instance, void (*before_benchmarks)() = nullptr,
                                 bool with_schema_flag = false) {
  double size_mb = 0.0;
  bool keep = false;
  if (!take_size_flags(argc, argv, size_mb, keep)) return 2;
  if (with_schema_flag && !take_schema_flag(argc, argv, subject.schema)) return 2;

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  prepare_schema(subject.schema);
  if (!generate_file(subject, name_prefix, size_mb)) return 1;
  if (show_bytes_per_instance) {
    std::fprintf(stderr, "generated %s: %.1f MB, %llu instances (%.1f bytes each)\n", subject.path.c_str(),
                 static_cast<double>(subject.bytes) / megabyte, static_cast<unsigned long long>(subject.instances),
                 static_cast<double>(subject.bytes) / static_cast<double>(subject.instances));
  } else {
    std::fprintf(stderr, "generated %s: %.1f MB, %llu instances\n", subject.path.c_str(),
                 static_cast<double>(subject.bytes) / megabyte, static_cast<unsigned long long>(subject.instances));
  }

  if (before_benchmarks != nullptr) before_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!keep) std::remove(subject.path.c_str());
  return 0;
}

}  // namespace quorvane_bench
