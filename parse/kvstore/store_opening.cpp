#include <quorvane/parse/kvstore/store_opening.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/schema_name_case.h>
#include <quorvane/parse/core/schema_registry.h>
#include <quorvane/parse/kvstore/anchored_file_system.h>
#include <quorvane/parse/kvstore/deferred_write_db.h>
#include <quorvane/parse/kvstore/rocksdb_status.h>
#include <quorvane/parse/kvstore/serialization.h>
#include <quorvane/parse/kvstore/store_creation.h>
#include <quorvane/parse/kvstore/store_format.h>
#include <quorvane/parse/kvstore/store_locks.h>
#include <quorvane/parse/model/file.h>

#include <rocksdb/cache.h>
#include <rocksdb/convenience.h>
#include <rocksdb/db.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/merge_operator.h>
#include <rocksdb/slice.h>
#include <rocksdb/table.h>
#include <rocksdb/write_buffer_manager.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace impl {
namespace {

using rocksdb_status::valid;
namespace format = store_format;

// Type lists and inverse lists grow by appending operands; the operator knows nothing of
// their entry widths.
class ConcatenateIdMergeOperator : public rocksdb::AssociativeMergeOperator {
 public:
  ~ConcatenateIdMergeOperator() override = default;
  const char* Name() const override { return "ConcatenateIdMergeOperator"; }
  bool FullMergeV2(MergeOperationInput const& in, MergeOperationOutput* out) const override {
    out->new_value.clear();
    if (in.existing_value != nullptr) out->new_value.assign(in.existing_value->data(), in.existing_value->size());
    for (auto const& operand : in.operand_list) out->new_value.append(operand.data(), operand.size());
    return true;
  }
  // Operands are never combined on their own: they wait for a full merge.
  bool Merge(rocksdb::Slice const&, rocksdb::Slice const*, rocksdb::Slice const&, std::string*,
             rocksdb::Logger*) const override {
    return false;
  }
};

// RocksDB's own log. Left to RocksDB it is a file inside the store, whose writer ends the
// process when the disk is full; here it goes to the model's logger. Its error lines
// (a failed flush, a directory not there yet) go at debug level: every failure that
// matters reaches the caller by status as well. Fatal lines are errors; the rest
// (options, flushes, stalls: several lines per flush) is dropped. Called from RocksDB's
// threads, which the library's logger allows; nothing may escape into RocksDB.
class store_info_log : public rocksdb::Logger {
 public:
  store_info_log(quorvane::logger* log, std::string path)
      : rocksdb::Logger(rocksdb::InfoLogLevel::ERROR_LEVEL), log_(log), path_(std::move(path)) {}
  // Lines without a level are informational.
  void Logv(char const*, va_list) override {}
  void Logv(rocksdb::InfoLogLevel level, char const* format, va_list ap) override {
    if (log_ == nullptr || level < rocksdb::InfoLogLevel::ERROR_LEVEL || level == rocksdb::InfoLogLevel::HEADER_LEVEL) {
      return;
    }
    try {
      char text[1024];
      int const n = std::vsnprintf(text, sizeof text, format, ap);
      if (n < 0) return;
      std::string line = named_as_given(file_system_.get(), text);
      while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
      log_->message(level == rocksdb::InfoLogLevel::FATAL_LEVEL ? logger::error : logger::debug,
                    "Model store at " + path_ + ": " + line, express::base());
    } catch (...) {
      // Out of memory while reporting: the failure itself reaches the caller by status.
    }
  }

  // The store's file system once the opening has anchored it: the lines name its files
  // as the store's path does. Set before RocksDB is handed the log.
  void name_files_as_given(std::shared_ptr<rocksdb::FileSystem> file_system) { file_system_ = std::move(file_system); }

