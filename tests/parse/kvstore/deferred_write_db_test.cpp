// The buffer of deferred batches in front of a store's database: whatever is deferred,
// every way of reading and writing sees the same database as if each batch had been
// written at once, and a read of an unrelated key leaves the buffer alone.
#include "support/concatenate_operator.h"
#include "support/temporary_directory.h"

#include <quorvane/parse/kvstore/deferred_write_db.h>
#include <quorvane/parse/kvstore/rocksdb_views.h>

#include <gtest/gtest.h>

#include <rocksdb/db.h>
#include <rocksdb/listener.h>
#include <rocksdb/write_batch.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// RocksDB is not built with the thread sanitizer: the synchronisation inside it (a
// memtable read while another thread inserts) is invisible to it. It sees RocksDB's own
// accesses only through memcmp and the like: its key comparisons reading what
// MemTable::Add wrote on another thread are left out, nothing more, so that the store's
// own code that RocksDB calls (its merge operator, its log) is still checked. The same
// rules as CI's.
extern "C" const char* __tsan_default_suppressions() { return "race_top:memcmp$\nrace:rocksdb::MemTable::Add\n"; }

namespace {

using quorvane::impl::deferred_write_db;

struct operation {
  char what;  // 'p'ut, 'm'erge, 'd'elete, 'r'ange deletion up to value
  std::string key;
  std::string value;
};
using batch_ops = std::vector<operation>;

// A database opened twice over: plain, and behind the buffer. Every RocksDB call goes
// through here; the test program reaches RocksDB through its virtual interface only.
class databases {
 public:
  // The store's default: a sixteenth of its 128 MiB memory budget per buffer.
  static constexpr std::size_t default_buffer_bytes = std::size_t(8) << 20;

  __attribute__((no_sanitize("vptr"))) explicit databases(std::size_t buffer_bytes = default_buffer_bytes) {
    rocksdb::Options options;
    options.create_if_missing = true;
    options.merge_operator = std::make_shared<quorvane::test::concatenate>();
    rocksdb::DB* plain = nullptr;
    rocksdb::DB* behind = nullptr;
    EXPECT_TRUE(rocksdb::DB::Open(options, (dir_.path() / "plain").string(), &plain).ok());
    EXPECT_TRUE(rocksdb::DB::Open(options, (dir_.path() / "deferred").string(), &behind).ok());
    plain_.reset(plain);
    write_options_->disableWAL = true;
    deferred_ = std::make_unique<deferred_write_db>(behind, &write_options_, buffer_bytes);
  }
  __attribute__((no_sanitize("vptr"))) ~databases() {
    deferred_.reset();
    plain_.reset();
  }

  static rocksdb::WriteBatch batch_of(batch_ops const& ops) {
    rocksdb::WriteBatch batch;
    for (auto const& op : ops) {
      switch (op.what) {
        case 'p': batch.Put(op.key, op.value).PermitUncheckedError(); break;
        case 'm': batch.Merge(op.key, op.value).PermitUncheckedError(); break;
        case 'd': batch.Delete(op.key).PermitUncheckedError(); break;
        default: batch.DeleteRange(op.key, op.value).PermitUncheckedError(); break;
      }
    }
    return batch;
  }
  // The batch written to the plain database at once, deferred in front of the other.
  __attribute__((no_sanitize("vptr"))) void apply(batch_ops const& ops) {
    rocksdb::WriteBatch direct = batch_of(ops);
    ASSERT_TRUE(plain_->Write(write_options_, &direct).ok());
    ASSERT_TRUE(deferred_->defer(batch_of(ops)).ok());
  }
  // The same single write through the database's own calls, on both.
  __attribute__((no_sanitize("vptr"))) void write_directly(operation const& op) {
    for (rocksdb::DB* db : {plain_.get(), static_cast<rocksdb::DB*>(deferred_.get())}) {
      rocksdb::Status s;
      switch (op.what) {
        case 'p': s = db->Put(write_options_, op.key, op.value); break;
        case 'm': s = db->Merge(write_options_, op.key, op.value); break;
        case 'd': s = db->Delete(write_options_, op.key); break;
        default: s = db->DeleteRange(write_options_, db->DefaultColumnFamily(), op.key, op.value); break;
      }
      ASSERT_TRUE(s.ok()) << s.ToString();
    }
  }

  // A batch written through Write, not deferred.
  __attribute__((no_sanitize("vptr"))) void write_batch(batch_ops const& ops) {
    rocksdb::WriteBatch batch = batch_of(ops);
    ASSERT_TRUE(deferred_->Write(write_options_, &batch).ok());
  }
  __attribute__((no_sanitize("vptr"))) void single_delete(std::string const& key) {
    ASSERT_TRUE(deferred_->SingleDelete(write_options_, key).ok());
  }

