#include <quorvane/parse/kvstore/rocks_db_file_storage.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/schema_name_case.h>
#include <quorvane/parse/core/schema_registry.h>
#include <quorvane/parse/core/traversal.h>
#include <quorvane/parse/kvstore/anchored_file_system.h>
#include <quorvane/parse/kvstore/deferred_write_db.h>
#include <quorvane/parse/kvstore/prefix_scan.h>
#include <quorvane/parse/kvstore/rocksdb_status.h>
#include <quorvane/parse/kvstore/serialization.h>
#include <quorvane/parse/kvstore/store_format.h>
#include <quorvane/parse/kvstore/store_locks.h>
#include <quorvane/parse/kvstore/store_opening.h>
#include <quorvane/parse/model/file.h>

#include <rocksdb/db.h>
#include <rocksdb/slice.h>
#include <rocksdb/table.h>
#include <rocksdb/write_batch.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>

namespace quorvane {
namespace impl {
namespace {

using ::impl::append_le;
using ::impl::le_u64;
using ::impl::read_le;
using rocksdb_status::valid;
namespace format = store_format;

bool starts_with(rocksdb::Slice const& key, std::string const& prefix) {
  return key.size() >= prefix.size() && std::memcmp(key.data(), prefix.data(), prefix.size()) == 0;
}

bool read_hex16(rocksdb::Slice const& key, std::size_t pos, unsigned long& out) {
  return read_hex_key(key.data(), key.size(), pos, out);
}

// The refusal of a read through the iterator of a store opened before a fork.
[[noreturn]] __attribute__((noinline, cold)) void refuse_inherited_read(rocksdb::DB* db) {
  throw store_failure("Unable to read from the model store at " + rocksdb_status::store_name(db) + ": " +
                      inherited_store_refusal().ToString());
}

unsigned long widen(int v) { return static_cast<unsigned long>(static_cast<long>(v)); }

std::vector<unsigned> ids_of(std::string const& value) {
  std::size_t const width = format::inverse_entry_bytes;
  std::vector<unsigned> ids(value.size() / width);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<unsigned>(read_le(value.data() + width * i, width));
  return ids;
}

std::string bytes_of(std::vector<unsigned> const& ids) {
  std::string out;
  out.reserve(ids.size() * format::inverse_entry_bytes);
  for (unsigned id : ids) append_le(out, id, format::inverse_entry_bytes);
  return out;
}

unsigned long number_of(express::base const& instance) {
  std::uint32_t const id = instance.id();
  return id != 0 ? id : instance.identity();
}

std::string type_list_key(declaration const* decl) { return rocksdb_key::type_list(widen(decl->schema_index())); }

// What entering an instance writes: its declaration record, and for an entity its
// type-list entry.
void put_type_ref(rocksdb::WriteBatch& batch, express::base const& instance) {
  declaration const* decl = instance.declaration();
  bool const is_entity = decl->as_entity() != nullptr;
  if (is_entity) batch.Merge(type_list_key(decl), le_u64(instance.id())).PermitUncheckedError();
  batch.Put(rocksdb_key::declaration_record(is_entity, number_of(instance)), le_u64(widen(decl->schema_index())))
      .PermitUncheckedError();
}

// Moves the process-wide identity counter past `number`, so that no instance made from
// now on gets an identity the store already uses as a number.
void advance_identities_past(unsigned long number) {
  if (number >= 0xffffffffUL) return;
  auto const next = static_cast<std::uint32_t>(number + 1);
  std::uint32_t current = instance_data::counter_.load();
  while (current < next && !instance_data::counter_.compare_exchange_weak(current, next)) {
  }
}

std::atomic<std::size_t> memory_budget_bytes{std::size_t(128) << 20};

// Returns the free pages the allocator holds to the system: the C library keeps freed
// memory for the thread arena it came from, where other threads' allocations cannot
// reuse it.
void give_back_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// An opening for writing starts a log file, which the store's writes skip, and RocksDB
// keeps every log file from the first a flush has not moved past, which no flush of
// theirs does: each opening would leave one more empty file for every later opening to
// recover. Removes the empty ones before the current; only once all is durable.
QUORVANE_ROCKSDB_CALL void remove_empty_log_files(rocksdb::DB* db) {
  std::unique_ptr<rocksdb::LogFile> current;
  if (!db->GetCurrentWalFile(&current).ok() || current == nullptr) return;
  rocksdb::Env* const env = db->GetEnv();
  std::string const dir = db->GetOptions().wal_dir.empty() ? db->GetName() : db->GetOptions().wal_dir;
  std::vector<std::string> names;
  if (!env->GetChildren(dir, &names).ok()) return;
  for (std::string const& name : names) {
    // RocksDB's names: the number in decimal, then ".log".
    if (name.size() <= 4 || name.size() > 23 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
    std::uint64_t number = 0;
    bool digits = true;
    for (std::size_t i = 0; i + 4 < name.size() && digits; ++i) {
      digits = name[i] >= '0' && name[i] <= '9';
      number = number * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    std::uint64_t size = 1;
    std::string const at = dir + "/" + name;
    if (digits && number < current->LogNumber() && env->GetFileSize(at, &size).ok() && size == 0) {
      env->DeleteFile(at).PermitUncheckedError();
    }
  }
}

}  // namespace

void rocks_db_file_storage::set_memory_budget(std::size_t bytes) {
  memory_budget_bytes.store(std::max(bytes, std::size_t(16) << 20));
}

std::size_t rocks_db_file_storage::memory_budget() { return memory_budget_bytes.load(); }

constexpr char rocks_db_file_storage::rocksdb_types_iterator::prefix_[];

rocks_db_file_storage::rocks_db_file_storage(std::string const& path, quorvane::file* owner, bool read_only,
                                             rocksdb::Env* env)
    : rocks_db_file_storage(path, owner, read_only ? opening::read_only : opening::any, env) {}

rocks_db_file_storage::rocks_db_file_storage(std::string const& path, quorvane::file* owner, existing_only,
                                             rocksdb::Env* env)
    : rocks_db_file_storage(path, owner, opening::existing_model, env) {}

rocks_db_file_storage::rocks_db_file_storage(std::string const& path, quorvane::file* owner, new_model,
                                             rocksdb::Env* env)
    : rocks_db_file_storage(path, owner, opening::new_model, env) {}

rocks_db_file_storage::rocks_db_file_storage(std::string const& path, quorvane::file* owner, opening mode,
                                             rocksdb::Env* env)
    : rocks_db_file_storage(path, owner, open_database(path, mode, owner, &write_options_, env)) {}

rocks_db_file_storage::rocks_db_file_storage(std::string const& path, quorvane::file* owner, opened_store&& opened)
    : open_failure_(opened.db != nullptr ? std::string() : std::move(opened.why)),
      opened_(std::move(opened.look)),
      env_(std::move(opened.env)),
      db_(opened.db.release()),
      file_(owner),
      id_set_(db_, format::entity_prefix, &static_cast<rocksdb::WriteOptions const&>(write_options_)),
      id_map_(&id_set_, [this](unsigned long n) { return assert_existance(n, entity_instance); }),
      type_list_map_(db_, format::type_prefix, &static_cast<rocksdb::WriteOptions const&>(write_options_)),
      guid_index_(db_, format::guid_prefix, &static_cast<rocksdb::WriteOptions const&>(write_options_)),
      // A GlobalId is mostly looked up for the instance alone: its values are read when
      // asked for.
      guid_map_(
          &guid_index_, [this](unsigned long n) { return find_or_load_(n, entity_instance, false); },
          [](express::base const& instance) { return static_cast<unsigned long>(instance.id()); }),
      inverse_map_(db_, format::inverse_prefix, &static_cast<rocksdb::WriteOptions const&>(write_options_)),
      read_only_(opened.read_only()),
      read_only_why_(db_ != nullptr ? std::move(opened.why) : std::string()),
      path_(path) {
  // Every write of the store, the views' included, skips the log, so that what survives a
  // crash is always a prefix of the writes; the flush at close makes them durable.
  write_options_->disableWAL = true;
  if (db_ == nullptr) return;
  reader_ = std::make_unique<instance_reader>(static_cast<deferred_write_db*>(db_));
  if (!read_only_) {
    advance_identities_past(opened_.largest_type_number);
    all_entities_cached_ = opened_.no_entity;
  }
}

rocks_db_file_storage::~rocks_db_file_storage() {
  try {
    close();
  } catch (std::exception const& e) {
    // Nobody else hears of it: the writes since the last flush are lost.
    if (file_ != nullptr) {
      try {
        file_->logger->message(logger::error, "SYS", 406, e.what(), express::base());
      } catch (...) {
      }
    }
  }
}

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::close() {
  if (db_ == nullptr) return;
  if (leave_inherited_()) return;
  // Its iterator holds on to the tables it reads.
  reader_.reset();
  // The handles expire with the store anyway. Dropped first, the cached instances of a
  // large copy or fill give their memory back before the compaction takes its own: its
  // threads allocate from arenas of their own, which would not reuse it.
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    instance_cache_.clear();
    type_instance_cache_.clear();
  }
  give_back_free_memory();
  auto* const buffered = static_cast<deferred_write_db*>(db_);
  // The failure that kept the writes from being made durable.
  rocksdb::Status failure;
  if (!read_only_) {
    rocksdb::FlushOptions flush;
    flush.wait = true;
    flush.allow_write_stall = true;
    // The flush writes what the buffer of deferred batches holds, then makes every write
    // durable (they skip the write-ahead log). A failure that passed loses nothing: it is
    // tried once more.
    failure = db_->Flush(flush);
    if (!failure.ok()) failure = db_->Flush(flush);
    if (failure.ok()) {
      // Merges the list operands and leaves one sorted run for later point reads; the
      // writes are durable whatever it answers.
      db_->CompactRange(rocksdb::CompactRangeOptions(), nullptr, nullptr).PermitUncheckedError();
      remove_empty_log_files(buffered->GetBaseDB());
    } else if (buffered->unwritten_batches() != 0) {
      // What reached the database came before every batch still held: it is made durable
      // without them where the database still can.
      buffered->GetBaseDB()->Flush(flush).PermitUncheckedError();
    }
  }
  batch_.reset();
  spare_batch_.reset();
  // Tries the held batches once more and drops, counting them, those it still cannot
  // write; then RocksDB's own flush at shutdown may yet make durable what the flushes
  // above could not. What else its answer could say loses nothing.
  db_->Close().PermitUncheckedError();
  // Judged once the database has closed: a failure that passed in between lost nothing.
  bool const unflushed_lost = !failure.ok() && buffered->closed_with_unflushed_writes();
  std::size_t const unwritten = failure.ok() ? 0 : buffered->unwritten_batches();
  delete db_;
  db_ = nullptr;
  if (!unflushed_lost && unwritten == 0) return;
  std::string text =
      "Unable to close the model store at " + path_ + ": " + impl::named_as_given(env_.get(), failure.ToString());
  if (unflushed_lost) text += "; the writes since the last flush are lost";
  if (unwritten != 0) {
    text += "; " + std::to_string(unwritten) + (unwritten == 1 ? " deferred write batch" : " deferred write batches") +
            " could not be written";
  }
  throw exception(text);
}

bool rocks_db_file_storage::leave_inherited_() {
  if (!static_cast<deferred_write_db*>(db_)->inherited()) return false;
  // A forked child writes, closes and waits for nothing of its parent's store, which
  // stays its parent's: the reader's iterator is left as it is (letting go of the last
  // hold on a version of the store removes the tables only it kept), and the buffer of
  // deferred batches leaves RocksDB's database. The writes refused here lose nothing.
  static_cast<void>(reader_.release());
  delete db_;
  db_ = nullptr;
  return true;
}

void rocks_db_file_storage::check_writable() const {
  if (db_ == nullptr) throw exception("The model store is not open");
  if (read_only_) {
    throw exception(read_only_why_.empty() ? std::string("The model store is opened read-only")
                                           : "The model store is opened read-only: " + read_only_why_);
  }
}

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::make_durable() {
  check_writable();
  rocksdb::FlushOptions flush;
  flush.wait = true;
  flush.allow_write_stall = true;
  rocksdb_status::check_write(db_, db_->Flush(flush));
}

// ---- batches ----

class rocks_db_file_storage::batch_target {
 public:
  // The operation's own batch is made only when no batch of the store is open: a fill
  // writes every value into the open one.
  explicit batch_target(rocks_db_file_storage& storage)
      : storage_(storage), batch_(storage.batch_ ? storage.batch_.get() : &own_.emplace()) {}
  rocksdb::WriteBatch* operator->() { return batch_; }
  rocksdb::WriteBatch& operator*() { return *batch_; }
  // The store's open batch, which may hold writes that reads do not see yet.
  bool shared() const { return !own_; }
  // Whether a prefix is deleted by one range deletion, which covers the writes the open
  // batch holds; a deletion batch deletes only keys the database has.
  bool deletes_by_range() const { return shared() && !storage_.deletion_batch_; }
  // Whether what the operation erases stays cached until the open batch commits.
  bool erases_at_commit() const { return shared() && storage_.deletion_batch_; }
  // Writes the operation's own batch; nothing while the store's batch is open.
  QUORVANE_ROCKSDB_CALL void commit() {
    if (own_) rocksdb_status::check_write(storage_.db_, storage_.db_->Write(storage_.write_options_, &*own_));
  }

