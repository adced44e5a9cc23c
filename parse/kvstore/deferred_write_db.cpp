#include <quorvane/parse/kvstore/deferred_write_db.h>

#include <quorvane/parse/kvstore/rocksdb_status.h>

#include <rocksdb/listener.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <utility>

namespace quorvane {
namespace impl {
namespace {

std::string_view view_of(rocksdb::Slice const& s) { return std::string_view(s.data(), s.size()); }
rocksdb::Slice slice_of(std::string_view s) { return rocksdb::Slice(s.data(), s.size()); }


constexpr std::size_t block_size = std::size_t(1) << 20;

// Whether the database's memtables hold writes that no flush has made durable; true
// where it cannot tell.
QUORVANE_ROCKSDB_CALL bool holds_unflushed_writes(rocksdb::DB* db) {
  for (auto const& property : {rocksdb::DB::Properties::kNumEntriesActiveMemTable,
                               rocksdb::DB::Properties::kNumEntriesImmMemTables}) {
    std::uint64_t entries = 0;
    if (!db->GetIntProperty(property, &entries) || entries != 0) return true;
  }
  return false;
}

}  // namespace

// The largest sequence number a finished flush wrote to a table: every write up to it is
// durable. RocksDB tells it from its flush threads, its flush at shutdown included, before
// Close returns.
class deferred_write_db::flush_listener : public rocksdb::EventListener {
 public:
  char const* Name() const override { return "QuorvaneFlushWitness"; }
  void OnFlushCompleted(rocksdb::DB*, rocksdb::FlushJobInfo const& info) override {
    std::uint64_t seen = durable_through_.load(std::memory_order_relaxed);
    while (seen < info.largest_seqno &&
           !durable_through_.compare_exchange_weak(seen, info.largest_seqno, std::memory_order_acq_rel)) {
    }
  }
  std::uint64_t durable_through() const { return durable_through_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> durable_through_{0};
};

std::shared_ptr<rocksdb::EventListener> deferred_write_db::flush_witness() {
  return std::make_shared<flush_listener>();
}

// Lists a batch's operations, with copies of their keys and values; anything but a put,
// merge or deletion in the default column family refuses the batch.
class deferred_write_db::collector : public rocksdb::WriteBatch::Handler {
 public:
  explicit collector(buffer& b) : buffer_(b) {}
  rocksdb::Status PutCF(std::uint32_t cf, rocksdb::Slice const& key, rocksdb::Slice const& value) override {
    return add(cf, operation::put, key, value);
  }
  rocksdb::Status MergeCF(std::uint32_t cf, rocksdb::Slice const& key, rocksdb::Slice const& value) override {
    return add(cf, operation::merge, key, value);
  }
  rocksdb::Status DeleteCF(std::uint32_t cf, rocksdb::Slice const& key) override {
    return add(cf, operation::erase, key, rocksdb::Slice());
  }
  // Would otherwise be passed over as done.
  rocksdb::Status SingleDeleteCF(std::uint32_t, rocksdb::Slice const&) override {
    return rocksdb::Status::NotSupported();
  }

 private:
  rocksdb::Status add(std::uint32_t cf, operation::kind what, rocksdb::Slice const& key, rocksdb::Slice const& value) {
    if (cf != 0) return rocksdb::Status::NotSupported();
    buffer_.operations.push_back(operation{what, buffer_.keep(key), buffer_.keep(value)});
    // What the buffer holds for it: the copies, its entry and its share of the key hashes
    // (kept at most half full). A fill's operations are mostly small, and their entries
    // cost more than their bytes.
    buffer_.bytes += key.size() + value.size() + sizeof(operation) + 2 * sizeof(std::uint64_t);
    return rocksdb::Status::OK();
  }