  __attribute__((no_sanitize("vptr"))) static std::map<std::string, std::string> contents(rocksdb::DB* db) {
    std::map<std::string, std::string> out;
    std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(rocksdb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) out.emplace(it->key().ToString(), it->value().ToString());
    EXPECT_TRUE(it->status().ok());
    return out;
  }
  // "absent" for a key that is not there.
  __attribute__((no_sanitize("vptr"))) static std::string get(rocksdb::DB* db, std::string const& key) {
    std::string value;
    rocksdb::Status const s = db->Get(rocksdb::ReadOptions(), key, &value);
    EXPECT_TRUE(s.ok() || s.IsNotFound()) << s.ToString();
    return s.ok() ? value : "absent";
  }
  __attribute__((no_sanitize("vptr"))) static std::vector<std::string> multi_get(rocksdb::DB* db,
                                                                                 std::vector<std::string> const& keys) {
    std::vector<rocksdb::Slice> slices(keys.begin(), keys.end());
    std::vector<rocksdb::PinnableSlice> values(keys.size());
    std::vector<rocksdb::Status> statuses(keys.size());
    db->MultiGet(rocksdb::ReadOptions(), db->DefaultColumnFamily(), keys.size(), slices.data(), values.data(),
                 statuses.data());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < keys.size(); ++i) out.push_back(statuses[i].ok() ? values[i].ToString() : "absent");
    return out;
  }

  rocksdb::DB* plain() { return plain_.get(); }
  deferred_write_db* deferred() { return deferred_.get(); }
  // What has reached the database behind the buffer.
  rocksdb::DB* behind() { return deferred_->GetBaseDB(); }

 private:
  quorvane::test::temporary_directory dir_{"quorvane-deferred"};
  quorvane::rocksdb_write_options write_options_;
  std::unique_ptr<rocksdb::DB> plain_;
  std::unique_ptr<deferred_write_db> deferred_;
};

struct sequence_case {
  char const* name;
  std::vector<batch_ops> batches;
};

// Several operations on one key, within a batch and across batches: folded into one
// operation per key, they leave what the operations one by one leave.
sequence_case const sequences[] = {
    {"puts_replace", {{{'p', "a", "1"}}, {{'p', "a", "2"}, {'p', "a", "3"}}}},
    {"merges_append_in_order", {{{'m', "a", "1"}, {'m', "a", "2"}}, {{'m', "a", "3"}}}},
    {"merge_onto_put", {{{'p', "a", "1"}}, {{'m', "a", "2"}}}},
    {"put_after_merges", {{{'m', "a", "1"}}, {{'p', "a", "2"}, {'m', "a", "3"}}}},
    {"delete_after_merge", {{{'m', "a", "1"}}, {{'d', "a", ""}}}},
    {"merge_after_delete_starts_afresh", {{{'p', "a", "1"}, {'d', "a", ""}}, {{'m', "a", "2"}, {'m', "a", "3"}}}},
    {"keys_out_of_order", {{{'p', "c", "1"}, {'m', "a", "2"}}, {{'p', "b", "3"}, {'m', "a", "4"}, {'d', "c", ""}}}},
    {"range_deletion_in_order", {{{'p', "a", "1"}, {'p', "b", "2"}}, {{'r', "a", "b"}, {'m', "b", "3"}}, {{'p', "a", "4"}}}},
    {"empty_values", {{{'p', "a", ""}}, {{'m', "a", ""}, {'m', "b", ""}}}},
};

class deferred_sequences : public ::testing::TestWithParam<sequence_case> {};

TEST_P(deferred_sequences, leave_what_the_batches_one_by_one_leave) {
  databases dbs;
  for (auto const& batch : GetParam().batches) dbs.apply(batch);
  // Existing values below the buffer: the lists grow from what the database holds.
  EXPECT_EQ(databases::get(dbs.deferred(), "a"), databases::get(dbs.plain(), "a"));
  dbs.write_directly({'m', "a", "5"});
  for (auto const& batch : GetParam().batches) dbs.apply(batch);
  EXPECT_EQ(databases::contents(dbs.deferred()), databases::contents(dbs.plain()));
  EXPECT_EQ(databases::contents(dbs.behind()), databases::contents(dbs.plain()));
}

INSTANTIATE_TEST_SUITE_P(folds, deferred_sequences, ::testing::ValuesIn(sequences),
                         [](auto const& info) { return std::string(info.param.name); });

