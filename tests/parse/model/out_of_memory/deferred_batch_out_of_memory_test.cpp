// A model store's write batch handed to the buffer in front of its database while memory
// runs out: the buffer takes the whole batch or none of it, whichever allocation fails.
#include "support/allocation_budget.h"
#include "support/temporary_directory.h"

#include <quorvane/parse/kvstore/deferred_write_db.h>
#include <quorvane/parse/kvstore/rocksdb_views.h>

#include <gtest/gtest.h>

#include <rocksdb/db.h>
#include <rocksdb/write_batch.h>

#include <memory>
#include <new>
#include <string>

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

TEST(deferred_batch_out_of_memory, a_batch_is_taken_whole_or_not_at_all) {
  quorvane::test::temporary_directory dir("quorvane-deferred-oom");
  rocksdb::WriteBatch batch;
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(batch.Put("key" + std::to_string(k), std::string(40, 'v')).ok());
  rocksdb::WriteBatch other;
  ASSERT_TRUE(other.Put("other", "o").ok());
  std::size_t failures = 0;
  bool taken = false;
  for (long budget = 0; budget < 1000 && !taken; ++budget) {
    buffered_database buffered((dir.path() / std::to_string(budget)).string());
    try {
      allocation_budget armed(budget);
      ASSERT_TRUE(buffered.db->defer(batch).ok());
      taken = true;
    } catch (std::bad_alloc const&) {
      ++failures;
    }
    // A later batch and a write of the buffer bring nothing of a refused batch along.
    ASSERT_TRUE(buffered.db->defer(other).ok());
    ASSERT_TRUE(buffered.db->write_deferred().ok());
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(buffered.holds("key" + std::to_string(k)), taken) << "key" << k << " after " << budget << " allocations";
    }
    EXPECT_TRUE(buffered.holds("other"));
  }
  EXPECT_TRUE(taken);
  EXPECT_GT(failures, 0u);
}

// The batch that fills the buffer hands it to a writer thread; when that thread cannot be
// had, what the buffer took before, and the batch itself once taken, are still written.
TEST(deferred_batch_out_of_memory, a_full_buffer_without_its_writer_loses_nothing) {
  quorvane::test::temporary_directory dir("quorvane-deferred-writer-oom");
  rocksdb::WriteBatch earlier;
  ASSERT_TRUE(earlier.Put("earlier", "e").ok());
  // Past the smallest buffer (one block of 1 MiB) by itself.
  rocksdb::WriteBatch filling;
  for (int k = 0; k < 64; ++k) ASSERT_TRUE(filling.Put("fill" + std::to_string(k), std::string(20000, 'f')).ok());
  std::size_t failures = 0;
  bool taken = false;
  for (long budget = 0; budget < 1000 && !taken; ++budget) {
    buffered_database buffered((dir.path() / std::to_string(budget)).string(), 1);
    ASSERT_TRUE(buffered.db->defer(earlier).ok());
    try {
      allocation_budget armed(budget);
      ASSERT_TRUE(buffered.db->defer(filling).ok());
      taken = true;
    } catch (std::bad_alloc const&) {
      ++failures;
    }
    ASSERT_TRUE(buffered.db->write_deferred().ok());
    EXPECT_TRUE(buffered.holds("earlier")) << "after " << budget << " allocations";
    for (int k = 0; k < 64; ++k) {
      EXPECT_EQ(buffered.holds("fill" + std::to_string(k)), taken) << "fill" << k << " after " << budget << " allocations";
    }
  }
  EXPECT_TRUE(taken);
  EXPECT_GT(failures, 0u);
}

// Behind a batch already waiting in the buffer, a refused batch that deletes one of its
// keys leaves that batch whole, and a taken one deletes the key.
TEST(deferred_batch_out_of_memory, a_batch_behind_a_waiting_one_is_taken_whole_or_not_at_all) {
  quorvane::test::temporary_directory dir("quorvane-deferred-oom");
  rocksdb::WriteBatch waiting;
  ASSERT_TRUE(waiting.Put("key0", "old").ok());
  ASSERT_TRUE(waiting.Put("kept", std::string(100, 'k')).ok());
  rocksdb::WriteBatch batch;
  ASSERT_TRUE(batch.Delete("key0").ok());
  for (int k = 1; k < 9; ++k) ASSERT_TRUE(batch.Put("key" + std::to_string(k), std::string(40, 'v')).ok());
  std::size_t failures = 0;
  bool taken = false;
  for (long budget = 0; budget < 1000 && !taken; ++budget) {
    buffered_database buffered((dir.path() / std::to_string(budget)).string());
    ASSERT_TRUE(buffered.db->defer(waiting).ok());
    try {
      allocation_budget armed(budget);
      ASSERT_TRUE(buffered.db->defer(batch).ok());
      taken = true;
    } catch (std::bad_alloc const&) {
      ++failures;
    }
    // Read before the buffer is written and after.
    for (bool written : {false, true}) {
      if (written) {
        ASSERT_TRUE(buffered.db->write_deferred().ok());
      }
      EXPECT_EQ(buffered.holds("key0"), !taken) << "after " << budget << " allocations, written " << written;
      for (int k = 1; k < 9; ++k) {
        EXPECT_EQ(buffered.holds("key" + std::to_string(k)), taken)
            << "key" << k << " after " << budget << " allocations, written " << written;
      }
      EXPECT_TRUE(buffered.holds("kept"));
    }
  }
  EXPECT_TRUE(taken);
  EXPECT_GT(failures, 0u);
}

}  // namespace