 private:
  rocks_db_file_storage& storage_;
  std::optional<rocksdb::WriteBatch> own_;
  rocksdb::WriteBatch* batch_;
};

// ---- reading an instance's keys together ----

class rocks_db_file_storage::instance_reader {
 public:
  // What one seek found of an instance: its declaration record and the attribute values
  // whose keys sort before the record's (every position below 2^60).
  struct values {
    // Read to the end: a failed read leaves no partial instance to be found.
    bool whole = false;
    bool is_entity = false;
    unsigned long number = 0;
    bool has_record = false;
    std::string record;
    // (position, stored value) in ascending position; the first `count` are this
    // instance's, the strings after them keep their capacity for the next.
    std::vector<std::pair<unsigned long, std::string>> attributes;
    std::size_t count = 0;

    // The stored value at that position, or null when the instance has none.
    std::string const* attribute(unsigned long index) const {
      auto const end = attributes.begin() + static_cast<std::ptrdiff_t>(count);
      auto const it = std::lower_bound(attributes.begin(), end, index,
                                       [](auto const& a, unsigned long i) { return a.first < i; });
      return it != end && it->first == index ? &it->second : nullptr;
    }
  };

  explicit instance_reader(deferred_write_db* db) : db_(db) { options_.iterate_upper_bound = &bound_; }
  ~instance_reader() = default;
  // The iterator holds the address of the bound.
  instance_reader(instance_reader const&) = delete;
  instance_reader& operator=(instance_reader const&) = delete;