// Each way of reading sees a deferred write; only a read of a key the buffer holds, or a
// read of many, writes the buffer first.
TEST(deferred_write_db, reads_see_deferred_writes) {
  databases dbs;
  dbs.apply({{'p', "k1", "v1"}, {'m', "list", "x"}});
  EXPECT_EQ(databases::get(dbs.deferred(), "other"), "absent");
  EXPECT_EQ(databases::get(dbs.behind(), "k1"), "absent") << "an unrelated read leaves the buffer alone";
  EXPECT_EQ(databases::get(dbs.deferred(), "list"), "x");
  EXPECT_EQ(databases::get(dbs.behind(), "k1"), "v1") << "the whole buffer is written together";

  dbs.apply({{'p', "k2", "v2"}});
  EXPECT_EQ(databases::multi_get(dbs.deferred(), {"k2", "none"}), (std::vector<std::string>{"v2", "absent"}));
  dbs.apply({{'p', "k3", "v3"}});
  EXPECT_EQ(databases::contents(dbs.deferred()).count("k3"), 1u);
}

// A write through the database's own calls after deferred batches lands after them.
TEST(deferred_write_db, direct_writes_come_after_deferred_ones) {
  struct direct_case {
    char const* name;
    operation op;
  };
  direct_case const cases[] = {
      {"put", {'p', "a", "direct"}},
      {"merge", {'m', "a", "+direct"}},
      {"delete", {'d', "a", ""}},
      {"range_deletion", {'r', "a", "b"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    databases dbs;
    dbs.apply({{'p', "a", "deferred"}});
    dbs.write_directly(c.op);
    EXPECT_EQ(databases::contents(dbs.behind()), databases::contents(dbs.plain()));
  }
}

// A buffer grown past its limit is written without waiting for a read (by a thread of its
// own; the next full buffer waits for it), while the latest writes still wait.
TEST(deferred_write_db, a_large_buffer_is_written_on_its_own) {
  databases dbs;
  std::string const value(4096, 'v');
  int const count = 5000;
  for (int i = 0; i < count; ++i) dbs.apply({{'p', "key" + std::to_string(i), value}});
  EXPECT_EQ(databases::get(dbs.behind(), "key0"), value);
  // In the buffer being written, or written already.
  EXPECT_EQ(databases::get(dbs.deferred(), "key3000"), value);
  std::string const last = "key" + std::to_string(count - 1);
  EXPECT_EQ(databases::get(dbs.behind(), last), "absent");
  EXPECT_EQ(databases::get(dbs.deferred(), last), value);
  EXPECT_EQ(databases::contents(dbs.behind()).size(), static_cast<std::size_t>(count));
}

// A buffer is bounded by what it holds in memory, not by the bytes of its batches: a
// fill of tiny operations, whose entries cost several times their bytes, has its
// buffers written by their own once they hold the limit.
TEST(deferred_write_db, a_buffer_of_tiny_operations_is_bounded_by_its_memory) {
  std::size_t const limit = std::size_t(1) << 20;
  databases dbs(limit);
  // Each operation is 8 bytes of key and value: in batches of their own, 40,000 of them
  // are about 900 KB of batch data, below the limit, but hold about 2.5 MB in a buffer.
  int const count = 40000;
  char key[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(key, sizeof key, "k%06d", i);
    dbs.apply({{'p', key, "v"}});
  }
  // The first buffer was written by its own: the second one, full, waited for it.
  EXPECT_EQ(databases::get(dbs.behind(), "k000000"), "v");
  std::snprintf(key, sizeof key, "k%06d", count - 1);
  EXPECT_EQ(databases::get(dbs.behind(), key), "absent");
  EXPECT_EQ(databases::get(dbs.deferred(), key), "v");
  EXPECT_EQ(databases::contents(dbs.deferred()), databases::contents(dbs.plain()));
}

// A fill of several buffers, each key written by many batches (merges onto a list, puts
// over earlier puts, deletions) and read now and then, leaves what the batches one by one
// leave; a read of a key the filling buffer holds, the last one written, finds it.
TEST(deferred_write_db, a_fill_of_several_buffers_leaves_what_the_batches_leave) {
  databases dbs;
  std::string const value(600, 'v');
  int const count = 40000;  // about three buffers
  for (int i = 0; i < count; ++i) {
    std::string const n = std::to_string(i);
    batch_ops ops = {{'p', "record" + n, value + n}, {'m', "list" + std::to_string(i % 97), n + ","}};
    if (i % 5 == 0) ops.push_back({'p', "record" + std::to_string(i / 2), "again" + n});
    if (i % 7 == 0) ops.push_back({'d', "record" + std::to_string(i / 3), ""});
    dbs.apply(ops);
    if (i % 9973 == 9972) {
      EXPECT_EQ(databases::get(dbs.deferred(), "record" + n), value + n);
    }
  }
  struct read_case {
    char const* name;
    std::string key;
  };
  read_case const reads[] = {
      {"last key of the last buffer", "record" + std::to_string(count - 1)},
      {"a list every buffer writes", "list5"},
      {"a key put over", "record" + std::to_string((count - 5) / 2)},
  };
  for (auto const& r : reads) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(databases::get(dbs.deferred(), r.key), databases::get(dbs.plain(), r.key));
    EXPECT_NE(databases::get(dbs.deferred(), r.key), "absent");
  }
  EXPECT_EQ(databases::contents(dbs.behind()), databases::contents(dbs.plain()));
}

// A listener that answers to the flush witness's name, laid out as the witness is, that
// has seen no flush.
class witness_namesake : public rocksdb::EventListener {
 public:
  char const* Name() const override { return "QuorvaneFlushWitness"; }
  std::atomic<std::uint64_t> durable_through{0};
};

// Close tells the writes its flush at shutdown made durable from those it lost by the
// witness made for the database, the object itself: another listener, whatever its name,
// is never taken for it, and without the witness every unflushed write counts as lost.
__attribute__((no_sanitize("vptr"))) bool lost_at_close(bool with_witness) {
  quorvane::test::temporary_directory const dir("quorvane-witness");
  rocksdb::Options options;
  options.create_if_missing = true;
  std::shared_ptr<rocksdb::EventListener> const witness =
      with_witness ? deferred_write_db::flush_witness() : nullptr;
  if (witness != nullptr) options.listeners.push_back(witness);
  options.listeners.push_back(std::make_shared<witness_namesake>());
  rocksdb::DB* opened = nullptr;
  rocksdb::Status const status = rocksdb::DB::Open(options, dir.path().string(), &opened);
  EXPECT_TRUE(status.ok()) << status.ToString();
  if (opened == nullptr) return false;
  quorvane::rocksdb_write_options write_options;
  write_options->disableWAL = true;
  deferred_write_db db(opened, &write_options, 0, witness);
  EXPECT_TRUE(db.Put(write_options, "key", "value").ok());
  EXPECT_TRUE(db.Close().ok());
  return db.closed_with_unflushed_writes();
}

TEST(deferred_write_db, close_counts_lost_writes_by_the_witness_alone) {
  struct witness_case {
    char const* name;
    bool with_witness;
    bool lost;
  };
  witness_case const cases[] = {
      {"the witness beside a listener of its name", true, false},
      {"a listener of the witness's name alone", false, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lost_at_close(c.with_witness), c.lost);
  }
}

}  // namespace