  buffer& buffer_;
};

std::string_view deferred_write_db::buffer::keep(rocksdb::Slice const& bytes) {
  std::size_t const n = bytes.size();
  if (n == 0) return std::string_view();
  char* start = nullptr;
  // Each new block is owned before the list grows: a list that cannot grow drops it.
  auto const add_block = [](auto& list, std::size_t bytes) {
    std::unique_ptr<char[]> made(new char[bytes]);
    list.push_back(std::move(made));
  };
  if (n > block_size) {
    add_block(large, n);
    start = large.back().get();
  } else {
    if (block == blocks.size()) add_block(blocks, block_size);
    if (block_size - block_used < n) {
      if (block + 1 == blocks.size()) add_block(blocks, block_size);
      block_used = 0;
      ++block;
    }
    start = blocks[block].get() + block_used;
    block_used += n;
  }
  std::memcpy(start, bytes.data(), n);
  return std::string_view(start, n);
}

std::uint64_t deferred_write_db::key_hashes::of(std::string_view key) {
  std::uint64_t const hash = std::hash<std::string_view>()(key);
  return hash != 0 ? hash : 1;
}

void deferred_write_db::key_hashes::insert(std::uint64_t hash) {
  if (2 * (count_ + 1) > slots_.size()) grow_();
  std::size_t const mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (slots_[i] == hash) return;
    if (slots_[i] == 0) {
      slots_[i] = hash;
      ++count_;
      return;
    }
  }
}

bool deferred_write_db::key_hashes::contains(std::uint64_t hash) const {
  if (count_ == 0) return false;
  std::size_t const mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (slots_[i] == hash) return true;
    if (slots_[i] == 0) return false;
  }
}

void deferred_write_db::key_hashes::clear() {
  if (count_ == 0) return;
  std::fill(slots_.begin(), slots_.end(), 0);
  count_ = 0;
}

void deferred_write_db::key_hashes::grow_() {
  std::vector<std::uint64_t> old(std::max<std::size_t>(1024, 2 * slots_.size()), 0);
  old.swap(slots_);
  count_ = 0;
  for (std::uint64_t hash : old) {
    if (hash != 0) insert(hash);
  }
}

void deferred_write_db::buffer::clear() {
  batches = 0;
  operations.clear();
  keys.clear();
  large.clear();
  block = 0;
  block_used = 0;
  bytes = 0;
  built.reset();
}

QUORVANE_ROCKSDB_CALL deferred_write_db::deferred_write_db(rocksdb::DB* db,
                                                           rocksdb_write_options const* write_options,
                                                           std::size_t buffer_bytes,
                                                           std::shared_ptr<rocksdb::EventListener> witness)
    : rocksdb::StackableDB(db),
      write_options_(write_options),
      buffer_limit_(std::max(buffer_bytes, block_size)),
      forks_(forks_since_stores_opened()),
      // Only flush_witness() makes what is handed here.
      flushes_(std::static_pointer_cast<flush_listener>(std::move(witness))) {}

QUORVANE_ROCKSDB_CALL deferred_write_db::~deferred_write_db() {
  if (inherited()) {
    // Nothing of the parent's is waited for or let go of: the writer's future (whose
    // destructor would join a thread the child does not have) and RocksDB's database
    // (whose destructor waits for its background work) are left as they are.
    alignas(std::future<rocksdb::Status>) unsigned char room[sizeof(std::future<rocksdb::Status>)];
    ::new (static_cast<void*>(room)) std::future<rocksdb::Status>(std::move(writer_));
    db_ = nullptr;
    return;
  }
  write_deferred().PermitUncheckedError();
}

QUORVANE_ROCKSDB_CALL rocksdb::Status deferred_write_db::defer(rocksdb::WriteBatch const& batch) {
  if (inherited()) return inherited_store_refusal();
  count_write_();
  std::lock_guard<std::mutex> lock(mutex_);
  // What the batch adds to the filling buffer, taken back whole where the batch is not
  // taken: its entries, its copies (a block it began stays for the next batch) and its
  // key hashes, which are added only once it is.
  std::size_t const first = filling_.operations.size();
  std::size_t const bytes_before = filling_.bytes;
  std::size_t const block_before = filling_.block;
  std::size_t const block_used_before = filling_.block_used;
  std::size_t const large_before = filling_.large.size();
  auto const take_back = [&] {
    filling_.operations.resize(first);
    filling_.bytes = bytes_before;
    filling_.block = block_before;
    filling_.block_used = block_used_before;
    filling_.large.resize(large_before);
  };
  collector listing(filling_);
  rocksdb::Status listed;
  try {
    listed = batch.Iterate(&listing);
  } catch (...) {
    // Out of memory half-way through the batch: none of it is taken.
    take_back();
    throw;
  }
  if (!listed.ok()) {
    // Written at once, after the buffers.
    take_back();
    rocksdb::Status const written = write_locked_();
    if (!written.ok()) return written;
    rocksdb::WriteBatch copy(batch);
    return rocksdb::StackableDB::Write(static_cast<rocksdb::WriteOptions const&>(*write_options_), &copy);
  }
  bool const full = filling_.bytes >= buffer_limit_;
  if (full) {
    // The full buffer goes to a thread of its own once the one before it is written.
    rocksdb::Status const before = write_held_();
    if (!before.ok()) {
      // The buffer before cannot be written, and this one may not grow without bound
      // behind it: this batch is refused, and what both hold waits for the next write.
      take_back();
      return before;
    }
  }
  try {
    for (std::size_t i = first; i < filling_.operations.size(); ++i) {
      filling_.keys.insert(key_hashes::of(filling_.operations[i].key));
    }
  } catch (...) {
    // Hashes already added only make a lookup of their keys write the buffer first.
    take_back();
    throw;
  }
  ++filling_.batches;
  // What a failed write built of the buffer lacks this batch: it is added at the end.
  if (filling_.built) extend_built_(filling_, first);
  pending_.store(true, std::memory_order_release);
  if (!full) return rocksdb::Status::OK();
  std::swap(filling_, written_);
  try {
    writer_ = std::async(std::launch::async, [this] { return write_buffer_(written_); });
  } catch (...) {
    // No thread to write it: the buffer, this batch in it, stays where lookups and the
    // next write find it, and the next full batch tries again.
    std::swap(filling_, written_);
  }
  return rocksdb::Status::OK();
}

rocksdb::Status deferred_write_db::write_deferred() {
  if (!pending_.load(std::memory_order_acquire)) return rocksdb::Status::OK();
  std::lock_guard<std::mutex> lock(mutex_);
  return write_locked_();
}

// Inline: every write and most reads call it, and the buffer is mostly empty.
inline rocksdb::Status deferred_write_db::settle_() {
  if (__builtin_expect(inherited(), false)) return inherited_store_refusal();
  return write_deferred();
}

rocksdb::Status deferred_write_db::wait_for_writer_() {
  if (!writer_.valid()) return rocksdb::Status::OK();
  rocksdb::Status const written = writer_.get();
  // Its keys were looked up until now; a buffer that could not be written stays.
  if (written.ok()) written_.clear();
  return written;
}

rocksdb::Status deferred_write_db::write_held_() {
  rocksdb::Status const waited = wait_for_writer_();
  if (written_.operations.empty()) return waited;
  // Its thread, or an earlier call, could not write it: tried again now.
  rocksdb::Status const written = write_buffer_(written_);
  if (written.ok()) written_.clear();
  return written;
}

rocksdb::Status deferred_write_db::write_locked_() {
  // Buffers are written in the order they filled: the filling one waits for the one
  // before it.
  rocksdb::Status const before = write_held_();
  if (!before.ok()) return before;
  rocksdb::Status const written = write_buffer_(filling_);
  if (!written.ok()) return written;
  filling_.clear();
  pending_.store(false, std::memory_order_release);
  return written;
}

std::size_t deferred_write_db::unwritten_batches() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A buffer being written counts until its thread is done with it.
  rocksdb::Status const waited = wait_for_writer_();
  waited.PermitUncheckedError();
  return filling_.batches + written_.batches + dropped_;
}