  // Nothing was written since the iterator was made (or, before it is made, since the
  // store was opened): it shows the store as it is.
  bool current() const { return db_->writes() == writes_; }

  // The instance's keys as the store holds them now. Hold mutex while calling and while
  // using the result.
  QUORVANE_ROCKSDB_CALL values const& read(bool is_entity, unsigned long number) {
    // A forked child's iterator is its parent's: neither read nor let go of.
    if (db_->inherited()) refuse_inherited_read(db_);
    std::uint64_t const writes = db_->writes();
    // An iterator shows the store as it was when it was made. One that failed (a block
    // that could not be read, or writes it waited for that could not be made) is made
    // anew rather than kept to fail every read after it.
    if (!it_ || writes != writes_ || failed_) {
      it_.reset();
      for (values& v : slots_) v.whole = false;
      it_.reset(db_->NewIterator(options_));
      writes_ = writes;
    }
    for (values const& v : slots_) {
      if (v.whole && v.number == number && v.is_entity == is_entity) return v;
    }
    values& v = slots_[next_];
    next_ = (next_ + 1) % slots_.size();
    v.whole = false;
    v.is_entity = is_entity;
    v.number = number;
    v.has_record = false;
    v.count = 0;
    begin_ = rocksdb_key::instance_begin(is_entity, number);
    // Bounded by the instance's own keys: the keys of deleted instances stay as
    // tombstones until a compaction, and an unbounded seek for an id with no live keys
    // would pass over all of them up to the next live key. The iterator reads the bound
    // afresh at every seek.
    end_ = rocksdb_key::instance_end(is_entity, number);
    bound_ = rocksdb::Slice(end_);
    failed_ = true;
    for (it_->Seek(begin_); valid(db_, *it_) && starts_with(it_->key(), begin_); it_->Next()) {
      rocksdb::Slice const key = it_->key();
      char const* tail = key.data() + begin_.size();
      std::size_t const tail_size = key.size() - begin_.size();
      if (tail_size == 1 && tail[0] == format::declaration_record_tail) {
        v.record.assign(it_->value().data(), it_->value().size());
        v.has_record = true;
        // Nothing read_value asks for sorts after the record.
        break;
      }
      unsigned long index = 0;
      if (tail_size != format::hex_digits || !read_hex_key(tail, tail_size, 0, index)) continue;
      if (v.count == v.attributes.size()) v.attributes.emplace_back();
      auto& slot = v.attributes[v.count++];
      slot.first = index;
      slot.second.assign(it_->value().data(), it_->value().size());
    }
    failed_ = false;
    v.whole = true;
    return v;
  }

  // Whether key is an attribute key this reader answers: one of an entity or a type
  // instance, at a position whose key sorts before the declaration record.
  static bool answers(std::string const& key, bool& is_entity, unsigned long& number, unsigned long& index) {
    std::size_t const number_end = format::prefix_size + format::hex_digits;
    if (key.size() != number_end + 1 + format::hex_digits || key[1] != format::separator ||
        key[number_end] != format::separator || key[number_end + 1] >= format::declaration_record_tail) {
      return false;
    }
    if (key[0] == format::entity_prefix[0]) {
      is_entity = true;
    } else if (key[0] == format::type_prefix[0]) {
      is_entity = false;
    } else {
      return false;
    }
    return read_hex_key(key.data(), key.size(), format::prefix_size, number) &&
           read_hex_key(key.data(), key.size(), number_end + 1, index);
  }

  // Guards everything here. Taken after cache_mutex_ where both are held (a load), never
  // before it.
  std::mutex mutex;

