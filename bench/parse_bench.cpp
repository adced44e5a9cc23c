// Whole-model reading and writing on a generated building model: from a path (whole
// buffer, paged and lazily indexed), from a memory block, and written back through the
// model's stream output; `wc -l` and an in-process line count on the same file give the
// scale.
//
// Two kinds of figures. The warm ones (parse_*, write_back) open the file again and
// again in this process, which reuses memory it already mapped. The fresh_* ones run
// each open in a new process, as a user's program meets it: the process's own wall time
// (start, schema, open, teardown) is the benchmark time, and open_MB/s is the open
// alone as timed inside that process. Five repetitions; the median is the figure.
//
// Each mode's peak resident memory (VmHWM) is taken in a fresh process that runs that
// mode once, so no mode inherits another's high-water mark, and is reported as a
// multiple of the file size. The memory-block figure includes the caller's own copy of
// the file, which that constructor copies again. After its figures the child prints what
// it read (instances, types, a digest of the ids per type), so that builds can be
// checked to read the same model (bench/compare_reads.py).
//
// Flags (before the benchmark library's own): --size_mb=N (default 200; fractions
// allowed) sets the generated file's size; --schema=ifc4 generates a model of the full
// IFC4 schema and reads it through the benchmarks' IFC4 plugin (default: the small test
// schema); --keep_file leaves it in place;
// --bytes_per_instance prints, for the whole, paged and lazy opens, where the memory of
// an open model goes per instance (instance records, attribute blocks and the values
// they point to, id table, type lists, inverse index, GlobalId index, offsets of a lazy
// open, the file buffer) and each mode's VmHWM over the file size, then runs the
// benchmarks as usual. --baseline=PATH names a build of this program on other code (the
// code before a change): the table then has its columns beside this program's, and
// fresh_compare_* open the file in turn in a fresh process of each, with both speeds,
// the median ratio and both peaks.
#include <quorvane/parse/core/bulk_allocator.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>

#include "bench_support.h"
#include "support/test_schema.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quorvane_bench;

generated_file subject;
// --baseline=PATH: a build of this benchmark on other code (the code before a change),
// whose peak children run on the same file for the comparisons; empty when not given.
std::string baseline;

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

enum class mode { whole, paged, memory, write, lazy };

constexpr int mode_count = 5;
char const* const mode_names[mode_count] = {"whole", "paged", "memory", "write", "lazy"};