QUORVANE_ROCKSDB_CALL rocksdb::Status deferred_write_db::write_buffer_(buffer& b) {
  if (b.operations.empty()) return rocksdb::Status::OK();
  rocksdb::WriteOptions const& options = *write_options_;
  if (b.built) {
    // Unchanged since a write that failed: a failure that lasts costs a call no more
    // than the database's answer.
    rocksdb::Status const written = rocksdb::StackableDB::Write(options, b.built.get());
    if (written.ok() && !out_ && b.built->GetDataSize() <= 2 * buffer_limit_) out_ = std::move(b.built);
    return written;
  }
  if (!out_) out_ = std::make_unique<rocksdb::WriteBatch>();
  build_(b, *out_);
  rocksdb::Status const written = rocksdb::StackableDB::Write(options, out_.get());
  if (!written.ok()) {
    b.built = std::move(out_);
  } else if (out_->GetDataSize() > 2 * buffer_limit_) {
    // A buffer far above the usual size (one huge value) is not kept.
    out_.reset();
  }
  return written;
}

void deferred_write_db::extend_built_(buffer& b, std::size_t first) noexcept {
  // Later in one batch is later for RocksDB: each key ends as if the whole buffer had
  // been sorted and folded anew, its merge operands in the order they were taken.
  try {
    rocksdb::WriteBatch& built = *b.built;
    for (std::size_t i = first; i < b.operations.size(); ++i) {
      operation const& op = b.operations[i];
      rocksdb::Status added;
      switch (op.what) {
        case operation::put: added = built.Put(slice_of(op.key), slice_of(op.value)); break;
        case operation::merge: added = built.Merge(slice_of(op.key), slice_of(op.value)); break;
        case operation::erase: added = built.Delete(slice_of(op.key)); break;
      }
      if (!added.ok()) {
        // Past what one batch may hold: the next write builds the buffer anew.
        b.built.reset();
        return;
      }
    }
  } catch (...) {
    // Half extended, it is no longer the buffer: the next write builds it anew.
    b.built.reset();
  }
}