 private:
  deferred_write_db* db_;
  rocksdb_iterator_ptr it_;
  // The database's write count when it_ was made; slots_ hold what it_ showed.
  std::uint64_t writes_ = 0;
  // The last read through it_ ended with an error.
  bool failed_ = false;
  std::string begin_;
  std::string end_;
  rocksdb::Slice bound_;
  rocksdb::ReadOptions options_;
  // A few instances: a caller reading attributes of two or three instances in turn still
  // finds them.
  std::array<values, 4> slots_;
  std::size_t next_ = 0;
};

void rocks_db_file_storage::begin_batch() {
  check_writable();
  if (batch_) throw exception("A batch of the model store is open already");
  batch_ = spare_batch_ ? std::move(spare_batch_) : std::make_unique<rocksdb::WriteBatch>();
}

void rocks_db_file_storage::begin_deletion_batch() {
  begin_batch();
  deletion_batch_ = true;
}

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::commit_batch() {
  if (!batch_) throw exception("No batch of the model store is open");
  std::unique_ptr<rocksdb::WriteBatch> batch = std::move(batch_);
  bool const deletion = deletion_batch_;
  deletion_batch_ = false;
  std::vector<std::pair<bool, unsigned>> erased;
  erased.swap(batch_erased_);
  batch_global_ids_.clear();
  batch_global_id_texts_.clear();
  // Batches of a fill are deferred, to reach the memtable many at a time. A deletion's
  // one batch, often large, is written at once, as one write: deferred, it would be
  // copied into the buffer and again when written, and its writing left to the close.
  rocksdb::Status const status = deletion ? db_->Write(write_options_, batch.get())
                                          : static_cast<deferred_write_db*>(db_)->defer(*batch);
  batch->Clear();
  spare_batch_ = std::move(batch);
  // Nothing of a refused batch is in the store: what it created goes, what it erased
  // stays. The list keeps its capacity for the next batch.
  if (!status.ok()) drop_cached(batch_instances_);
  batch_instances_.clear();
  rocksdb_status::check_write(db_, status);
  drop_cached(erased);
}

void rocks_db_file_storage::discard_batch() {
  if (batch_) {
    batch_->Clear();
    spare_batch_ = std::move(batch_);
  }
  deletion_batch_ = false;
  batch_erased_.clear();
  batch_global_ids_.clear();
  batch_global_id_texts_.clear();
  drop_cached(batch_instances_);
  batch_instances_.clear();
}

void rocks_db_file_storage::drop_cached(std::vector<std::pair<bool, unsigned>> const& entries) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  for (auto const& [is_entity, key] : entries) {
    if (is_entity) {
      instance_cache_.erase(key);
    } else {
      type_instance_cache_.erase(key);
    }
  }
}

void rocks_db_file_storage::put_record(std::string const& key, std::string const& value) {
  // A store kept read-only says why; one opened read-only as asked refuses the write
  // through RocksDB, whose status the write's error carries.
  if (!read_only_why_.empty()) check_writable();
  batch_target target(*this);
  target->Put(key, value).PermitUncheckedError();
  target.commit();
}

unsigned long rocks_db_file_storage::global_id_entry(std::string const& text) const {
  if (!batch_global_ids_.empty()) {
    auto const written = batch_global_ids_.find(text);
    if (written != batch_global_ids_.end()) return written->second;
  }
  auto const it = guid_index_.find(text);
  return it == guid_index_.end() ? 0 : it->second;
}

void rocks_db_file_storage::change_global_id(unsigned id, std::optional<std::string> const& removed,
                                             std::optional<std::string> const& added,
                                             std::optional<std::string> held) {
  check_writable();
  batch_target target(*this);
  if (removed) target->Delete(rocksdb_key::guid(*removed)).PermitUncheckedError();
  if (added) target->Put(rocksdb_key::guid(*added), DefaultCodec<unsigned long>::encode(id)).PermitUncheckedError();
  if (target.shared()) {
    // Reads do not see the open batch: later changes in it ask these.
    if (removed) batch_global_ids_[*removed] = 0;
    if (added) batch_global_ids_[*added] = id;
    batch_global_id_texts_[id] = std::move(held);
  }
  target.commit();
}

bool rocks_db_file_storage::global_id_in_batch(unsigned id, std::optional<std::string>& text) const {
  if (batch_global_id_texts_.empty()) return false;
  auto const it = batch_global_id_texts_.find(id);
  if (it == batch_global_id_texts_.end()) return false;
  text = it->second;
  return true;
}

QUORVANE_ROCKSDB_CALL bool rocks_db_file_storage::read_value(std::string const& key, std::string& value) const {
  bool is_entity = false;
  unsigned long number = 0;
  unsigned long index = 0;
  if (reader_ && instance_reader::answers(key, is_entity, number, index)) {
    std::lock_guard<std::mutex> lock(reader_->mutex);
    // After a write a new iterator would first write the deferred batches: a fill that
    // reads a value now and then keeps to single reads, which write only a batch that
    // holds the key.
    if (reader_->current()) {
      std::string const* stored = reader_->read(is_entity, number).attribute(index);
      if (stored == nullptr) {
        value.clear();
        return false;
      }
      value = *stored;
      return true;
    }
  }
  if (db_ != nullptr && rocksdb_status::found(db_, db_->Get(rocksdb::ReadOptions(), key, &value))) return true;
  value.clear();
  return false;
}

QUORVANE_ROCKSDB_CALL bool rocks_db_file_storage::read_schema(schema_definition const*& schema) const {
  incomplete_ = false;
  if (db_ == nullptr) return false;
  // What the opening read, while nothing was written since.
  opening_look look;
  if (opened_.judged && static_cast<deferred_write_db*>(db_)->writes() == 0) {
    look = opened_;
  } else {
    look = look_at_schema_record(db_, file_);
  }
  opened_.judged = false;
  opened_.thrown = nullptr;
  if (look.thrown) std::rethrow_exception(look.thrown);
  // The record is written when a model is created in the store and made durable at
  // once; a store without a readable one was never finished.
  if (look.verdict == opening_look::incomplete) {
    incomplete_ = true;
    if (file_ != nullptr) {
      file_->logger->message(logger::error, "SYS", 405, "The model store at " + path_ + " is incomplete: " + look.why,
                             express::base());
    }
    return false;
  }
  if (look.verdict != opening_look::usable) return false;
  schema = look.schema;
  return true;
}

// ---- instances ----

express::base rocks_db_file_storage::create(declaration const* decl, int id) {
  check_writable();
  if (file_ == nullptr) throw exception("The model store belongs to no model");
  std::uint32_t instance_id = 0;
  if (decl->as_entity() != nullptr) {
    if (id == -1) {
      if (!id_counter_initialized_) {
        file_->recalculate_id_counter();
        id_counter_initialized_ = true;
      }
      // Step files name instances up to 2^31 - 1: a larger id would be written into a
      // store whose text no reader accepts.
      if (file_->max_id >= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        throw exception("No instance id left after #" + std::to_string(file_->max_id));
      }
      instance_id = ++file_->max_id;
    } else {
      instance_id = static_cast<std::uint32_t>(id);
    }
  } else if (decl->as_type_declaration() == nullptr) {
    throw std::runtime_error("Requires and entity or type declaration");
  }
  if (instance_id == 0 && unrecorded_numbers_from_ == 0) unrecorded_numbers_from_ = largest_type_number_() + 1;
  auto instance = std::make_shared<instance_data>(file_, decl, instance_id);
  // A type value is numbered by its identity. Opening moved the identity counter past the
  // numbers held only where it was below them: once the counter has wrapped, a new
  // identity can be a number the store or its cache holds, and the new value draws another.
  auto const number_held = [this](std::uint32_t number) {
    {
      std::lock_guard<std::mutex> lock(cache_mutex_);
      if (type_instance_cache_.count(number) != 0) return true;
    }
    if (number >= unrecorded_numbers_from_) return false;
    std::string record;
    return rocksdb_status::found(
        db_, db_->Get(rocksdb::ReadOptions(), rocksdb_key::declaration_record(false, number), &record));
  };
  while (instance_id == 0 && number_held(instance->identity())) {
    instance = std::make_shared<instance_data>(file_, decl, instance_id);
  }
  express::base handle(instance);
  // Recorded before it is cached: an instance the store refused is not handed out. Its
  // derived markers go in the record's write, so that a refused creation leaves none for
  // a later one at its id to read.
  batch_target batch(*this);
  if (entity const* ent = decl->as_entity()) {
    std::string marker;
    ::impl::serialize(marker, derived());
    for (std::uint16_t const i : ent->derived_positions()) {
      batch->Put(rocksdb_key::attribute(true, instance_id, i), marker).PermitUncheckedError();
    }
  }
  put_type_ref(*batch, handle);
  batch.commit();
  std::lock_guard<std::mutex> lock(cache_mutex_);
  bool const is_entity = instance_id != 0;
  std::uint32_t const key = is_entity ? instance_id : instance->identity();
  if (is_entity) {
    instance_cache_[key] = std::move(instance);
  } else {
    type_instance_cache_.insert_or_assign(key, std::move(instance));
  }
  if (batch_) batch_instances_.emplace_back(is_entity, key);
  return handle;
}

QUORVANE_ROCKSDB_CALL std::shared_ptr<instance_data> rocks_db_file_storage::load_(unsigned long number,
                                                                                   instance_ref kind,
                                                                                   bool with_values) const {
  auto not_found = [number] { return exception("Instance #" + std::to_string(number) + " not found"); };
  if (db_ == nullptr || file_ == nullptr) throw not_found();
  // A wider number would alias the instance numbered by its low 32 bits.
  if (number > format::largest_number) {
    throw exception("Instance key #" + std::to_string(number) + " is outside the id range");
  }
  if (with_values) {
    std::lock_guard<std::mutex> lock(reader_->mutex);
    auto const& values = reader_->read(kind == entity_instance, number);
    if (!values.has_record) throw not_found();
    return instance_from_record_(number, kind, values.record);
  }
  std::string record;
  if (!rocksdb_status::found(db_, db_->Get(rocksdb::ReadOptions(),
                                           rocksdb_key::declaration_record(kind == entity_instance, number), &record))) {
    throw not_found();
  }
  return instance_from_record_(number, kind, record);
}

std::shared_ptr<instance_data> rocks_db_file_storage::instance_from_record_(unsigned long number, instance_ref kind,
                                                                            rocksdb::Slice const& record) const {
  if (record.size() != format::number_bytes) {
    throw exception("Malformed declaration record of instance #" + std::to_string(number));
  }
  std::uint64_t const index = read_le(record.data(), format::number_bytes);
  // A store kept read-only has no schema to make its instances of: the write that wanted
  // one, or the read, hears why rather than that no schema is loaded.
  if (!read_only_why_.empty()) check_writable();
  auto const& declarations = file_->schema()->declarations();
  if (index >= declarations.size()) {
    throw exception("Declaration index " + std::to_string(index) + " of instance #" + std::to_string(number) +
                    " is outside the schema");
  }
  declaration const* decl = declarations[index];
  if ((decl->as_entity() != nullptr) != (kind == entity_instance)) throw std::runtime_error("Incorrect reference");
  auto instance = std::make_shared<instance_data>(file_, decl, static_cast<std::uint32_t>(number));
  // The markers were stored when the instance was made; a read-only store cannot take
  // them again.
  if (!read_only_) instance->populate_derived_();
  return instance;
}

express::base rocks_db_file_storage::assert_existance(unsigned long number, instance_ref kind) const {
  return find_or_load_(number, kind, true);
}

express::base rocks_db_file_storage::find_or_load_(unsigned long number, instance_ref kind, bool with_values) const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  auto const key = static_cast<unsigned>(number);
  auto const find_or_load_in = [&](auto& cache) {
    auto it = cache.find(key);
    if (it != cache.end()) return express::base(it->second);
    auto instance = load_(number, kind, with_values);
    express::base handle(instance);
    cache.try_emplace(key, std::move(instance));
    return handle;
  };
  return kind == entity_instance ? find_or_load_in(instance_cache_) : find_or_load_in(type_instance_cache_);
}

express::base rocks_db_file_storage::instance_by_id(int id) const {
  return assert_existance(widen(id), entity_instance);
}

QUORVANE_ROCKSDB_CALL bool rocks_db_file_storage::holds_entity(unsigned id) const {
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    if (instance_cache_.count(id) != 0) return true;
    // A new store filled here: an id the cache lacks is free, with no read to prove it.
    if (all_entities_cached_) return false;
  }
  if (db_ == nullptr || file_ == nullptr) return false;
  // A record that cannot be read may well be there: taking its id as free would let a
  // new instance overwrite it.
  std::string record;
  if (!rocksdb_status::found(db_,
                             db_->Get(rocksdb::ReadOptions(), rocksdb_key::declaration_record(true, id), &record))) {
    return false;
  }
  return !assert_existance(id, entity_instance).expired();
}