 private:
  quorvane::logger* const log_;
  std::string const path_;
  std::shared_ptr<rocksdb::FileSystem> file_system_;
};

// Whether the store holds no entity. Throws, as largest_type_number does, where the
// store cannot be read: an opening reads both before it is done.
QUORVANE_ROCKSDB_CALL bool holds_no_entity(rocksdb::DB* db) {
  rocksdb_iterator_ptr it(db->NewIterator(rocksdb::ReadOptions()));
  it->Seek(format::entity_prefix);
  return !valid(db, *it) || !it->key().starts_with(format::entity_prefix);
}

// What a schema record names, for a message: "the schema "X"", "the schemas "X", "Y"".
std::string recorded_schemas(std::vector<std::string> const& names) {
  if (names.empty()) return "no schema";
  std::string text = names.size() == 1 ? "the schema " : "the schemas ";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
  return text;
}

}  // namespace

// The largest number of a type-declaration instance in the store; 0 when it holds none.
QUORVANE_ROCKSDB_CALL unsigned long largest_type_number(rocksdb::DB* db) {
  rocksdb_iterator_ptr it(db->NewIterator(rocksdb::ReadOptions()));
  // Type lists ("t|" and 16 digits, nothing more) share the range; they are passed over.
  for (it->SeekForPrev(std::string(format::type_prefix, 1) + format::range_end);
       valid(db, *it) && it->key().starts_with(format::type_prefix); it->Prev()) {
    unsigned long number = 0;
    if (it->key().size() > format::type_list_key_size && it->key()[format::type_list_key_size] == format::separator &&
        read_hex_key(it->key().data(), it->key().size(), format::prefix_size, number)) {
      return number;
    }
  }
  return 0;
}

// What the store's schema record says, logging nothing.
QUORVANE_ROCKSDB_CALL rocks_db_file_storage::opening_look look_at_schema_record(rocksdb::DB* db, file* owner) {
  using look = rocks_db_file_storage::opening_look;
  look found;
  auto const incomplete = [&found](std::string why) {
    found.verdict = look::incomplete;
    found.why = std::move(why);
    return found;
  };
  std::string value;
  try {
    rocksdb::Status const status = db->Get(rocksdb::ReadOptions(), rocksdb_key::header_attribute("file_schema", 0), &value);
    if (!rocksdb_status::found(db, status)) return incomplete("it holds no schema record");
  } catch (exception const& e) {
    return incomplete(e.what());
  }
  std::vector<std::string> names;
  try {
    if (!::impl::deserialize(value, names)) return incomplete("its schema record is not a list of names");
  } catch (exception const& e) {
    return incomplete(e.what());
  }
  found.verdict = look::unusable;
  found.why = "it records " + recorded_schemas(names);
  if (names.size() != 1) return found;
  found.why += ", which this process does not know";
  try {
    found.schema = owner != nullptr && owner->logger != nullptr
                       ? schema_registry_instance().get(names.front(), *owner->logger)
                       : schema_by_name(names.front());
  } catch (exception const&) {
    return found;
  } catch (...) {
    // The plugin machinery's own errors reach read_schema's caller, as they always did.
    found.thrown = std::current_exception();
    return found;
  }
  found.verdict = look::usable;
  found.why.clear();
  return found;
}

