// The model store's database as its users see it: RocksDB with a buffer of deferred
// write batches in front. A batch handed to defer() is held back, with the batches deferred
// before it, until the buffer is large or until anything else touches the database: a
// read of a key one of them writes, any iteration or multi-key read, any other write,
// flush, compaction or close writes them first. So every read sees every write, in order,
// while a fill of many small batches reaches the memtable as few large ones, sorted by key
// and with the operands of each key folded into one (the same values after merging; the
// merge operator concatenates).
//
// A buffer is written as one batch, and buffers in the order they filled: a crash (the
// writes skip the write-ahead log) keeps a prefix of whole deferred batches, as it would
// of the batches one by one. A batch holding anything but puts, merges and deletions is
// not deferred.
//
// A buffer whose write fails stays, and so does every buffer after it: what was deferred
// reaches the database in order or not at all, and Close, which drops what it still
// could not write, returns the failure. The batch its write built (sorted and folded) is
// kept with it and handed to the database again as it is, the batches taken since added
// at its end, so that while writes keep failing a call that needs it fails without
// building it anew.
//
// A child forked without exec has neither the writer thread nor RocksDB's: there, every
// read, write, flush, compaction and close of a database opened before the fork returns
// inherited_store_refusal() at once, and the destructor lets go of its memory only,
// leaving RocksDB's database and the writer as they are (see forks_since_stores_opened).
//
// Owns the database it wraps. Threads: a full buffer is written by a thread of its own
// (one at a time; the destructor and every call that writes wait for it). The buffers
// have their own lock; reads from several threads at once are safe, as RocksDB's are.
//
// Internal to the store's sources: it includes RocksDB's headers.
#ifndef QUORVANE_PARSE_KVSTORE_DEFERRED_WRITE_DB_H
#define QUORVANE_PARSE_KVSTORE_DEFERRED_WRITE_DB_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/kvstore/rocksdb_views.h>
#include <quorvane/parse/kvstore/store_locks.h>

#include <rocksdb/utilities/stackable_db.h>
#include <rocksdb/write_batch.h>

#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvane {
namespace impl {

class QUORVANE_PARSE_API deferred_write_db : public rocksdb::StackableDB {
 public:
  // write_options are borrowed (the options of the store's own writes) and read only when
  // the buffer is written. A buffer is written once it holds buffer_bytes (1 MiB at
  // least) of operations, counted as what it keeps of them in memory: the two buffers,
  // the one filling and the one being written, and the batch and the sort that write it
  // take a few times that. witness is what flush_witness() made for the database's
  // options, or null: Close counts every write in a memtable as lost.
  deferred_write_db(rocksdb::DB* db, rocksdb_write_options const* write_options, std::size_t buffer_bytes,
                    std::shared_ptr<rocksdb::EventListener> witness = nullptr);
  ~deferred_write_db() override;

  // Copies the batch into the buffer (the caller may clear and reuse it); it reaches the
  // database later, before anything could see it missing. A full buffer is written by a
  // thread of its own while the next one fills. A buffer whose write fails is kept, where
  // lookups find it, and tried again by every call that needs it written (a read of one
  // of its keys, any other write, flush, compaction or close), each returning the
  // failure while it lasts; a batch taken is never dropped. When the buffer is full and
  // the one before it still cannot be written, the batch is refused with that failure.
  rocksdb::Status defer(rocksdb::WriteBatch const& batch);
  // Writes the buffered batches now.
  rocksdb::Status write_deferred();
  // How many deferred batches are held, not yet written (after a failed write, what it
  // could not write), or, after Close, how many it dropped.
  std::size_t unwritten_batches();
  // After Close: the database closed with writes in its memtables that no flush made
  // durable, its own at shutdown included (they skip the write-ahead log); true where it
  // cannot tell. False before Close.
  bool closed_with_unflushed_writes() const { return closed_unflushed_; }
  // What the opening puts in the database's options so that Close can tell which writes
  // its flush at shutdown made durable; without it, every write in a memtable at Close
  // counts as lost. It is handed to the deferred_write_db made over that database and held
  // as that object: a listener is never taken for it by its name.
  static std::shared_ptr<rocksdb::EventListener> flush_witness();
  // Opened before this process was forked without exec: it answers every use with
  // inherited_store_refusal().
  bool inherited() const noexcept { return forks_ != forks_since_stores_opened(); }
  // How many writes (deferred batches included) were asked of the database so far: what
  // was read before it changed may have changed. Reads alone never change it.
  std::uint64_t writes() const { return writes_.load(std::memory_order_acquire); }