QUORVANE_ROCKSDB_CALL unsigned int rocks_db_file_storage::largest_id() const {
  if (db_ == nullptr) return 0;
  rocksdb_iterator_ptr it(db_->NewIterator(rocksdb::ReadOptions()));
  it->SeekForPrev(std::string(format::entity_prefix, 1) + format::range_end);
  unsigned long id = 0;
  if (valid(db_, *it) && starts_with(it->key(), format::entity_prefix) &&
      read_hex16(it->key(), format::prefix_size, id)) {
    return static_cast<unsigned int>(id);
  }
  return 0;
}

unsigned long rocks_db_file_storage::largest_type_number_() const { return largest_type_number(db_); }

void rocks_db_file_storage::reset_identity_cache() {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  all_entities_cached_ = false;
  unrecorded_numbers_from_ = std::uint64_t(1) << 32;
  instance_cache_.clear();
  type_instance_cache_.clear();
}

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::erase_instances(std::vector<unsigned> const& ids,
                                                                   instance_ref kind) {
  check_writable();
  bool const is_entity = kind == entity_instance;
  batch_target batch(*this);
  for (unsigned id : ids) {
    delete_keys_under(db_, rocksdb_key::instance_begin(is_entity, id), *batch, batch.deletes_by_range());
  }
  batch.commit();
  if (batch.erases_at_commit()) {
    for (unsigned id : ids) batch_erased_.emplace_back(is_entity, id);
    return;
  }
  std::lock_guard<std::mutex> lock(cache_mutex_);
  for (unsigned id : ids) {
    if (is_entity) {
      instance_cache_.erase(id);
    } else {
      type_instance_cache_.erase(id);
    }
  }
}

