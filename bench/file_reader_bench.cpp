// Cursor throughput per byte source: a peek-and-increment loop over 8 MiB of step-like
// text, counting semicolons, as the scanners read.
#include <quorvane/parse/spf/file_reader.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Built once, on the first call. The 43-byte line repeats until the size reaches 8 << 20, so it
// stops after 195084 lines at 8388612 bytes, a whole number of statements.
std::string const& sample_text() {
  static std::string const text = [] {
    std::string line = "#123456=IFCCARTESIANPOINT((1.5,2.25,-3.));\n";
    std::string s;
    while (s.size() < (8u << 20)) s += line;
    return s;
  }();
  return text;
}

// Written once to a mkstemp file that the path-based sources open. A failed create or a short
// write aborts, and the file is removed at exit.
std::string const& sample_path() {
  static std::string const path = [] {
    char name[] = "/tmp/quorvane-bench-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    std::string const& text = sample_text();
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    ::close(fd);
    std::atexit([] { std::remove(sample_path().c_str()); });
    return std::string(name);
  }();
  return path;
}

template <typename R>
void count_semicolons(benchmark::State& state, std::shared_ptr<R> source) {
  for (auto _ : state) {
    quorvane::file_reader<R> reader(source);
    std::size_t count = 0;
    while (!reader.eof()) {
      // The comparison adds 0 or 1, and DoNotOptimize below keeps the count so the loop is not
      // dropped.
      count += reader.peek() == ';';
      reader.increment();
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(sample_text().size()));
}

void full_buffer(benchmark::State& state) {
  count_semicolons(state, std::make_shared<quorvane::full_buffer_impl>(sample_path()));
}

void paged_file(benchmark::State& state) {
  count_semicolons(state, std::make_shared<quorvane::paged_file_impl>(sample_path(), 65536, 64));
}

void pushed_pages(benchmark::State& state) {
  auto pushed = std::make_shared<quorvane::pushed_sequential_impl>();
  std::string const& text = sample_text();
  // Pages are pushed once, before timing: 8388612 bytes give 128 full pages and a last page of 4
  // bytes.
  for (std::size_t i = 0; i < text.size(); i += 65536) pushed->push_next_page(text.substr(i, 65536));
  count_semicolons(state, pushed);
}

BENCHMARK(full_buffer);
BENCHMARK(paged_file);
BENCHMARK(pushed_pages);

}  // namespace

BENCHMARK_MAIN();
