// Repeated whole-model reads of one generated file, timed in process CPU time as well as
// wall time so figures stay comparable on a busy machine. The file is generated once at
// --file=PATH (default in the temp directory) and kept, so runs under a profiler see only
// the reading.
//
// Flags: --file=PATH, --size_mb=N (default 200), --mode=whole|paged|memory (default
// whole), --runs=N (default 3).
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>

#include "support/step_generator.h"
#include "support/test_schema.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <sys/resource.h>

namespace {

// Returns the text after the first argument that starts with "--NAME=", or the fallback; for
// example "--runs=5" gives "5", while a bare "--runs" is not matched and falls back.
std::string flag(int argc, char** argv, char const* name, char const* fallback) {
  std::string const prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
  }
  return fallback;
}

// CPU time of the whole process, user plus system, summed over all its threads, so work on other
// threads counts too.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Seconds and microseconds are added separately and the microsecond sum is divided afterwards,
  // so a sum above one million still comes out right.
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peak_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is in kilobytes on Linux; it is the process's highest resident size so far and never
  // falls.
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  std::string const path =
      flag(argc, argv, "file", (std::filesystem::temp_directory_path() / "quorvane-tune.ifc").c_str());
  double const size_mb = std::strtod(flag(argc, argv, "size_mb", "200").c_str(), nullptr);
  std::string const mode = flag(argc, argv, "mode", "whole");
  int const runs = std::atoi(flag(argc, argv, "runs", "3").c_str());

  quorvane::test::test_schema();
  // An existing file is reused whatever --size_mb says, so a new size needs the file deleted
  // first.
  if (!std::filesystem::exists(path)) {
    quorvane::test::write_step_file(path, static_cast<std::uint64_t>(size_mb * 1024 * 1024));
  }
  // Throughput uses the real file size, not the requested one.
  double const megabytes = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
  std::string block;
  // The memory mode reads the file once, outside the timed loop, so each run times only the parse
  // of the block.
  if (mode == "memory") {
    std::ifstream in(path, std::ios::binary);
    block.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (int run = 0; run < runs; ++run) {
    quorvane::logger log;
    log.output_format(quorvane::logger::records);
    double const cpu0 = cpu_seconds();
    auto const wall0 = std::chrono::steady_clock::now();
    std::unique_ptr<quorvane::file> model;
    if (mode == "paged") {
      model = std::make_unique<quorvane::file>(quorvane::uninitialized_tag{}, log);
      model->load_paged = true;
      model->initialize(path, quorvane::filetype::spf, false);
    } else if (mode == "memory") {
      // The block's size is cast to int, so it must stay below INT_MAX bytes.
      model = std::make_unique<quorvane::file>(block.data(), static_cast<int>(block.size()), log);
    } else {
      model = std::make_unique<quorvane::file>(path, quorvane::filetype::spf, false, log);
    }
    double const cpu = cpu_seconds() - cpu0;
    double const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    // The peak ratio covers the whole process so far, including earlier runs and the memory block;
    // for example, a 600 MB peak over a 200 MB file prints 3.00x.
    std::printf("%s run %d: status %d, max id %u, cpu %.3f s (%.1f MB/s, %.0f k inst/s), wall %.3f s (%.1f MB/s), "
                "peak so far %.2fx file\n",
                mode.c_str(), run, model->status, model->max_id, cpu, megabytes / cpu, model->max_id / cpu / 1000.0,
                wall, megabytes / wall, static_cast<double>(peak_kb()) / 1024.0 / megabytes);
    std::fflush(stdout);
    // Freeing the model is timed on its own, so the cost of teardown stays out of the read
    // figures.
    double const cpu1 = cpu_seconds();
    model.reset();
    std::printf("  teardown cpu %.3f s\n", cpu_seconds() - cpu1);
  }
  return 0;
}