// ---- type lists ----

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::add_type_ref(express::base const& instance) {
  check_writable();
  // One batch: after a crash an id is listed exactly when its record is there.
  batch_target batch(*this);
  put_type_ref(*batch, instance);
  batch.commit();
}

void rocks_db_file_storage::remove_type_ref(express::base const& instance) { remove_type_refs({instance}); }

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::remove_type_refs(std::vector<express::base> const& instances) {
  check_writable();
  // The ids to drop from each list, each as often as it was asked for.
  std::map<declaration const*, std::vector<std::uint64_t>> dropped;
  batch_target batch(*this);
  for (express::base const& instance : instances) {
    declaration const* decl = instance.declaration();
    bool const is_entity = decl->as_entity() != nullptr;
    if (is_entity) dropped[decl].push_back(instance.id());
    batch->Delete(rocksdb_key::declaration_record(is_entity, number_of(instance))).PermitUncheckedError();
  }
  std::string list;
  std::string kept;
  for (auto& [decl, ids] : dropped) {
    std::string const list_key = type_list_key(decl);
    if (!read_value(list_key, list)) continue;
    std::sort(ids.begin(), ids.end());
    // Each request takes the first entry of its id that is left.
    std::vector<bool> taken(ids.size(), false);
    std::size_t const width = format::number_bytes;
    kept.clear();
    std::size_t pos = 0;
    for (; pos + width <= list.size(); pos += width) {
      std::uint64_t const id = read_le(list.data() + pos, width);
      auto it = std::lower_bound(ids.begin(), ids.end(), id);
      while (it != ids.end() && *it == id && taken[static_cast<std::size_t>(it - ids.begin())]) ++it;
      if (it != ids.end() && *it == id) {
        taken[static_cast<std::size_t>(it - ids.begin())] = true;
      } else {
        kept.append(list, pos, width);
      }
    }
    kept.append(list, pos, std::string::npos);
    if (kept.size() == list.size()) continue;
    // A declaration whose last instance went has no list, so it is no longer listed
    // among the model's types.
    if (kept.empty()) {
      batch->Delete(list_key).PermitUncheckedError();
    } else {
      batch->Put(list_key, kept).PermitUncheckedError();
    }
  }
  batch.commit();
}

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::read_records_(std::string const& list,
                                                                 std::vector<std::uint32_t> const& order,
                                                                 std::vector<record_read>& records) const {
  rocksdb_iterator_ptr it(db_->NewIterator(rocksdb::ReadOptions()));
  std::string key;
  bool positioned = false;
  for (std::uint32_t const k : order) {
    key.clear();
    key += format::entity_prefix;
    append_hex_key(key, read_le(list.data() + k * format::number_bytes, format::number_bytes));
    key += format::separator;
    key += format::declaration_record_tail;
    rocksdb::Slice const target(key);
    // The next record is mostly a few keys further on: stepping there is cheaper than a
    // seek, which searches the index and the block again.
    constexpr int most_steps = 4;
    int steps = 0;
    while (positioned && steps < most_steps && valid(db_, *it) && it->key().compare(target) < 0) {
      it->Next();
      ++steps;
    }
    if (!positioned || !valid(db_, *it) || it->key().compare(target) < 0) it->Seek(target);
    positioned = true;
    record_read& r = records[k];
    if (!valid(db_, *it) || it->key() != target) {
      r.state = record_read::absent;
    } else if (it->value().size() != format::number_bytes) {
      r.state = record_read::malformed;
    } else {
      r.state = record_read::found;
      std::memcpy(r.bytes, it->value().data(), format::number_bytes);
    }
  }
}