void deferred_write_db::build_(buffer& b, rocksdb::WriteBatch& out) {
  // Each key's operations stay in their order; the memtable then takes the keys as one
  // ascending run, a key once.
  std::stable_sort(b.operations.begin(), b.operations.end(),
                   [](operation const& x, operation const& y) { return x.key < y.key; });
  out.Clear();
  std::string value;
  for (std::size_t i = 0; i < b.operations.size();) {
    operation const& first = b.operations[i];
    std::size_t end = i + 1;
    while (end < b.operations.size() && b.operations[end].key == first.key) ++end;
    // The key's end state: removed, a value (put), or operands to append (merge).
    operation::kind state = first.what;
    std::string_view result = first.value;
    if (end - i > 1) {
      value.assign(first.value);
      for (std::size_t k = i + 1; k < end; ++k) {
        operation const& op = b.operations[k];
        if (op.what == operation::merge) {
          // A merge onto nothing (after a deletion) is the operand alone.
          if (state == operation::erase) state = operation::put;
          value.append(op.value);
        } else {
          state = op.what;
          value.assign(op.value);
        }
      }
      result = value;
    }
    switch (state) {
      case operation::put: out.Put(slice_of(first.key), slice_of(result)).PermitUncheckedError(); break;
      case operation::merge: out.Merge(slice_of(first.key), slice_of(result)).PermitUncheckedError(); break;
      case operation::erase: out.Delete(slice_of(first.key)).PermitUncheckedError(); break;
    }
    i = end;
  }
}

QUORVANE_ROCKSDB_CALL rocksdb::Status deferred_write_db::Get(rocksdb::ReadOptions const& options,
                                                              rocksdb::ColumnFamilyHandle* column_family,
                                                              rocksdb::Slice const& key,
                                                              rocksdb::PinnableSlice* value) {
  if (inherited()) return inherited_store_refusal();
  // Only a key the buffer writes needs the buffer written first.
  if (pending_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t const k = key_hashes::of(view_of(key));
    rocksdb::Status written;
    if (filling_.keys.contains(k)) {
      written = write_locked_();
    } else if ((writer_.valid() || !written_.operations.empty()) && written_.keys.contains(k)) {
      written = write_held_();
    }
    if (!written.ok()) return written;
  }
  return rocksdb::StackableDB::Get(options, column_family, key, value);
}