// The write count tells a reader holding what it read earlier whether anything may have
// changed since: every way of writing counts, deferred or not, and no read does (a read
// that writes the buffer first only writes what was counted when it was deferred).
TEST(deferred_write_db, every_write_counts_and_no_read_does) {
  struct write_case {
    char const* name;
    std::function<void(databases&)> write;
  };
  write_case const writes[] = {
      {"deferred batch", [](databases& dbs) { dbs.apply({{'p', "a", "1"}, {'m', "b", "2"}}); }},
      {"put", [](databases& dbs) { dbs.write_directly({'p', "a", "3"}); }},
      {"merge", [](databases& dbs) { dbs.write_directly({'m', "b", "4"}); }},
      {"delete", [](databases& dbs) { dbs.write_directly({'d', "a", ""}); }},
      {"range deletion", [](databases& dbs) { dbs.write_directly({'r', "a", "b"}); }},
      {"written batch", [](databases& dbs) { dbs.write_batch({{'p', "c", "5"}}); }},
      {"single deletion", [](databases& dbs) { dbs.single_delete("c"); }},
  };
  databases dbs;
  for (auto const& w : writes) {
    SCOPED_TRACE(w.name);
    std::uint64_t const before = dbs.deferred()->writes();
    w.write(dbs);
    EXPECT_EQ(dbs.deferred()->writes(), before + 1);
    databases::get(dbs.deferred(), "b");
    databases::multi_get(dbs.deferred(), {"a", "b"});
    databases::contents(dbs.deferred());
    EXPECT_EQ(dbs.deferred()->writes(), before + 1) << "reads leave the count";
  }
}