std::vector<express::base> rocks_db_file_storage::instances_by_type_excl_subtypes(declaration const* decl) const {
  std::vector<express::base> result;
  if (decl == nullptr || decl->as_entity() == nullptr || db_ == nullptr) return result;
  auto it = type_list_map_.find(widen(decl->schema_index()));
  if (it == type_list_map_.end()) return result;
  std::string const& list = it->second;
  std::size_t const width = format::number_bytes;
  if (list.size() % width != 0) throw exception("Malformed type list of " + decl->name());
  std::size_t const count = list.size() / width;
  result.resize(count);
  std::lock_guard<std::mutex> lock(cache_mutex_);
  // The records of the instances not cached yet are read in key order, with one iterator
  // walking mostly forward; the instances are then made in list order, so that the first
  // fault in the list is the one reported.
  std::vector<record_read> records(count);
  std::vector<std::uint32_t> missing;
  auto const number_at = [&](std::size_t i) { return read_le(list.data() + i * width, width); };
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t const number = number_at(i);
    auto cached = number <= format::largest_number ? instance_cache_.find(static_cast<unsigned>(number))
                                                   : instance_cache_.end();
    if (cached != instance_cache_.end()) {
      result[i] = express::base(cached->second);
      continue;
    }
    records[i].state = record_read::absent;
    if (number <= format::largest_number) missing.push_back(static_cast<std::uint32_t>(i));
  }
  auto const by_number = [&](std::uint32_t a, std::uint32_t b) { return number_at(a) < number_at(b); };
  // Lists are mostly in ascending order already.
  if (!std::is_sorted(missing.begin(), missing.end(), by_number)) {
    std::stable_sort(missing.begin(), missing.end(), by_number);
  }
  read_records_(list, missing, records);
  instance_cache_.reserve(instance_cache_.size() + missing.size());
  for (std::size_t i = 0; i < count; ++i) {
    record_read const& r = records[i];
    if (r.state == record_read::cached) continue;
    std::uint64_t const number = number_at(i);
    if (number > format::largest_number) {
      throw exception("Instance key #" + std::to_string(number) + " is outside the id range");
    }
    auto [entry, inserted] = instance_cache_.try_emplace(static_cast<unsigned>(number));
    if (inserted) {
      try {
        if (r.state == record_read::absent) throw exception("Instance #" + std::to_string(number) + " not found");
        // A malformed record is refused by its size, whatever its bytes.
        rocksdb::Slice const record(r.bytes, r.state == record_read::found ? format::number_bytes : 0);
        entry->second = instance_from_record_(number, entity_instance, record);
      } catch (...) {
        instance_cache_.erase(static_cast<unsigned>(number));
        throw;
      }
    }
    // Listed twice: the first made it.
    result[i] = express::base(entry->second);
  }
  return result;
}

QUORVANE_ROCKSDB_CALL rocks_db_file_storage::rocksdb_types_iterator rocks_db_file_storage::types_begin() const {
  if (db_ == nullptr) return types_end();
  rocksdb_iterator_ptr it(db_->NewIterator(rocksdb::ReadOptions()));
  it->Seek(rocksdb_types_iterator::prefix_);
  return rocksdb_types_iterator(std::move(it), this);
}

rocks_db_file_storage::rocksdb_types_iterator::rocksdb_types_iterator(rocksdb_iterator_ptr it,
                                                                      rocks_db_file_storage const* storage)
    : it_(std::move(it)), storage_(storage) {
  skip_to_type_list_();
}

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::rocksdb_types_iterator::skip_to_type_list_() {
  if (!it_) return;
  rocksdb::DB* db = storage_ != nullptr ? storage_->db_ : nullptr;
  while (valid(db, *it_) && starts_with(it_->key(), prefix_) && it_->key().size() != format::type_list_key_size) {
    it_->Next();
  }
  if (!valid(db, *it_) || !starts_with(it_->key(), prefix_)) it_.reset();
}

QUORVANE_ROCKSDB_CALL rocks_db_file_storage::rocksdb_types_iterator::rocksdb_types_iterator(
    rocksdb_types_iterator const& o)
    : storage_(o.storage_) {
  if (!o.it_ || o.storage_ == nullptr) return;
  rocksdb_iterator_ptr it(o.storage_->db_->NewIterator(rocksdb::ReadOptions()));
  std::string const key = o.it_->key().ToString();
  it->Seek(key);
  if (valid(o.storage_->db_, *it) && it->key() == rocksdb::Slice(key)) it_ = std::move(it);
}

rocks_db_file_storage::rocksdb_types_iterator::rocksdb_types_iterator(rocksdb_types_iterator&&) noexcept = default;

rocks_db_file_storage::rocksdb_types_iterator& rocks_db_file_storage::rocksdb_types_iterator::operator=(
    rocksdb_types_iterator const& o) {
  if (this != &o) *this = rocksdb_types_iterator(o);
  return *this;
}

rocks_db_file_storage::rocksdb_types_iterator& rocks_db_file_storage::rocksdb_types_iterator::operator=(
    rocksdb_types_iterator&&) noexcept = default;

rocks_db_file_storage::rocksdb_types_iterator::~rocksdb_types_iterator() = default;

QUORVANE_ROCKSDB_CALL declaration const* rocks_db_file_storage::rocksdb_types_iterator::operator*() const {
  unsigned long index = 0;
  if (!it_ || !read_hex16(it_->key(), 2, index)) throw exception("No type list at this position");
  auto const& declarations = storage_->file_->schema()->declarations();
  if (index >= declarations.size()) {
    throw exception("Type list of declaration index " + std::to_string(index) + " is outside the schema");
  }
  return declarations[index];
}

QUORVANE_ROCKSDB_CALL rocks_db_file_storage::rocksdb_types_iterator&
rocks_db_file_storage::rocksdb_types_iterator::operator++() {
  if (!it_) return *this;
  it_->Next();
  skip_to_type_list_();
  return *this;
}

QUORVANE_ROCKSDB_CALL bool rocks_db_file_storage::rocksdb_types_iterator::operator==(
    rocksdb_types_iterator const& o) const {
  if (!it_ || !o.it_) return !it_ && !o.it_;
  return it_->key() == o.it_->key();
}

// ---- inverse lists ----