std::unique_ptr<quorvane::file> open_model(mode m, std::string const& path, std::string const* block,
                                           quorvane::logger& log) {
  switch (m) {
    case mode::paged:
    case mode::lazy: {
      auto f = std::make_unique<quorvane::file>(quorvane::uninitialized_tag{}, log);
      f->load_paged = m == mode::paged;
      f->load_lazily = m == mode::lazy;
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

// Where an open model's memory goes, in bytes: what the store's parts hold resident
// (filled entries, not reserved room), estimated from their sizes.
struct breakdown {
  double instances = 0;
  double records = 0;
  double attribute_blocks = 0;
  double attribute_values = 0;
  double id_table = 0;
  double type_lists = 0;
  double inverse_index = 0;
  double guid_index = 0;
  double lazy_offsets = 0;
  double file_buffer = 0;
};

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The bytes of the id table's chunks and of a type list's entries, as the code measured
// reports them; the fallbacks are for code whose slots are (id, value) pairs and whose
// lists hold handles, so that this program also builds on such code as a baseline.
template <typename Table>
auto id_table_bytes(Table const& t, int) -> decltype(static_cast<double>(t.dense_bytes())) {
  return static_cast<double>(t.dense_bytes());
}
template <typename Table>
double id_table_bytes(Table const& t, long) {
  return static_cast<double>(t.dense_capacity() * sizeof(typename Table::value_type));
}
template <typename List>
auto type_list_bytes(List const& l, int) -> decltype(static_cast<double>(l.entry_bytes())) {
  return static_cast<double>(l.entry_bytes());
}
template <typename List>
double type_list_bytes(List const& l, long) {
  return static_cast<double>(l.size() * sizeof(express::base));
}

// held_above_kb: how far the peak lay above what the open model holds afterwards.
breakdown measure_breakdown(quorvane::file& model, mode m, std::uint64_t file_bytes, long held_above_kb) {
  breakdown b;
  auto* store = std::get_if<quorvane::impl::in_memory_file_storage>(&model.storage);
  if (store == nullptr) return b;
  double const n = static_cast<double>(store->instances_by_id.size() + store->idless_instances.size());
  b.instances = n;
  std::size_t const chunk_bytes = quorvane::bulk_allocation::chunks_in_use() * quorvane::bulk_allocation::chunk_size;
  // An instance and its shared-ownership counts share one block: two counts and a
  // virtual table pointer before the instance; a heap block adds its size word.
  std::size_t const in_chunk = 16 + sizeof(quorvane::instance_data);
  std::size_t const on_heap = round_up(in_chunk + 8, 16);
  b.records = n * static_cast<double>(chunk_bytes != 0 ? in_chunk : on_heap);
  for (auto const& entry : store->instances_by_id) {
    if (!entry.second) continue;
    auto const& attributes = entry.second->attributes();
    if (attributes && attributes->size() != 0) {
      b.attribute_blocks += static_cast<double>(round_up(1 + attributes->size(), 8) + 16 * attributes->size());
    }
  }
  if (chunk_bytes != 0) {
    b.attribute_values = std::max(0.0, static_cast<double>(chunk_bytes) - b.records - b.attribute_blocks);
  }
  b.id_table = id_table_bytes(store->instances_by_id, 0);
  for (auto const& list : store->type_lists) b.type_lists += type_list_bytes(list.second, 0);
  b.inverse_index = static_cast<double>(store->inverses.records.size() * sizeof(quorvane::impl::inverse_record));
  // A node: next pointer, 22-byte key, handle, cached hash, in a 64-byte heap block.
  b.guid_index = static_cast<double>(store->guid_index.size() * 64 + store->guid_index.bucket_count() * sizeof(void*));
  b.lazy_offsets = static_cast<double>(store->lazy_offsets.size() * sizeof(store->lazy_offsets[0]));
  // The whole buffer is freed after the read (and given back behind the read as it
  // goes): what the peak held above the model, at most the file. The others hold up to
  // 64 pages of 64 KiB.
  double const whole_held = std::min(static_cast<double>(file_bytes), std::max(0.0, 1024.0 * held_above_kb));
  b.file_buffer =
      m == mode::whole ? whole_held : static_cast<double>(std::min<std::uint64_t>(file_bytes, 64 * 65536));
  return b;
}

// What an open model holds, to tell whether two builds read the same instances: the
// instance count, the number of types with instances, and an FNV-1a hash over each such
// type's upper-case name, its count and its instances' ids, types in name order.
struct read_summary {
  std::size_t instances = 0;
  std::size_t types = 0;
  std::uint64_t digest = 14695981039346656037ull;

  void add(void const* data, std::size_t n) {
    auto const* bytes = static_cast<unsigned char const*>(data);
    for (std::size_t i = 0; i < n; ++i) digest = (digest ^ bytes[i]) * 1099511628211ull;
  }
};

read_summary summarize_read(quorvane::file const& model) {
  std::vector<std::pair<std::string, quorvane::declaration const*>> types;
  for (auto it = model.types_begin(); it != model.types_end(); ++it) {
    std::string name = (*it)->name();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    types.emplace_back(std::move(name), *it);
  }
  std::sort(types.begin(), types.end());
  read_summary summary;
  for (auto const& type : types) {
    std::vector<express::base> const found = model.instances_by_type_excl_subtypes(type.second);
    if (found.empty()) continue;
    ++summary.types;
    summary.instances += found.size();
    summary.add(type.first.c_str(), type.first.size() + 1);
    std::uint64_t const count = found.size();
    summary.add(&count, sizeof count);
    for (express::base const& instance : found) {
      std::uint32_t const id = instance.id();
      summary.add(&id, sizeof id);
    }
  }
  return summary;
}

// The child side of peak measurement: runs one mode once and prints its figures, then
// (after them, so that it costs none of them) what it read.
int run_peak_child(mode m, std::string const& path, bench_schema schema, bool with_breakdown) {
  prepare_schema(schema);
  quorvane::logger log;
  log.output_format(quorvane::logger::records);
  long const base_kb = status_kb("VmRSS:");
  std::string block;
  if (m == mode::memory) block = read_whole(path);
  auto const start = std::chrono::steady_clock::now();
  auto model = open_model(m, path, &block, log);
  double const open_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long peak_kb = status_kb("VmHWM:");
  long const after_kb = status_kb("VmRSS:");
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
  std::printf("status=%d peak_kb=%ld base_kb=%ld write_extra_kb=%ld open_s=%.6f after_kb=%ld\n", model->status,
              peak_kb, base_kb, write_extra_kb, open_s, after_kb);
  if (with_breakdown) {
    breakdown const b = measure_breakdown(*model, m, std::filesystem::file_size(path), peak_kb - after_kb);
    std::printf("instances=%.0f records=%.0f blocks=%.0f values=%.0f id_table=%.0f type_lists=%.0f inverses=%.0f "
                "guids=%.0f offsets=%.0f buffer=%.0f\n",
                b.instances, b.records, b.attribute_blocks, b.attribute_values, b.id_table, b.type_lists,
                b.inverse_index, b.guid_index, b.lazy_offsets, b.file_buffer);
  }
  if (model->status == 0) {
    read_summary const read = summarize_read(*model);
    std::printf("read_instances=%zu read_types=%zu read_digest=%016llx\n", read.instances, read.types,
                static_cast<unsigned long long>(read.digest));
  }
  return model->status == 0 ? 0 : 1;
}

struct peak_figures {
  bool ok = false;
  long peak_kb = 0;
  long base_kb = 0;
  long write_extra_kb = -1;
  double open_s = 0;
  long after_kb = 0;
  std::string output;
};

// Runs one mode once in a fresh process of `program` (this one by default).
peak_figures measure_peak(mode m, bool with_breakdown = false, std::string const& program = "/proc/self/exe") {
  peak_figures p;
  std::vector<std::string> args = {program, std::string("--peak_child=") + mode_names[static_cast<int>(m)],
                                   "--peak_file=" + subject.path,
                                   std::string("--schema=") + schema_flag_value(subject.schema)};
  if (with_breakdown) args.push_back("--breakdown");
  int const rc = run_captured(args, p.output);
  int status = -1;
  p.ok = rc == 0 && std::sscanf(p.output.c_str(), "status=%d peak_kb=%ld base_kb=%ld write_extra_kb=%ld open_s=%lf after_kb=%ld",
                                &status, &p.peak_kb, &p.base_kb, &p.write_extra_kb, &p.open_s, &p.after_kb) == 6;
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
void parse_path_lazy(benchmark::State& state) { read_model(state, mode::lazy); }
void parse_memory_block(benchmark::State& state) { read_model(state, mode::memory); }

// One new process per iteration, which opens the file once and ends.
void fresh_process(benchmark::State& state, mode m) {
  double open_s = 0;
  long peak_kb = 0;
  for (auto _ : state) {
    auto const start = std::chrono::steady_clock::now();
    peak_figures const p = measure_peak(m);
    double const process_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!p.ok) {
      state.SkipWithError("the open process failed");
      return;
    }
    state.SetIterationTime(process_s);
    open_s += p.open_s;
    peak_kb = std::max(peak_kb, p.peak_kb);
  }
  report_rates(state, subject.bytes);
  double const opened = static_cast<double>(state.iterations());
  state.counters["open_MB/s"] = static_cast<double>(subject.bytes) * opened / megabyte / open_s;
  state.counters["open_instances/s"] = static_cast<double>(subject.instances) * opened / open_s;
  state.counters["peak_rss_x_file"] = static_cast<double>(peak_kb) * 1024.0 / static_cast<double>(subject.bytes);
}

// With --baseline: each iteration opens the file in a fresh process of the baseline, then
// of this program, so both meet the same load; figures of both and their ratios.
void fresh_compare(benchmark::State& state, mode m) {
  double open_s[2] = {0, 0};
  long peak_kb[2] = {0, 0};
  std::vector<double> ratios;
  for (auto _ : state) {
    double this_run[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      peak_figures const p = measure_peak(m, false, side == 0 ? baseline : std::string("/proc/self/exe"));
      if (!p.ok) {
        state.SkipWithError(side == 0 ? "the baseline's open process failed" : "the open process failed");
        return;
      }
      this_run[side] = p.open_s;
      open_s[side] += p.open_s;
      peak_kb[side] = std::max(peak_kb[side], p.peak_kb);
    }
    ratios.push_back(this_run[0] / this_run[1]);
  }
  std::sort(ratios.begin(), ratios.end());
  double const opened = static_cast<double>(state.iterations());
  double const file_mb = static_cast<double>(subject.bytes) / megabyte;
  state.counters["base_open_MB/s"] = file_mb * opened / open_s[0];
  state.counters["open_MB/s"] = file_mb * opened / open_s[1];
  state.counters["median_speedup"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
  state.counters["base_peak_x_file"] = static_cast<double>(peak_kb[0]) * 1024.0 / static_cast<double>(subject.bytes);
  state.counters["peak_x_file"] = static_cast<double>(peak_kb[1]) * 1024.0 / static_cast<double>(subject.bytes);
}

void fresh_path_whole(benchmark::State& state) { fresh_process(state, mode::whole); }
void fresh_path_paged(benchmark::State& state) { fresh_process(state, mode::paged); }
void fresh_path_lazy(benchmark::State& state) { fresh_process(state, mode::lazy); }

// The table of --bytes_per_instance, on stdout: for this program, or with --baseline
// for the baseline and this program side by side (each mode of the two run in turn).
void print_bytes_per_instance() {
  int const columns = baseline.empty() ? 3 : 6;
  mode const modes[3] = {mode::whole, mode::paged, mode::lazy};
  auto mode_of = [&](int column) { return modes[column / (columns / 3)]; };
  auto is_old = [&](int column) { return columns == 6 && column % 2 == 0; };
  std::printf("bytes per instance     ");
  for (int i = 0; i < columns; ++i) {
    std::string const name = std::string(is_old(i) ? "old " : "") + mode_names[static_cast<int>(mode_of(i))];
    std::printf(" %10s", name.c_str());
  }
  std::printf("\n");
  breakdown rows[6];
  peak_figures peaks[6];
  for (int i = 0; i < columns; ++i) {
    bool const old = is_old(i);
    mode const m = mode_of(i);
    peaks[i] = measure_peak(m, true, old ? baseline : std::string("/proc/self/exe"));
    if (!peaks[i].ok) {
      std::printf("the %s%s open failed\n", old ? "baseline's " : "", mode_names[static_cast<int>(m)]);
      return;
    }
    std::size_t const second = peaks[i].output.find('\n');
    std::sscanf(peaks[i].output.c_str() + second + 1,
                "instances=%lf records=%lf blocks=%lf values=%lf id_table=%lf type_lists=%lf inverses=%lf "
                "guids=%lf offsets=%lf buffer=%lf",
                &rows[i].instances, &rows[i].records, &rows[i].attribute_blocks, &rows[i].attribute_values,
                &rows[i].id_table, &rows[i].type_lists, &rows[i].inverse_index, &rows[i].guid_index,
                &rows[i].lazy_offsets, &rows[i].file_buffer);
  }
  auto row = [&](char const* name, auto field) {
    std::printf("%-23s", name);
    for (int i = 0; i < columns; ++i) {
      std::printf(" %10.1f", rows[i].instances > 0 ? field(rows[i]) / rows[i].instances : 0.0);
    }
    std::printf("\n");
  };
  row("instance records", [](breakdown const& b) { return b.records; });
  row("attribute blocks", [](breakdown const& b) { return b.attribute_blocks; });
  row("values outside blocks", [](breakdown const& b) { return b.attribute_values; });
  row("id table", [](breakdown const& b) { return b.id_table; });
  row("type lists", [](breakdown const& b) { return b.type_lists; });
  row("inverse index", [](breakdown const& b) { return b.inverse_index; });
  row("GlobalId index", [](breakdown const& b) { return b.guid_index; });
  row("lazy offsets", [](breakdown const& b) { return b.lazy_offsets; });
  row("file buffer", [](breakdown const& b) { return b.file_buffer; });
  auto sum = [](breakdown const& b) {
    return b.records + b.attribute_blocks + b.attribute_values + b.id_table + b.type_lists + b.inverse_index +
           b.guid_index + b.lazy_offsets + b.file_buffer;
  };
  row("sum of the above", sum);
  // What the parts above leave out: the heap blocks of list elements and of strings too
  // long to sit in their object, and the heap's own overhead.
  std::printf("%-23s", "heap lists, strings...");
  for (int i = 0; i < columns; ++i) {
    double const above = static_cast<double>(peaks[i].peak_kb - peaks[i].base_kb) * 1024.0;
    std::printf(" %10.1f", (above - sum(rows[i])) / rows[i].instances);
  }
  std::printf("\n%-23s", "peak RSS above start");
  for (int i = 0; i < columns; ++i) {
    std::printf(" %10.1f", static_cast<double>(peaks[i].peak_kb - peaks[i].base_kb) * 1024.0 / rows[i].instances);
  }
  std::printf("\n%-23s", "RSS after the open");
  for (int i = 0; i < columns; ++i) {
    std::printf(" %10.1f", static_cast<double>(peaks[i].after_kb - peaks[i].base_kb) * 1024.0 / rows[i].instances);
  }
  std::printf("\n%-23s", "file bytes");
  for (int i = 0; i < columns; ++i) std::printf(" %10.1f", static_cast<double>(subject.bytes) / rows[i].instances);
  // The peak as the issue states it: the whole process's high-water mark over the file.
  std::printf("\n%-23s", "VmHWM x file");
  for (int i = 0; i < columns; ++i) {
    std::printf(" %10.2f", static_cast<double>(peaks[i].peak_kb) * 1024.0 / static_cast<double>(subject.bytes));
  }
  std::printf("\n");
  std::fflush(stdout);
}

// False, with the benchmark skipped, when the subject did not load.
bool loaded(benchmark::State& state, quorvane::file const& model) {
  if (model.status == 0) return true;
  state.SkipWithError("the model did not load");
  return false;
}

void write_back(benchmark::State& state) {
  quorvane::logger log;
  log.output_format(quorvane::logger::records);
  quorvane::file model(subject.path, quorvane::filetype::spf, false, log);
  if (!loaded(state, model)) return;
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

// By-type queries on a model read in full: each declaration's own instances, every list
// of the model in turn, and each declaration's instances with those of its subtypes.
void query_by_type(benchmark::State& state) {
  quorvane::logger log;
  log.output_format(quorvane::logger::records);
  quorvane::file model(subject.path, quorvane::filetype::spf, false, log);
  if (!loaded(state, model)) return;
  std::vector<quorvane::declaration const*> types;
  for (auto it = model.types_begin(); it != model.types_end(); ++it) types.push_back(*it);
  bool const with_subtypes = state.range(0) != 0;
  std::size_t handles = 0;
  for (auto _ : state) {
    for (auto const* decl : types) {
      auto const found = with_subtypes ? model.instances_by_type(decl) : model.instances_by_type_excl_subtypes(decl);
      handles += found.size();
      benchmark::DoNotOptimize(found.data());
    }
  }
  state.counters["handles/s"] = benchmark::Counter(static_cast<double>(handles), benchmark::Counter::kIsRate);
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
BENCHMARK(parse_path_lazy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(parse_memory_block)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(write_back)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(query_by_type)->ArgName("with_subtypes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fresh_path_whole)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(fresh_path_paged)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(fresh_path_lazy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)->DisplayAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  std::string const child = take_flag(argc, argv, "peak_child");
  if (!child.empty()) {
    std::string const path = take_flag(argc, argv, "peak_file");
    bool const with_breakdown = !take_flag(argc, argv, "breakdown").empty();
    bench_schema schema = bench_schema::test;
    if (!take_schema_flag(argc, argv, schema)) return 2;
    for (int m = 0; m < mode_count; ++m) {
      if (child == mode_names[m]) return run_peak_child(static_cast<mode>(m), path, schema, with_breakdown);
    }
    return 2;
  }
  bool const bytes_per_instance = !take_flag(argc, argv, "bytes_per_instance").empty();
  baseline = take_flag(argc, argv, "baseline");
  if (!baseline.empty()) {
    benchmark::RegisterBenchmark("fresh_compare_whole", fresh_compare, mode::whole)
        ->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("fresh_compare_paged", fresh_compare, mode::paged)
        ->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("fresh_compare_lazy", fresh_compare, mode::lazy)
        ->Unit(benchmark::kMillisecond)->Iterations(5);
  }
  return run_on_generated_file(argc, argv, subject, "quorvane-parse-bench", true,
                               bytes_per_instance ? print_bytes_per_instance : nullptr, true);
}

