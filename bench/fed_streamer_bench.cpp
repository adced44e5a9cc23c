// The caller-fed instance streamer given its input in pages of several sizes against the
// same bytes pushed as one block, read as its interface says (after each page,
// read_instance while has_semicolon()). The inputs are the shapes that cost most when a
// look-ahead starts over on every page: one statement holding a 10 MB string, a 2 MB run
// of stray letters, one statement with a 36 MB list of references, a generated model of
// many small statements, and strings of 2 and 4 MB with a "\S\'" (an apostrophe taken
// by the escape before it) every 64 bytes, whose ends a search for apostrophes alone
// misjudges. Every page size of 4 KiB or more should cost at most 1.5 times one block,
// and doubling an input should double its cost at every page size.
//
// Each benchmark runs once per process (--benchmark_filter picks one); its MB/s count the
// bytes fed, and peak_mb is the process's resident high-water mark.
// Flags (before the benchmark library's own): --size_mb=N sets the generated model's
// size (default 20).
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/spf/instance_streamer.h>

#include "bench_support.h"
#include "support/step_generator.h"
#include "support/test_schema.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quorvane_bench;
using fed_streamer = quorvane::instance_streamer<quorvane::file_reader<quorvane::full_buffer_impl>>;

std::string const header =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [x]'),'2;1');\n"
    "FILE_NAME('a.ifc','2024-01-01T00:00:00',('me'),('org'),'pre','sys','auth');\n"
    "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";
std::string const trailer = "ENDSEC;\nEND-ISO-10303-21;\n";
std::string const point = "#1=IFCCARTESIANPOINT((0.,0.,0.));\n";

double generated_mb = 20.0;

std::string long_string() {
  return header + "#2=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'" + std::string(10 << 20, 'x') + "',$,$,$,$,$,$);\n" +
         trailer;
}

// One statement whose string holds "\S\'" after every 60 letters, about mb megabytes.
std::string shifted_apostrophes(std::size_t mb) {
  std::string text = header + "#2=IFCPROPERTYSINGLEVALUE('";
  std::size_t const target = mb << 20;
  while (text.size() < target) text += std::string(60, 'x') + "\\S\\'";
  return text + "',$,$,$);\n" + point + trailer;
}
std::string shifted_apostrophes_2mb() { return shifted_apostrophes(2); }
std::string shifted_apostrophes_4mb() { return shifted_apostrophes(4); }

std::string long_stray_word() {
  return header + point + std::string(2 << 20, 'Q') + "\n#2=IFCCARTESIANPOINT((1.,2.,3.));\n" + trailer;
}

std::string long_list() {
  std::string text = header + point + "#2=IFCPOLYLINE((";
  std::size_t const target = std::size_t{36} << 20;
  for (unsigned id = 1000000; text.size() < target; ++id) {
    text += '#';
    text += std::to_string(id);
    text += ',';
  }
  text += "#1));\n" + trailer;
  return text;
}

std::string generated_model() {
  generated_file subject;
  if (!generate_file(subject, "quorvane-fed-bench", generated_mb)) return {};
  std::ifstream in(subject.path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(subject.path.c_str());
  return text;
}

// Feeds text in pages of page_size bytes (0: one block); the instances read.
std::size_t feed(std::string const& text, std::size_t page_size) {
  quorvane::logger log;
  log.output_format(quorvane::logger::records);
  fed_streamer streamer(nullptr, log);
  streamer.yield_header_instances(false);
  std::size_t const step = page_size == 0 ? text.size() : page_size;
  std::size_t read = 0;
  std::string page;
  for (std::size_t at = 0; at < text.size(); at += step) {
    page.assign(text, at, step);
    streamer.push_page(page);
    while (streamer.has_semicolon()) {
      if (streamer.read_instance()) ++read;
    }
  }
  return read;
}

void run(benchmark::State& state, std::string (*make)(), std::size_t page_size) {
  quorvane::test::test_schema();
  std::string const text = make();
  std::size_t instances = 0;
  for (auto _ : state) instances = feed(text, page_size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["instances"] = static_cast<double>(instances);
  state.counters["peak_mb"] = static_cast<double>(status_kb("VmHWM:")) / 1024.0;
}

struct input_shape {
  char const* name;
  std::string (*make)();
  std::vector<std::size_t> page_sizes;  // 0: one block
};

void register_all() {
  input_shape const shapes[] = {
      {"string_10mb", long_string, {0, 4096, 65536}},
      {"stray_word_2mb", long_stray_word, {0, 100, 4096, 65536}},
      {"list_36mb", long_list, {0, 4096, 65536}},
      {"generated_model", generated_model, {0, 4096, 65536}},
      {"shifted_apostrophes_2mb", shifted_apostrophes_2mb, {0, 100, 4096}},
      {"shifted_apostrophes_4mb", shifted_apostrophes_4mb, {0, 100, 4096}},
  };
  for (input_shape const& shape : shapes) {
    for (std::size_t page_size : shape.page_sizes) {
      std::string const name = std::string("fed/") + shape.name + "/" +
                               (page_size == 0 ? std::string("block") : "pages_" + std::to_string(page_size));
      benchmark::RegisterBenchmark(name.c_str(), run, shape.make, page_size)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string const size = take_flag(argc, argv, "size_mb");
  if (!size.empty()) generated_mb = std::strtod(size.c_str(), nullptr);
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