template <typename Visit>
QUORVANE_ROCKSDB_CALL bool rocks_db_file_storage::scan_(std::string const& prefix, Visit&& visit) const {
  if (db_ == nullptr) return true;
  for (prefix_scan scan(db_, prefix); scan.valid(); scan.next()) {
    if (!visit(scan.key().ToString(), scan.value().ToString())) return false;
  }
  return true;
}

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::register_inverse(unsigned referencing_id,
                                                                    entity const* referencing_entity,
                                                                    int referenced_id, int attribute_index) {
  check_writable();
  thread_local std::string buffer;
  buffer.clear();
  append_le(buffer, referencing_id, format::inverse_entry_bytes);
  std::string const key = rocksdb_key::inverse(widen(referenced_id), widen(referencing_entity->schema_index()),
                                               widen(attribute_index));
  batch_target batch(*this);
  batch->Merge(key, buffer).PermitUncheckedError();
  batch.commit();
}

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::unregister_inverse(unsigned referencing_id,
                                                                      entity const* referencing_entity,
                                                                      express::base const& referenced,
                                                                      int attribute_index) {
  check_writable();
  thread_local std::string buffer;
  std::string const key = rocksdb_key::inverse(referenced.id(), widen(referencing_entity->schema_index()),
                                               widen(attribute_index));
  if (!read_value(key, buffer)) return;
  std::vector<unsigned> ids = ids_of(buffer);
  auto it = std::find(ids.begin(), ids.end(), referencing_id);
  if (it == ids.end()) {
    if (file_ != nullptr) {
      file_->logger->message(logger::error,
                             "Unregistering non-existant inverse #" + std::to_string(referencing_id) +
                                 " on instance #" + std::to_string(referenced.id()) + " at attribute " +
                                 std::to_string(attribute_index),
                             express::base());
    }
    return;
  }
  ids.erase(it);
  buffer = bytes_of(ids);
  put_record(key, buffer);
}

void rocks_db_file_storage::process_deletion_inverse(express::base const& deleted) {
  process_deletion_inverses({deleted});
}

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::process_deletion_inverses(std::vector<express::base> const& deleted) {
  check_writable();
  std::vector<std::uint32_t> gone;
  gone.reserve(deleted.size());
  for (express::base const& d : deleted) gone.push_back(d.id());
  std::sort(gone.begin(), gone.end());
  // Collected first: the traversals read the deleted instances' values. The lists of a
  // deleted instance go whole, so nothing is taken out of them.
  std::map<std::uint32_t, std::vector<unsigned>> referrers_gone;
  for (express::base const& d : deleted) {
    for (express::base const& target : quorvane::traverse(d, 1)) {
      if (target == d || target.declaration()->as_entity() == nullptr || target.id() == 0 ||
          std::binary_search(gone.begin(), gone.end(), target.id())) {
        continue;
      }
      referrers_gone[target.id()].push_back(d.id());
    }
  }
  batch_target batch(*this);
  for (std::uint32_t d : gone) {
    delete_keys_under(db_, rocksdb_key::inverse_prefix(d), *batch, batch.deletes_by_range());
  }
  // Each list of a referenced instance is read and written once, however many of the
  // deleted instances it names.
  for (auto& referrer : referrers_gone) {
    std::uint32_t const target = referrer.first;
    std::vector<unsigned>& ids = referrer.second;
    std::sort(ids.begin(), ids.end());
    scan_(rocksdb_key::inverse_prefix(target), [&](std::string const& key, std::string const& value) {
      std::vector<unsigned> listed = ids_of(value);
      auto const kept = std::remove_if(listed.begin(), listed.end(), [&](unsigned r) {
        return std::binary_search(ids.begin(), ids.end(), r);
      });
      if (kept != listed.end()) {
        listed.erase(kept, listed.end());
        batch->Put(key, bytes_of(listed)).PermitUncheckedError();
      }
      return true;
    });
  }
  batch.commit();
}

bool rocks_db_file_storage::all_referencing_instances(int id, std::function<bool(unsigned)> const& visitor) const {
  return scan_(rocksdb_key::inverse_prefix(widen(id)), [&](std::string const&, std::string const& value) {
    for (unsigned r : ids_of(value)) {
      if (!visitor(r)) return false;
    }
    return true;
  });
}

void rocks_db_file_storage::instances_by_reference(int id, std::vector<express::base>& out) const {
  all_referencing_instances(id, [&](unsigned r) {
    out.push_back(instance_by_id(static_cast<int>(r)));
    return true;
  });
}

void rocks_db_file_storage::get_inverse(int id, declaration const* decl, int attribute_index,
                                        std::vector<express::entity>& out) const {
  entity const* start = decl != nullptr ? decl->as_entity() : nullptr;
  if (start == nullptr) throw exception("An entity declaration is required for an inverse query");
  auto append = [&](std::vector<unsigned> const& ids) {
    for (unsigned r : ids) out.push_back(instance_by_id(static_cast<int>(r)).as<express::entity>());
  };
  auto visit = [&](entity const* e, auto const& self) -> void {
    if (attribute_index != -1) {
      auto it = inverse_map_.find(std::make_tuple(id, e->schema_index(), attribute_index));
      if (it != inverse_map_.end()) append(it->second);
    } else {
      scan_(rocksdb_key::inverse_prefix(widen(id)) + hex_key(widen(e->schema_index())) + format::separator,
            [&](std::string const&, std::string const& value) {
              append(ids_of(value));
              return true;
            });
    }
    for (entity const* sub : e->subtypes()) self(sub, self);
  };
  visit(start, visit);
}

void rocks_db_file_storage::get_inverse_indices_by_id(int id, std::map<int, std::vector<int>>& out) const {
  scan_(rocksdb_key::inverse_prefix(widen(id)), [&](std::string const& key, std::string const& value) {
    int const attribute_index =
        std::get<2>(key_from_string<std::tuple<int, int, int>>(key.substr(format::prefix_size)));
    for (unsigned r : ids_of(value)) out[static_cast<int>(r)].push_back(attribute_index);
    return true;
  });
}

}  // namespace impl
}  // namespace quorvane

namespace quorvane {

filetype guess_file_type(std::string const& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(fs::path(path), ec) || ec) return filetype::spf;
  // Only the start of the first line matters. A CURRENT that is a store's lock held here
  // (linked) is not opened: closing it could let go of the lock.
  std::string const manifest = "MANIFEST-";
  std::string start;
  if (impl::read_unless_held_lock((fs::path(path) / "CURRENT").string(), true, manifest.size(), start) != 0) {
    return filetype::unrecognized;
  }
  return start == manifest ? filetype::rocks_db : filetype::unrecognized;
}

}  // namespace quorvane