namespace {

// Why a new model of the owner's schema may not be made in a store whose schema record
// is `record`: what the record names instead. Empty where it names that schema (in any
// letter case, as the lookup takes it), or where the owner has no schema to compare.
std::string another_schema(std::string const& record, file* owner) {
  schema_definition const* schema = nullptr;
  try {
    if (owner != nullptr) schema = owner->schema();
  } catch (exception const&) {
    return {};
  }
  if (schema == nullptr) return {};
  std::vector<std::string> names;
  bool read = false;
  try {
    read = ::impl::deserialize(record, names);
  } catch (exception const&) {
  }
  if (!read) return "its schema record is not a list of names";
  if (names.size() == 1 && name_case::upper(names.front()) == name_case::upper(schema->name())) return {};
  return "it records " + recorded_schemas(names) + ", not \"" + schema->name() + "\"";
}

// How many times a read-only opening tries where the store's files changed while it
// opened.
constexpr int read_only_attempts = 10;

// The names in the store's directory, sorted; false where they cannot be listed.
QUORVANE_ROCKSDB_CALL bool store_files(rocksdb::Env* env, std::string const& path, std::vector<std::string>& names) {
  names.clear();
  if (!env->GetChildren(path, &names).ok()) return false;
  std::sort(names.begin(), names.end());
  return true;
}

// Opens the store at path read-only. A read-only opening takes no lock, and the store's
// writer in another process may meanwhile remove a file the opening has found named and
// is about to read: a table its compaction replaced, an empty log, the manifest its next
// opening replaced. Such an opening fails (RocksDB says the file is missing or cannot be
// accessed) though nothing is wrong, and is tried again, a bounded number of times, with
// a short pause that grows. Only a failure of the kind a missing file gives, where the
// directory's names changed while the opening ran, is taken for one: a damaged file, a
// file that cannot be read or one that is missing for good leaves the names as they were,
// and fails at once with RocksDB's words.
QUORVANE_ROCKSDB_CALL rocksdb::Status open_read_only(rocksdb::Options const& options, std::string const& path,
                                                      std::unique_ptr<rocksdb::DB>& database) {
  std::vector<std::string> before;
  std::vector<std::string> after;
  bool listed = store_files(options.env, path, before);
  for (int attempt = 1;; ++attempt) {
    rocksdb::DB* db = nullptr;
    rocksdb::Status const status = rocksdb::DB::OpenForReadOnly(options, path, &db, false);
    database.reset(db);
    if (status.ok()) return status;
    bool const as_if_missing = status.IsNotFound() || status.IsCorruption() || status.IsIOError();
    if (!as_if_missing || !listed || !store_files(options.env, path, after) || after == before) return status;
    if (attempt == read_only_attempts) {
      return rocksdb::Status::IOError(path, "the store was changed by its writer while it opened, " +
                                                std::to_string(attempt) + " times in a row; the last time: " +
                                                status.ToString());
    }
    before.swap(after);
    options.env->SleepForMicroseconds(attempt * 1000);
  }
}

// What the opening reads first, before anything is written: whether the store holds no
// entity, and unless it is opened read-only the largest number of a type-declaration
// instance. Throws where the store cannot be read.
QUORVANE_ROCKSDB_CALL void read_first(rocksdb::DB* db, bool read_only, rocks_db_file_storage::opening_look& look) {
  if (!read_only) look.largest_type_number = largest_type_number(db);
  look.no_entity = holds_no_entity(db);
}

// An opening that failed or was refused, and why.
opened_store failed(std::string why) {
  opened_store opened;
  opened.why = why.empty() ? "unknown failure" : std::move(why);
  return opened;
}

// Whether an opening is settled: opened (or kept read-only), failed or refused.
bool settled(opened_store const& opened) { return opened.state != opened_store::may_go_on; }

// Opens the store at path read-only and reads what the opening for writing reads (the
// store's first keys) and the schema record. Settled where it failed, where it refused (a
// new model's store must record a schema or hold nothing), and where it keeps the
// database read-only (an existing model's store that records no usable schema);
// otherwise the store may be opened for writing, and the look holds what it read.
QUORVANE_ROCKSDB_CALL opened_store look_before_writing(rocksdb::Options const& options, std::string const& path,
                                                        bool new_model, file* owner) {
  // The look reads a few keys, with what reading them needs of the store's options: its
  // env, its log, the merge operator and the tables' format and block cache, which the
  // opening for writing then finds the blocks read in. Nothing of what writing needs: no
  // memtable filter (zeroing it cost as much as the rest of the look), no write buffer
  // budget, no statistics, no threads. Its tables are opened as it reads them, not all at once as
  // the opening for writing opens them (which fails, writing nothing, where one of them
  // cannot be opened).
  rocksdb::Options look_options;
  look_options.env = options.env;
  look_options.info_log = options.info_log;
  look_options.merge_operator = options.merge_operator;
  look_options.comparator = options.comparator;
  look_options.table_factory = options.table_factory;
  look_options.optimize_filters_for_hits = options.optimize_filters_for_hits;
  look_options.write_buffer_size = std::size_t(64) << 10;
  look_options.max_open_files = 20;
  // The few tables it opens at once are opened on this thread: no thread is started.
  look_options.max_file_opening_threads = 1;
  look_options.skip_stats_update_on_db_open = true;
  look_options.stats_dump_period_sec = 0;
  look_options.stats_persist_period_sec = 0;
  std::unique_ptr<rocksdb::DB> database;
  rocksdb::Status const status = open_read_only(look_options, path, database);
  if (!status.ok()) return failed(status.ToString());
  rocksdb::DB* const looked = database.get();
  opened_store opened;
  opened.state = opened_store::may_go_on;
  try {
    // The opening's own first reads, here, where their failure writes nothing.
    read_first(looked, false, opened.look);
    if (new_model) {
      std::string record;
      bool const recorded = rocksdb_status::found(
          looked, looked->Get(rocksdb::ReadOptions(), rocksdb_key::header_attribute("file_schema", 0), &record));
      if (!recorded) {
        rocksdb_iterator_ptr it(looked->NewIterator(rocksdb::ReadOptions()));
        it->SeekToFirst();
        if (valid(looked, *it)) {
          return failed(rocksdb::Status::InvalidArgument("The directory is not empty and holds no store",
                                                         "it holds a database that records no schema")
                            .ToString());
        }
      } else if (std::string const other = another_schema(record, owner); !other.empty()) {
        // The new model's header would overwrite the record and relabel the store.
        return failed(rocksdb::Status::InvalidArgument("The directory holds a store of another schema", other)
                          .ToString());
      }
    } else {
      rocks_db_file_storage::opening_look const found = look_at_schema_record(looked, owner);
      opened.look.verdict = found.verdict;
      opened.look.why = found.why;
      opened.look.schema = found.schema;
      opened.look.thrown = found.thrown;
      opened.look.judged = true;
      if (opened.look.verdict != rocks_db_file_storage::opening_look::usable) {
        opened.db = std::move(database);
        opened.state = opened_store::kept_read_only;
        opened.why = (opened.look.verdict == rocks_db_file_storage::opening_look::incomplete
                          ? "the store is incomplete: "
                          : "its schema is not supported: ") +
                     opened.look.why;
        return opened;
      }
    }
  } catch (exception const& e) {
    return failed(e.what());
  }
  // Closed before the env it was opened with may go.
  database->Close().PermitUncheckedError();
  return opened;
}

// Opens an existing store for writing only once what can be read without writing says
// it may be: RocksDB's opening for writing rewrites CURRENT and the manifest and adds a
// log and an options file, whatever follows. The store's lock is taken first and held
// throughout, so that nobody writes the store between the look and the opening, which is
// handed the lock. Where the store has no LOCK file (a copy made without it), taking the
// lock would make one: the store is looked at without it first, and the lock is taken
// only where that look finds the store may be written. An existing model's store that
// records no usable schema is kept opened read-only instead. reached is the name that
// reaches the store's directory (see anchored_store_env).
QUORVANE_ROCKSDB_CALL opened_store open_judged(rocksdb::Options options, std::string const& path,
                                                std::string const& reached, bool new_model, file* owner) {
  std::string const lock_name = reached + "/" + lock_file;
  struct stat lock_file_found;
  if (::lstat(lock_name.c_str(), &lock_file_found) != 0 && errno == ENOENT) {
    opened_store unlocked = look_before_writing(options, path, new_model, owner);
    if (settled(unlocked)) return unlocked;
  }
  store_lock lock(options.env, path);
  rocksdb::Status status = lock.take();
  if (!status.ok()) return failed(status.ToString());
  opened_store opened = look_before_writing(options, path, new_model, owner);
  if (settled(opened)) return opened;
  // The lock's file must be the one reached before the opening for writing and after it.
  // Anchored in its directory, the store is reached there however it is moved; reached
  // by its path (no anchor), a directory renamed into the path meanwhile is another
  // store, whose lock nobody took.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool const identified = lock.held_file(device, inode);
  auto const still_locked = [&] {
    struct stat named;
    return identified && ::lstat(lock_name.c_str(), &named) == 0 &&
           static_cast<std::uint64_t>(named.st_dev) == device && static_cast<std::uint64_t>(named.st_ino) == inode;
  };
  std::string const replaced =
      rocksdb::Status::IOError(path, "the directory was renamed or replaced while the store was opened").ToString();
  if (!still_locked()) return failed(replaced);
  std::unique_ptr<rocksdb::Env> handing = lock.env_handing_it_over();
  options.env = handing.get();
  rocksdb::DB* db = nullptr;
  status = rocksdb::DB::Open(options, path, &db);
  // Deleted before the env it was opened with.
  std::unique_ptr<rocksdb::DB> database(db);
  if (!status.ok()) return failed(status.ToString());
  if (!still_locked()) {
    database->Close().PermitUncheckedError();
    return failed(replaced);
  }
  opened.state = opened_store::opened_for_writing;
  opened.env = std::move(handing);
  opened.db = std::move(database);
  return opened;
}

// Opens the store as RocksDB does, nothing judged: read-only, or for writing.
QUORVANE_ROCKSDB_CALL opened_store open_unjudged(rocksdb::Options const& options, std::string const& path,
                                                  bool read_only) {
  std::unique_ptr<rocksdb::DB> database;
  rocksdb::Status status;
  if (read_only) {
    status = open_read_only(options, path, database);
  } else {
    rocksdb::DB* opened_db = nullptr;
    status = rocksdb::DB::Open(options, path, &opened_db);
    database.reset(opened_db);
  }
  if (!status.ok()) return failed(status.ToString());
  rocksdb::DB* const db = database.get();
  opened_store opened;
  try {
    read_first(db, read_only, opened.look);
  } catch (exception const& e) {
    // A store whose first reads fail is not opened, like one RocksDB refused.
    database->Close().PermitUncheckedError();
    return failed(e.what());
  }
  opened.db = std::move(database);
  opened.state = read_only ? opened_store::opened_read_only : opened_store::opened_for_writing;
  return opened;
}

}  // namespace

