// A call that fails while a model store's writes keep failing: the store's buffer of
// deferred batches holds what it could not write, and every call that needs it written
// (here a read of one of its keys, also with a batch taken before each, and a batch
// refused behind a full held buffer) tries it again and fails. Held buffers of 64 KiB and of 8 MiB (the store's default, a
// sixteenth of its 128 MiB memory budget), filled with batches of about 1 KiB as copies
// of instances make them; what a call costs should not grow with what is held.
//
// RocksDB's writes fail through a database stacked in front of it, as a failed disk
// fails them before they reach the memtable. Reported as the time of a failing call,
// with the process's peak memory; each runs a fixed number of calls, once, so that run
// each in a fresh process (--benchmark_filter) for its peak. To compare with another revision, build this file
// there too (it uses only the buffer's constructor, defer, write_deferred and Get).
#include <quorvane/parse/kvstore/deferred_write_db.h>
#include <quorvane/parse/kvstore/rocksdb_views.h>

#include "bench_support.h"
#include "support/concatenate_operator.h"
#include "support/temporary_directory.h"

#include <benchmark/benchmark.h>

#include <rocksdb/db.h>
#include <rocksdb/utilities/stackable_db.h>
#include <rocksdb/write_batch.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// RocksDB with every write failing while `failing` is set.
class failing_database : public rocksdb::StackableDB {
 public:
  explicit failing_database(rocksdb::DB* db) : rocksdb::StackableDB(db) {}
  using rocksdb::StackableDB::Write;
  rocksdb::Status Write(rocksdb::WriteOptions const& options, rocksdb::WriteBatch* updates) override {
    if (failing.load()) return rocksdb::Status::IOError("the write cannot be made");
    return rocksdb::StackableDB::Write(options, updates);
  }
  std::atomic<bool> failing{false};
};

std::string key_of(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "i|%016x|%04d", static_cast<unsigned>(i * 2654435761u), i % 7);
  return text;
}

// A buffer in front of a failing database, holding `held` bytes of batches it could not
// write: a full buffer failed on its writer thread, a smaller one by a flush of it.
struct held_buffer {
  static constexpr std::size_t store_buffer = std::size_t(8) << 20;

  explicit held_buffer(std::size_t held) {
    rocksdb::Options options;
    options.create_if_missing = true;
    options.merge_operator = std::make_shared<quorvane::test::concatenate>();
    rocksdb::DB* opened = nullptr;
    if (!rocksdb::DB::Open(options, (dir.path() / "db").string(), &opened).ok()) std::abort();
    failing = new failing_database(opened);
    write_options->disableWAL = true;
    db = std::make_unique<quorvane::impl::deferred_write_db>(failing, &write_options, store_buffer);
    failing->failing = true;
    std::string const value(1000, 'v');
    rocksdb::WriteBatch batch;
    std::size_t put = 0;
    for (int i = 0; put < held; ++i) {
      batch.Clear();
      batch.Put(key_of(i), value).PermitUncheckedError();
      batch.Merge(key_of(i % 512) + "t", "12345678").PermitUncheckedError();
      rocksdb::Status const taken = db->defer(batch);
      if (!taken.ok()) break;
      put += 1100;
      keys = i + 1;
    }
    if (held < store_buffer && db->write_deferred().ok()) std::abort();
    // Waits for the writer thread's failed write of the full buffer: the calls timed
    // meet a buffer already held.
    held_batches = db->unwritten_batches();
  }
  ~held_buffer() {
    failing->failing = false;
    db.reset();
  }

  quorvane::test::temporary_directory dir{"quorvane-bench-store-failure"};
  failing_database* failing = nullptr;
  quorvane::rocksdb_write_options write_options;
  std::unique_ptr<quorvane::impl::deferred_write_db> db;
  int keys = 0;
  std::size_t held_batches = 0;
};

void report(benchmark::State& state, held_buffer const& buffer) {
  state.counters["held_batches"] = static_cast<double>(buffer.held_batches);
  state.counters["peak_MB"] = static_cast<double>(quorvane_bench::status_kb("VmHWM:")) / 1024.0;
}

// A read of a key the held buffer writes: the buffer is tried again first.
void BM_failing_read(benchmark::State& state) {
  held_buffer buffer(static_cast<std::size_t>(state.range(0)) << 10);
  std::string const key = key_of(buffer.keys / 2);
  std::string value;
  for (auto _ : state) {
    rocksdb::Status const read = buffer.db->Get(rocksdb::ReadOptions(), key, &value);
    if (read.ok()) state.SkipWithError("the read did not fail");
    benchmark::DoNotOptimize(read);
  }
  report(state, buffer);
}
BENCHMARK(BM_failing_read)->Arg(64)->Arg(4 << 10)->Arg(8 << 10)->Iterations(500)->Unit(benchmark::kMicrosecond);

// A caller that catches the failure and goes on: a batch taken into the held buffer (a
// copy made), then a read of one of its keys that fails. Timed per pair; against
// BM_failing_read of the same size, what taking the batch adds to the failing call.
void BM_failing_read_after_batch_taken(benchmark::State& state) {
  held_buffer buffer(static_cast<std::size_t>(state.range(0)) << 10);
  std::string const value(1000, 'n');
  rocksdb::WriteBatch batch;
  std::string value_read;
  int i = buffer.keys;
  for (auto _ : state) {
    batch.Clear();
    batch.Put(key_of(i), value).PermitUncheckedError();
    batch.Merge(key_of(i % 512) + "t", "12345678").PermitUncheckedError();
    if (!buffer.db->defer(batch).ok()) state.SkipWithError("the batch was refused");
    rocksdb::Status const read = buffer.db->Get(rocksdb::ReadOptions(), key_of(i), &value_read);
    if (read.ok()) state.SkipWithError("the read did not fail");
    benchmark::DoNotOptimize(read);
    ++i;
  }
  report(state, buffer);
}
BENCHMARK(BM_failing_read_after_batch_taken)
    ->Arg(64)
    ->Arg(4 << 10)
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

// A batch refused because the buffer it would fill waits behind the held one.
void BM_refused_batch(benchmark::State& state) {
  held_buffer buffer(std::size_t(64) << 20);
  rocksdb::WriteBatch batch;
  batch.Put(key_of(-1), std::string(1000, 'r')).PermitUncheckedError();
  for (auto _ : state) {
    rocksdb::Status const taken = buffer.db->defer(batch);
    if (taken.ok()) state.SkipWithError("the batch was taken");
    benchmark::DoNotOptimize(taken);
  }
  report(state, buffer);
}
BENCHMARK(BM_refused_batch)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