  using rocksdb::StackableDB::Get;
  rocksdb::Status Get(rocksdb::ReadOptions const& options, rocksdb::ColumnFamilyHandle* column_family,
                      rocksdb::Slice const& key, rocksdb::PinnableSlice* value) override;
  using rocksdb::StackableDB::MultiGet;
  std::vector<rocksdb::Status> MultiGet(rocksdb::ReadOptions const& options,
                                        std::vector<rocksdb::ColumnFamilyHandle*> const& column_family,
                                        std::vector<rocksdb::Slice> const& keys,
                                        std::vector<std::string>* values) override;
  void MultiGet(rocksdb::ReadOptions const& options, rocksdb::ColumnFamilyHandle* column_family,
                std::size_t const num_keys, rocksdb::Slice const* keys, rocksdb::PinnableSlice* values,
                rocksdb::Status* statuses, bool const sorted_input = false) override;
  using rocksdb::StackableDB::KeyMayExist;
  bool KeyMayExist(rocksdb::ReadOptions const& options, rocksdb::ColumnFamilyHandle* column_family,
                   rocksdb::Slice const& key, std::string* value, bool* value_found = nullptr) override;
  using rocksdb::StackableDB::NewIterator;
  rocksdb::Iterator* NewIterator(rocksdb::ReadOptions const& options,
                                 rocksdb::ColumnFamilyHandle* column_family) override;
  rocksdb::Status NewIterators(rocksdb::ReadOptions const& options,
                               std::vector<rocksdb::ColumnFamilyHandle*> const& column_families,
                               std::vector<rocksdb::Iterator*>* iterators) override;
  rocksdb::Snapshot const* GetSnapshot() override;

  using rocksdb::StackableDB::Put;
  rocksdb::Status Put(rocksdb::WriteOptions const& options, rocksdb::ColumnFamilyHandle* column_family,
                      rocksdb::Slice const& key, rocksdb::Slice const& value) override;
  using rocksdb::StackableDB::Merge;
  rocksdb::Status Merge(rocksdb::WriteOptions const& options, rocksdb::ColumnFamilyHandle* column_family,
                        rocksdb::Slice const& key, rocksdb::Slice const& value) override;
  using rocksdb::StackableDB::Delete;
  rocksdb::Status Delete(rocksdb::WriteOptions const& options, rocksdb::ColumnFamilyHandle* column_family,
                         rocksdb::Slice const& key) override;
  using rocksdb::StackableDB::SingleDelete;
  rocksdb::Status SingleDelete(rocksdb::WriteOptions const& options, rocksdb::ColumnFamilyHandle* column_family,
                               rocksdb::Slice const& key) override;
  using rocksdb::StackableDB::DeleteRange;
  rocksdb::Status DeleteRange(rocksdb::WriteOptions const& options, rocksdb::ColumnFamilyHandle* column_family,
                              rocksdb::Slice const& begin, rocksdb::Slice const& end) override;
  rocksdb::Status Write(rocksdb::WriteOptions const& options, rocksdb::WriteBatch* updates) override;

  using rocksdb::StackableDB::Flush;
  rocksdb::Status Flush(rocksdb::FlushOptions const& options, rocksdb::ColumnFamilyHandle* column_family) override;
  rocksdb::Status Flush(rocksdb::FlushOptions const& options,
                        std::vector<rocksdb::ColumnFamilyHandle*> const& column_families) override;
  using rocksdb::StackableDB::CompactRange;
  rocksdb::Status CompactRange(rocksdb::CompactRangeOptions const& options, rocksdb::ColumnFamilyHandle* column_family,
                               rocksdb::Slice const* begin, rocksdb::Slice const* end) override;
  rocksdb::Status Close() override;