// Opens the store at path as the mode asks. The database is handed out behind the buffer
// of deferred batches.
QUORVANE_ROCKSDB_CALL opened_store open_database(std::string const& path, rocks_db_file_storage::opening mode,
                                                  file* owner, rocksdb_write_options const* write_options,
                                                  rocksdb::Env* env) {
  using opening = rocks_db_file_storage::opening;
  rocksdb::Options options;
  // Every road, read-only ones too, reaches the store's LOCK file without following a link.
  std::unique_ptr<rocksdb::Env> made_env;
  options.env = store_env(env != nullptr ? env : rocksdb::Env::Default(), made_env);
  auto const info_log = std::make_shared<store_info_log>(owner != nullptr ? owner->logger : nullptr, path);
  options.info_log = info_log;
  options.merge_operator = std::make_shared<ConcatenateIdMergeOperator>();
  std::shared_ptr<rocksdb::EventListener> const witness = deferred_write_db::flush_witness();
  options.listeners.push_back(witness);
  auto const supported = rocksdb::GetSupportedCompressions();
  auto const available = [&](rocksdb::CompressionType type) {
    return std::find(supported.begin(), supported.end(), type) != supported.end();
  };
  // The store's data rests in the last level (the compaction at close puts it all there),
  // compressed hard; the tables a fill flushes on its way are rewritten at close, so
  // they are compressed only lightly.
  options.compression = available(rocksdb::kLZ4Compression) ? rocksdb::kLZ4Compression : rocksdb::kNoCompression;
  options.bottommost_compression = available(rocksdb::kZSTD) ? rocksdb::kZSTD : rocksdb::kNoCompression;
  // One budget bounds what the store's RocksDB holds in memory, whatever the size of
  // the store: the memtables are charged to the block cache, and the index and filter
  // blocks live in it rather than beside it.
  std::size_t const budget = rocks_db_file_storage::memory_budget();
  rocksdb::LRUCacheOptions cache_options;
  cache_options.capacity = budget;
  // Few shards: a block larger than its shard is dropped as soon as it is read, and a
  // long type list is one such block.
  cache_options.num_shard_bits = 2;
  rocksdb::BlockBasedTableOptions table_options;
  table_options.block_cache = rocksdb::NewLRUCache(cache_options);
  table_options.cache_index_and_filter_blocks = true;
  table_options.pin_l0_filter_and_index_blocks_in_cache = true;
  options.write_buffer_manager = std::make_shared<rocksdb::WriteBufferManager>(budget / 2, table_options.block_cache);
  // A copy asks for keys that are not there yet (a new id, a new GlobalId): the filters
  // answer those without searching the memtable or reading a block. Stores written
  // without filters read as before.
  table_options.filter_policy.reset(rocksdb::NewBloomFilterPolicy(10));
  options.memtable_prefix_bloom_size_ratio = 0.05;
  options.memtable_whole_key_filtering = true;
  // Reads of a reopened store are point reads of keys that are there: a hash index in
  // each block finds them without a binary search, and the last level (after the
  // compaction at close, all of the store) needs no filters.
  table_options.data_block_index_type = rocksdb::BlockBasedTableOptions::kDataBlockBinaryAndHash;
  // Larger blocks: a smaller index to search, and the hash index keeps the search within
  // a block short.
  table_options.block_size = std::size_t(16) << 10;
  options.optimize_filters_for_hits = true;
  // Every table stays open from the start: a read finds its table without the table cache.
  options.max_open_files = -1;
  // The compaction at close is split over several threads: every table a fill flushes
  // spans the whole key range (GlobalIds are random), so it rewrites the whole store.
  options.max_subcompactions = 8;
  // For the same reason each compaction during a fill rewrites everything below level 0:
  // fewer and larger ones while a fill goes on, and less of one running when it closes.
  options.level0_file_num_compaction_trigger = 8;
  // Smaller memtables: a fill's flushes, and the compactions that take its data down to
  // the last level, run while it goes on in smaller pieces, and the memtable left to
  // flush at close is small. Small tables: a compaction is split over its threads only
  // along table boundaries, in pieces no smaller than a table.
  options.write_buffer_size = std::min(std::size_t(16) << 20, budget / 8);
  options.target_file_size_base = std::size_t(2) << 20;
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table_options));


  // Once made, a new store is opened as any other: a failure then (another opener holding
  // its lock, say) removes nothing, as the store may be that opener's. An opening that
  // makes none fails where none is before RocksDB, which would lock the place, sees it.
  rocksdb::Status const found = mode == opening::read_only ? rocksdb::Status::OK()
                                : mode == opening::any || mode == opening::new_model
                                    ? create_store_if_missing(options, path)
                                    : find_store(options, path);
  opened_store opened;
  std::unique_ptr<rocksdb::Env> anchored_env;
  if (!found.ok()) {
    opened = failed(found.ToString());
  } else {
    // From here on the store is reached in the directory its path names now, however it
    // is moved while the opening goes on or while it is open. What path named then is all
    // the opening knows of it (looked up again, it may name nothing, or another
    // directory): only what was no directory then goes unjudged.
    std::string reached;
    bool not_a_directory = false;
    options.env = anchored_store_env(options.env, path, anchored_env, reached, not_a_directory);
    info_log->name_files_as_given(options.env->GetFileSystem());
    if (mode == opening::read_only) {
      opened = open_unjudged(options, path, true);
    } else if (mode == opening::any || not_a_directory) {
      // What is no directory is RocksDB's to refuse, as is any opening of a bare store.
      opened = open_unjudged(options, path, false);
    } else {
      opened = open_judged(options, path, reached, mode == opening::new_model, owner);
    }
    if (opened.db == nullptr) opened.why = named_as_given(options.env, std::move(opened.why));
  }
  if (opened.db == nullptr) return opened;
  if (opened.env == nullptr) opened.env = anchored_env != nullptr ? std::move(anchored_env) : std::move(made_env);
  // Each of the two buffers of deferred batches holds a sixteenth of the budget: with the
  // default, large enough that the memtable takes long sorted runs (some ten thousand
  // instances), small enough that the sort stays in cache-sized pieces of work.
  opened.db.reset(new deferred_write_db(opened.db.release(), write_options, budget / 16, witness));
  return opened;
}

}  // namespace impl
}  // namespace quorvane