QUORVANE_ROCKSDB_CALL std::vector<rocksdb::Status> deferred_write_db::MultiGet(
    rocksdb::ReadOptions const& options, std::vector<rocksdb::ColumnFamilyHandle*> const& column_family,
    std::vector<rocksdb::Slice> const& keys, std::vector<std::string>* values) {
  rocksdb::Status const written = settle_();
  if (!written.ok()) return std::vector<rocksdb::Status>(keys.size(), written);
  return rocksdb::StackableDB::MultiGet(options, column_family, keys, values);
}

QUORVANE_ROCKSDB_CALL void deferred_write_db::MultiGet(rocksdb::ReadOptions const& options,
                                                        rocksdb::ColumnFamilyHandle* column_family,
                                                        std::size_t const num_keys, rocksdb::Slice const* keys,
                                                        rocksdb::PinnableSlice* values, rocksdb::Status* statuses,
                                                        bool const sorted_input) {
  rocksdb::Status const written = settle_();
  if (!written.ok()) {
    std::fill(statuses, statuses + num_keys, written);
    return;
  }
  rocksdb::StackableDB::MultiGet(options, column_family, num_keys, keys, values, statuses, sorted_input);
}

QUORVANE_ROCKSDB_CALL bool deferred_write_db::KeyMayExist(rocksdb::ReadOptions const& options,
                                                           rocksdb::ColumnFamilyHandle* column_family,
                                                           rocksdb::Slice const& key, std::string* value,
                                                           bool* value_found) {
  if (!settle_().ok()) {
    // The key may be among the writes held back.
    if (value_found != nullptr) *value_found = false;
    return true;
  }
  return rocksdb::StackableDB::KeyMayExist(options, column_family, key, value, value_found);
}

QUORVANE_ROCKSDB_CALL rocksdb::Iterator* deferred_write_db::NewIterator(rocksdb::ReadOptions const& options,
                                                                         rocksdb::ColumnFamilyHandle* column_family) {
  rocksdb::Status const written = settle_();
  if (!written.ok()) return rocksdb::NewErrorIterator(written);
  return rocksdb::StackableDB::NewIterator(options, column_family);
}

QUORVANE_ROCKSDB_CALL rocksdb::Status deferred_write_db::NewIterators(
    rocksdb::ReadOptions const& options, std::vector<rocksdb::ColumnFamilyHandle*> const& column_families,
    std::vector<rocksdb::Iterator*>* iterators) {
  rocksdb::Status const written = settle_();
  if (!written.ok()) return written;
  return rocksdb::StackableDB::NewIterators(options, column_families, iterators);
}

QUORVANE_ROCKSDB_CALL rocksdb::Snapshot const* deferred_write_db::GetSnapshot() {
  settle_().PermitUncheckedError();
  return rocksdb::StackableDB::GetSnapshot();
}

QUORVANE_ROCKSDB_CALL rocksdb::Status deferred_write_db::Put(rocksdb::WriteOptions const& options,
                                                              rocksdb::ColumnFamilyHandle* column_family,
                                                              rocksdb::Slice const& key, rocksdb::Slice const& value) {
  count_write_();
  rocksdb::Status const written = settle_();
  return written.ok() ? rocksdb::StackableDB::Put(options, column_family, key, value) : written;
}

QUORVANE_ROCKSDB_CALL rocksdb::Status deferred_write_db::Merge(rocksdb::WriteOptions const& options,
                                                                rocksdb::ColumnFamilyHandle* column_family,
                                                                rocksdb::Slice const& key,
                                                                rocksdb::Slice const& value) {
  count_write_();
  rocksdb::Status const written = settle_();
  return written.ok() ? rocksdb::StackableDB::Merge(options, column_family, key, value) : written;
}

