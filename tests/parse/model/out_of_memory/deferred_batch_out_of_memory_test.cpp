// A model store's write batch handed to the buffer in front of its database while memory
// runs out: the buffer takes the whole batch or none of it, whichever allocation fails.
#include "support/allocation_budget.h"
#include "support/temporary_directory.h"

#include <quorvane/parse/kvstore/deferred_write_db.h>
#include <quorvane/parse/kvstore/rocksdb_views.h>

#include <gtest/gtest.h>

#include <rocksdb/db.h>
#include <rocksdb/write_batch.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

using quorvane::impl::deferred_write_db;
using quorvane::test::allocation_budget;

// RocksDB is built without run-time type information: calls into it are not checked
// for their dynamic type.
struct buffered_database {
  __attribute__((no_sanitize("vptr"))) explicit buffered_database(std::string const& path,
                                                                    std::size_t buffer_bytes = std::size_t(8) << 20) {
    rocksdb::Options options;
    options.create_if_missing = true;
    rocksdb::DB* opened = nullptr;
    EXPECT_TRUE(rocksdb::DB::Open(options, path, &opened).ok());
    write_options->disableWAL = true;
    db = std::make_unique<deferred_write_db>(opened, &write_options, buffer_bytes);
  }
  __attribute__((no_sanitize("vptr"))) ~buffered_database() { db.reset(); }

  __attribute__((no_sanitize("vptr"))) bool holds(std::string const& key) {
    std::string value;
    return db->Get(rocksdb::ReadOptions(), key, &value).ok();
  }

  quorvane::rocksdb_write_options write_options;
  std::unique_ptr<deferred_write_db> db;
};

using entries = std::vector<std::pair<std::string, std::string>>;

entries numbered(char const* prefix, int from, int to, std::size_t value_bytes) {
  entries made;
  for (int k = from; k < to; ++k) made.emplace_back(prefix + std::to_string(k), std::string(value_bytes, 'v'));
  return made;
}

// A batch handed to the buffer at each of its allocations in turn, between batches taken
// with memory enough: the buffer takes it whole or none of it, and loses nothing it took
// before or takes after, as read before the buffer is written and after.
struct buffer_case {
  char const* name;
  std::size_t buffer_bytes;
  entries waiting;  // deferred before
  std::vector<std::string> deleted;  // by the batch
  entries put;  // by the batch
  entries later;  // deferred after
};

TEST(deferred_batch_out_of_memory, a_batch_is_taken_whole_or_not_at_all) {
  buffer_case const cases[] = {
      {"into_an_empty_buffer", std::size_t(8) << 20, {}, {}, numbered("key", 0, 8, 40), {{"other", "o"}}},
      {"behind_a_waiting_batch_whose_key_it_deletes", std::size_t(8) << 20,
       {{"key0", "old"}, {"kept", std::string(100, 'k')}}, {"key0"}, numbered("key", 1, 9, 40), {}},
      // Past the smallest buffer (one block of 1 MiB) by itself: the batch hands the full
      // buffer to a writer thread, which may not be had.
      {"filling_the_buffer_for_its_writer", 1, {{"earlier", "e"}}, {}, numbered("fill", 0, 64, 20000), {}},
  };
  for (buffer_case const& c : cases) {
    SCOPED_TRACE(c.name);
    quorvane::test::temporary_directory dir("quorvane-deferred-oom");
    auto const batch_of = [](entries const& puts, std::vector<std::string> const& deletes) {
      rocksdb::WriteBatch batch;
      for (auto const& key : deletes) EXPECT_TRUE(batch.Delete(key).ok());
      for (auto const& [key, value] : puts) EXPECT_TRUE(batch.Put(key, value).ok());
      return batch;
    };
    rocksdb::WriteBatch const waiting = batch_of(c.waiting, {});
    rocksdb::WriteBatch const batch = batch_of(c.put, c.deleted);
    rocksdb::WriteBatch const later = batch_of(c.later, {});
    std::size_t failures = 0;
    bool taken = false;
    for (long budget = 0; budget < 1000 && !taken; ++budget) {
      buffered_database buffered((dir.path() / std::to_string(budget)).string(), c.buffer_bytes);
      if (!c.waiting.empty()) {
        ASSERT_TRUE(buffered.db->defer(waiting).ok());
      }
      try {
        allocation_budget armed(budget);
        ASSERT_TRUE(buffered.db->defer(batch).ok());
        taken = true;
      } catch (std::bad_alloc const&) {
        ++failures;
      }
      if (!c.later.empty()) {
        ASSERT_TRUE(buffered.db->defer(later).ok());
      }
      for (bool written : {false, true}) {
        if (written) {
          ASSERT_TRUE(buffered.db->write_deferred().ok());
        }
        std::string const when = "after " + std::to_string(budget) + " allocations, written " + std::to_string(written);
        for (auto const& entry : c.waiting) {
          bool const deleted = std::find(c.deleted.begin(), c.deleted.end(), entry.first) != c.deleted.end();
          EXPECT_EQ(buffered.holds(entry.first), !(deleted && taken)) << entry.first << " " << when;
        }
        for (auto const& entry : c.put) EXPECT_EQ(buffered.holds(entry.first), taken) << entry.first << " " << when;
        for (auto const& entry : c.later) EXPECT_TRUE(buffered.holds(entry.first)) << entry.first << " " << when;
      }
    }
    EXPECT_TRUE(taken);
    EXPECT_GT(failures, 0u);
  }
}

}  // namespace