 private:
  // One put, merge or deletion of a buffered batch; key and value point into the buffer.
  struct operation {
    enum kind { put, merge, erase } what;
    std::string_view key;
    std::string_view value;
  };
  // Hashes of a buffer's keys in one open-addressed table: no allocation per key, and
  // emptied without freeing anything. A read whose key's hash is there but not the key
  // writes the buffer needlessly, never wrongly.
  class key_hashes {
   public:
    static std::uint64_t of(std::string_view key);
    void insert(std::uint64_t hash);
    bool contains(std::uint64_t hash) const;
    void clear();

   private:
    void grow_();
    // 0 marks a free slot; a hash of 0 is stored as 1.
    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
  };
  // Buffered operations with copies of their keys and values, in blocks that never move
  // (kept for reuse when the buffer is emptied).
  struct buffer {
    std::vector<std::unique_ptr<char[]>> blocks;
    std::size_t block = 0;
    std::size_t block_used = 0;
    std::vector<std::unique_ptr<char[]>> large;
    std::vector<operation> operations;
    key_hashes keys;
    std::size_t bytes = 0;
    std::size_t batches = 0;
    // The batch a failed write built of the operations, written again as it is; a batch
    // taken is added at its end, and it is dropped when the buffer is emptied. A batch
    // taken back leaves the operations as they were, and it stays.
    std::unique_ptr<rocksdb::WriteBatch> built;

    std::string_view keep(rocksdb::Slice const& bytes);
    void clear();
  };
  class collector;

  // Writes the buffer before the filling one (write_held_), then the filling one; a
  // buffer whose write fails stays for the next call.
  rocksdb::Status write_locked_();
  // Waits for the buffer being written by its thread; it stays in written_ when its write
  // failed.
  rocksdb::Status wait_for_writer_();
  // Waits for the writer, and writes again a buffer it or an earlier call failed to write.
  rocksdb::Status write_held_();
  // Sorts, folds and writes the buffer, or writes what a failed write built of it; its
  // keys stay for lookups until it is cleared.
  rocksdb::Status write_buffer_(buffer& b);
  // The buffer's operations sorted by key, each key's folded into one, as one batch.
  static void build_(buffer& b, rocksdb::WriteBatch& out);
  // Adds the operations from first on to what a failed write built of the buffer; drops
  // that instead where it cannot.
  static void extend_built_(buffer& b, std::size_t first) noexcept;
  // Writes the buffer if anything is in it.
  rocksdb::Status settle_();

  rocksdb_write_options const* write_options_;
  std::size_t const buffer_limit_;
  // forks_since_stores_opened() when the database was opened.
  std::uint32_t const forks_;
  std::mutex mutex_;
  // Something is in the filling buffer, being written, or held after a failed write.
  std::atomic<bool> pending_{false};
  std::atomic<std::uint64_t> writes_{0};
  void count_write_() { writes_.fetch_add(1, std::memory_order_acq_rel); }
  buffer filling_;
  // Owned by the writer thread while writer_ is valid; afterwards empty, or holding what
  // could not be written, which goes before the filling buffer.
  buffer written_;
  std::future<rocksdb::Status> writer_;
  // Batches that Close could not write.
  std::size_t dropped_ = 0;
  class flush_listener;
  // The witness the opening handed over; null without one.
  std::shared_ptr<flush_listener> flushes_;
  bool closed_unflushed_ = false;
  // The batch a buffer is built into, kept with its capacity; handed to the buffer when
  // its write fails (null until the next build).
  std::unique_ptr<rocksdb::WriteBatch> out_;

  // Tests look into the buffers (tests/support).
  friend struct deferred_write_db_probe;
};

}  // namespace impl
}  // namespace quorvane

#endif