QUORVANE_ROCKSDB_CALL rocksdb::Status deferred_write_db::Delete(rocksdb::WriteOptions const& options,
                                                                 rocksdb::ColumnFamilyHandle* column_family,
                                                                 rocksdb::Slice const& key) {
  count_write_();
  rocksdb::Status const written = settle_();
  return written.ok() ? rocksdb::StackableDB::Delete(options, column_family, key) : written;
}

QUORVANE_ROCKSDB_CALL rocksdb::Status deferred_write_db::SingleDelete(rocksdb::WriteOptions const& options,
                                                                       rocksdb::ColumnFamilyHandle* column_family,
                                                                       rocksdb::Slice const& key) {
  count_write_();
  rocksdb::Status const written = settle_();
  return written.ok() ? rocksdb::StackableDB::SingleDelete(options, column_family, key) : written;
}

QUORVANE_ROCKSDB_CALL rocksdb::Status deferred_write_db::DeleteRange(rocksdb::WriteOptions const& options,
                                                                      rocksdb::ColumnFamilyHandle* column_family,
                                                                      rocksdb::Slice const& begin,
                                                                      rocksdb::Slice const& end) {
  count_write_();
  rocksdb::Status const written = settle_();
  return written.ok() ? rocksdb::StackableDB::DeleteRange(options, column_family, begin, end) : written;
}

QUORVANE_ROCKSDB_CALL rocksdb::Status deferred_write_db::Write(rocksdb::WriteOptions const& options,
                                                                rocksdb::WriteBatch* updates) {
  count_write_();
  rocksdb::Status const written = settle_();
  return written.ok() ? rocksdb::StackableDB::Write(options, updates) : written;
}

QUORVANE_ROCKSDB_CALL rocksdb::Status deferred_write_db::Flush(rocksdb::FlushOptions const& options,
                                                                rocksdb::ColumnFamilyHandle* column_family) {
  rocksdb::Status const written = settle_();
  return written.ok() ? rocksdb::StackableDB::Flush(options, column_family) : written;
}

QUORVANE_ROCKSDB_CALL rocksdb::Status deferred_write_db::Flush(
    rocksdb::FlushOptions const& options, std::vector<rocksdb::ColumnFamilyHandle*> const& column_families) {
  rocksdb::Status const written = settle_();
  return written.ok() ? rocksdb::StackableDB::Flush(options, column_families) : written;
}

QUORVANE_ROCKSDB_CALL rocksdb::Status deferred_write_db::CompactRange(rocksdb::CompactRangeOptions const& options,
                                                                       rocksdb::ColumnFamilyHandle* column_family,
                                                                       rocksdb::Slice const* begin,
                                                                       rocksdb::Slice const* end) {
  rocksdb::Status const written = settle_();
  return written.ok() ? rocksdb::StackableDB::CompactRange(options, column_family, begin, end) : written;
}

QUORVANE_ROCKSDB_CALL rocksdb::Status deferred_write_db::Close() {
  if (inherited()) return inherited_store_refusal();
  rocksdb::Status const written = settle_();
  // What the memtables hold now is durable once a flush has written it, RocksDB's own at
  // shutdown included: that is known only once the database has closed.
  std::uint64_t const unflushed_through = holds_unflushed_writes(db_) ? db_->GetLatestSequenceNumber() : 0;
  rocksdb::Status const closed = rocksdb::StackableDB::Close();
  closed_unflushed_ = unflushed_through != 0 && (flushes_ == nullptr || flushes_->durable_through() < unflushed_through);
  {
    // Nothing can be written once the database is closed.
    std::lock_guard<std::mutex> lock(mutex_);
    wait_for_writer_().PermitUncheckedError();
    dropped_ += filling_.batches + written_.batches;
    filling_.clear();
    written_.clear();
    pending_.store(false, std::memory_order_release);
  }
  return written.ok() ? closed : written;
}

}  // namespace impl
}  // namespace quorvane
