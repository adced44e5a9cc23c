// The key-value store storage of a model: keeps the model's instances, attribute values,
// type lists, inverse lists and GlobalId index in one RocksDB database directory, and
// loads instances from it on demand into two caches.
//
// Owned by value by its model (quorvane::file), whose pointer it borrows; it owns the
// database and the cached instances. Never copied or moved once constructed: its views
// and the model's map views point into it. Threads: cache_mutex_ guards the two caches;
// everything else follows the model's rules (one thread changes a model at a time). db_
// writes large runs of committed batches on a thread of its own (deferred_write_db.h).
// RocksDB's headers stay in the source files. A RocksDB failure other than an absent key
// (a damaged block, an I/O error) ends the operation with a quorvane::exception naming the
// store and carrying RocksDB's status text; an iteration never ends early without one.
//
// Forks: a child forked without exec has none of the parent's threads, neither RocksDB's
// process-wide pools (started by the first store opened), which writing and closing wait
// for, nor the writer of db_. In a child of a process that has opened a store (even one
// closed since), read-only openings work; every opening for writing and every creation
// is refused before anything is made or written (open_failure_ "IO error: This process
// was forked without exec after a model store was opened: ..."); a storage it inherited
// throws for every read and write that reaches the database ("IO error: The store was
// opened before this process was forked without exec: ..."), and its close() and
// destructor write, close and wait for nothing, leaving the database to the parent.
// The child must exec or end with _exit, never with exit or a return from main: those
// run the pools' destructor, which waits for their threads forever. A fork while another
// thread of the parent is inside RocksDB (opening or closing a store) can copy a lock of
// RocksDB's pools held: a read-only opening in that child may then wait forever, so a
// parent that forks while other threads use stores has the child exec before it opens one.
#ifndef QUORVANE_PARSE_KVSTORE_ROCKS_DB_FILE_STORAGE_H
#define QUORVANE_PARSE_KVSTORE_ROCKS_DB_FILE_STORAGE_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/kvstore/rocksdb_views.h>
#include <quorvane/parse/model/id_table.h>
#include <quorvane/parse/model/variant_map.h>

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rocksdb {
class Env;
class Slice;
class WriteBatch;
}  // namespace rocksdb

namespace quorvane {

class declaration;
class entity;
class file;
class instance_data;
class schema_definition;

namespace impl {

// What an opening of a store gave (defined with the opening).
struct opened_store;

class QUORVANE_PARSE_API rocks_db_file_storage {
 public:
  // Which kind of instance a stored number denotes.
  enum instance_ref { type_instance = 0, entity_instance = 1 };

  using number_to_instance = std::function<express::base(unsigned long)>;
  using instance_to_number = std::function<unsigned long(express::base const&)>;
  using id_set_type = rocksdb_set_view<unsigned long>;
  using id_map_type = set_to_map_transformer<id_set_type, number_to_instance>;
  using type_list_map_type = rocksdb_map_adapter<unsigned long, std::string, DefaultCodec<std::string>>;
  using guid_index_type = rocksdb_map_adapter<std::string, unsigned long, DefaultCodec<unsigned long>>;
  using guid_map_type = map_transformer<guid_index_type, number_to_instance, instance_to_number>;
  using inverse_map_type = rocksdb_map_adapter<std::tuple<int, int, int>, std::vector<unsigned>,
                                               DefaultCodec<std::vector<unsigned>>>;

  // One position among the declarations that have a type list, in ascending declaration
  // index. A position without database iterator is the end; all ends compare equal.
  class QUORVANE_PARSE_API rocksdb_types_iterator {
   public:
    rocksdb_types_iterator() = default;
    // Moves `it` forward to the first type list at or after its key (the end when none).
    rocksdb_types_iterator(rocksdb_iterator_ptr it, rocks_db_file_storage const* storage);
    // A copy re-seeks to the source's key.
    rocksdb_types_iterator(rocksdb_types_iterator const& o);
    rocksdb_types_iterator(rocksdb_types_iterator&&) noexcept;
    rocksdb_types_iterator& operator=(rocksdb_types_iterator const& o);
    rocksdb_types_iterator& operator=(rocksdb_types_iterator&&) noexcept;
    ~rocksdb_types_iterator();

    // The declaration of the current type list. Throws quorvane::exception when its index
    // is no declaration of the model's schema.
    declaration const* operator*() const;
    rocksdb_types_iterator& operator++();
    bool operator==(rocksdb_types_iterator const& o) const;
    bool operator!=(rocksdb_types_iterator const& o) const { return !(*this == o); }

    static constexpr char prefix_[] = "t|";

   private:
    void skip_to_type_list_();

    rocksdb_iterator_ptr it_;
    rocks_db_file_storage const* storage_ = nullptr;
  };

  // The memory a store opened from now on may give RocksDB: its block cache, the index
  // and filter blocks it reads and its write buffers (memtables) share it, in bytes. The
  // default, 128 MiB, holds the blocks a copy or a query revisits; a larger budget serves
  // reads over a larger store from memory. The deferred batches take up to a sixteenth of
  // it in each of their two buffers, and writing a buffer about as much again. Besides
  // the budget, a store keeps one cached object per instance it made or loaded, about
  // 80 bytes each, until it closes or its caches are reset. Values below 16 MiB count as
  // 16 MiB. Thread-safe.
  static void set_memory_budget(std::size_t bytes);
  static std::size_t memory_budget();

  // Opens the store at path, creating it (read-write only) where nothing is: a missing
  // path, or an empty directory (or one holding only what a creation killed before
  // CURRENT left, as it wrote it, cleared first), which takes the store in place and
  // keeps its owner, mode, ACLs and mount; a directory holding anything else but no
  // store, a user's file named as one of a creation's too, is refused untouched. Where the path is missing, the store is made in a hidden folder
  // beside it (".<name>.new-<pid>-<n>") and moved into place once whole. The store's
  // lock decides between two creators; a failed creation removes only what it made (the
  // lock file stays), and where another opener's store took the place first, that store
  // is opened instead (refused while the other holds its lock). A failed open, or one
  // whose first reads fail (a damaged table), throws nothing and logs nothing: db_ stays
  // null and open_failure_ says why. RocksDB's own log is not written into the store:
  // its error lines go to the owner's logger at debug level. owner may be null for a
  // bare store. env, when given, is how RocksDB reaches the file system (borrowed; it
  // must outlive the store); the store's LOCK file is never reached through a symbolic
  // link, whatever env is given. A read-only opening that fails on a file its writer
  // removed meanwhile (the directory changed while it ran) tries again, up to ten times;
  // then open_failure_ "IO error: <path>: the store was changed by its writer while it
  // opened, 10 times in a row; the last time: " and RocksDB's reason.
  rocks_db_file_storage(std::string const& path, quorvane::file* owner, bool read_only,
                        rocksdb::Env* env = nullptr);
  // Opens for writing, as above, a store that is there, and makes none: where none is (a
  // missing path, an empty directory, or one holding only what a creation killed before
  // CURRENT left) the opening fails, open_failure_ "Invalid argument: No store is there: "
  // and why, and leaves the place as it was: nothing made, cleared, locked or removed.
  // The store is looked at read-only first, under its lock: one that records no usable
  // schema (no schema record, a malformed one, or a schema this process does not know),
  // which the model refuses, is kept opened read-only (read_only_ set) and written
  // nothing, its lock let go of; so is nothing written where that look fails. Just
  // before RocksDB's opening for writing and just after, the path must still name the
  // directory whose LOCK file is locked; otherwise the opening is refused (what was
  // opened closed), open_failure_ "IO error: <path>: the directory was renamed or
  // replaced while the store was opened".
  struct existing_only {};
  rocks_db_file_storage(std::string const& path, quorvane::file* owner, existing_only, rocksdb::Env* env = nullptr);
  // Opens for writing, as the first constructor, the store of a new model: a database
  // that is there already must be a store, one that records the owner's schema (its
  // name in any letter case) or holds nothing; a database that holds anything else is
  // refused untouched, open_failure_ "Invalid argument: The directory is not empty and
  // holds no store: it holds a database that records no schema", and so is a store of
  // another schema, whether this process knows it or not, or with a malformed schema
  // record: "Invalid argument: The directory holds a store of another schema: it records
  // the schema "<name>", not "<owner's schema>"" (or "the schemas" and their names, or
  // "its schema record is not a list of names"). An owner without a schema compares none.
  struct new_model {};
  rocks_db_file_storage(std::string const& path, quorvane::file* owner, new_model, rocksdb::Env* env = nullptr);
  // How a constructor opens the store: read-only; for writing, made where missing (the
  // first constructor); for writing, an existing model's (existing_only); a new model's.
  enum class opening { read_only, any, existing_model, new_model };
  // close(), a failure of which goes to the owner's log (SYS406) instead.
  ~rocks_db_file_storage();
  // Unless read-only, writes the held deferred batches and flushes (the writes skip the
  // write-ahead log), each tried twice, then compacts; then closes the database, which is
  // closed afterwards whatever failed: only destruction may follow. Throws only when
  // acknowledged writes are lost: quorvane::exception "Unable to close the model store at
  // <path>: " and RocksDB's status text, then "; the writes since the last flush are
  // lost" when what reached the database could not be flushed, and "; <n> deferred write
  // batch(es) could not be written" when held batches never reached it. A failed
  // compaction or close loses nothing and is not reported.
  void close();
  rocks_db_file_storage(rocks_db_file_storage const&) = delete;
  rocks_db_file_storage& operator=(rocks_db_file_storage const&) = delete;

  // The schema named by the store's FILE_SCHEMA record; false (schema unchanged) when the
  // record is missing or malformed, names no single schema, or names an unknown one.
  // A missing or malformed record marks the store incomplete and is logged (SYS405).
  bool read_schema(schema_definition const*& schema) const;
  // The last read_schema found no usable schema record: the store was never finished.
  bool incomplete() const { return incomplete_; }
  // Makes every write so far durable (they skip the write-ahead log).
  void make_durable();

  // While a batch is open, the store's writes (instance records, attribute values, type
  // lists, inverse lists) are collected and reach the database together after commit_batch:
  // a crash leaves all of them or none. Reads do not see collected writes. discard_batch
  // drops them and forgets the instances created meanwhile. One batch at a time. A
  // committed batch may wait in db_'s buffer with later ones (see deferred_write_db.h)
  // until anything reads what it writes or writes otherwise. A buffer that cannot be
  // written stays, and every call that needs it written throws the store's error while
  // that lasts; close() then says what it could not write. A commit that throws closes
  // the batch with nothing of it in the store (the instances it created are forgotten,
  // those it erased stay).
  void begin_batch();
  // A batch of deletions of instances already in the database: the keys it deletes are
  // found there and deleted one by one (no range deletion for every later read to pass),
  // and the instances it erases stay cached until it commits, so that a discarded one
  // leaves their handles alive. Its reads see the database as before the batch: it must
  // not read what it wrote. It is written when it commits, past the buffer, which it
  // writes first.
  void begin_deletion_batch();
  void commit_batch();
  void discard_batch();
  bool batch_open() const { return batch_ != nullptr; }
  // One write of a key, into the open batch when there is one.
  void put_record(std::string const& key, std::string const& value);
  // The GlobalId index as a change sees it: reads do not see an open batch, so the
  // entries it wrote and the GlobalIds it gave instances are kept beside it until it
  // commits or is discarded. The step id the entry of the text names; 0 when none.
  unsigned long global_id_entry(std::string const& text) const;
  // A change of the GlobalId the instance with step id `id` holds, into the open batch
  // when there is one: drops the entry of `removed` and writes the entry of `added` naming
  // the instance (each when given), and while a batch is open keeps `held`, the GlobalId
  // the instance holds now (none: no text, or the instance is gone), for the batch's later
  // changes. Whatever writes a GlobalId value or entry tells it here.
  void change_global_id(unsigned id, std::optional<std::string> const& removed,
                        std::optional<std::string> const& added, std::optional<std::string> held);
  // True with the GlobalId the open batch gave the instance; false when it gave none, and
  // the stored value holds.
  bool global_id_in_batch(unsigned id, std::optional<std::string>& text) const;

  // A new instance in the store, its record and derived markers in one write: a creation
  // that throws leaves nothing under its id. id -1 takes the model's next id. Instances of
  // type declarations get id 0 and are numbered by their identity; opening a store read-write
  // moves the identity counter past every number it holds, and a type value whose identity
  // is a number held (the counter wrapped) draws another, so numbers stay unique. Throws
  // std::runtime_error "Requires and entity or type declaration" for other declarations,
  // and quorvane::exception "No instance id left after #2147483647" when the next id would
  // pass the largest a step file can name.
  express::base create(declaration const* decl, int id);
  // The instance with that number, from the cache or loaded from the store. Throws
  // quorvane::exception "Instance #<n> not found", "Instance key #<n> is outside the id
  // range" for a number beyond 32 bits, for a malformed declaration record or one whose
  // index names no declaration, and std::runtime_error "Incorrect reference" when the
  // record is of the other kind.
  express::base assert_existance(unsigned long number, instance_ref kind) const;
  express::base instance_by_id(int id) const;
  // Whether instance_by_id(id) would give an instance, without its "not found": a copy asks
  // this for every new id, almost always of an id that is free. A record that cannot be
  // read, or is malformed, throws as instance_by_id does.
  bool holds_entity(unsigned id) const;
  // The largest step id in the store; 0 when it holds none.
  unsigned int largest_id() const;
  // Drops every cached instance object; their handles expire.
  void reset_identity_cache();
  // Removes the instances' declaration records and attribute values, and their cached
  // objects: entities by id, or instances of type declarations by number.
  void erase_instances(std::vector<unsigned> const& ids, instance_ref kind = entity_instance);

  // Enters an instance: its declaration record, and for an entity its type-list entry.
  void add_type_ref(express::base const& instance);
  // Removes the first entry of the instance from its type list (a list left empty goes)
  // and its declaration record.
  void remove_type_ref(express::base const& instance);
  // remove_type_ref of each instance, in one write that reads and writes each list once.
  void remove_type_refs(std::vector<express::base> const& instances);
  // The instances listed for exactly that declaration, in order of addition. Throws
  // quorvane::exception for a list that is not a whole number of 8-byte entries.
  std::vector<express::base> instances_by_type_excl_subtypes(declaration const* decl) const;
  rocksdb_types_iterator types_begin() const;
  rocksdb_types_iterator types_end() const { return rocksdb_types_iterator(); }

  // Inverse lists: one list of referencing ids per (referenced id, referencing entity,
  // attribute index). The entity must not be null.
  void register_inverse(unsigned referencing_id, entity const* referencing_entity, int referenced_id,
                        int attribute_index);
  // Removes the first occurrence; logs an error when a present list does not hold it.
  void unregister_inverse(unsigned referencing_id, entity const* referencing_entity,
                          express::base const& referenced, int attribute_index);
  // Removes the deleted instance's own lists and its id from the lists of the instances
  // it refers to.
  void process_deletion_inverse(express::base const& deleted);
  // process_deletion_inverse of each instance, in one write that reads and writes each
  // list of an instance they refer to once; the lists of an instance among them go whole.
  void process_deletion_inverses(std::vector<express::base> const& deleted);
  // Calls visitor with each referencing id until it returns false (then false).
  bool all_referencing_instances(int id, std::function<bool(unsigned)> const& visitor) const;
  void instances_by_reference(int id, std::vector<express::base>& out) const;
  // Referrers among the entity and its subtypes (depth first) through the attribute, or
  // any attribute with -1.
  void get_inverse(int id, declaration const* decl, int attribute_index, std::vector<express::entity>& out) const;
  // Referencing id to the attribute indices it refers through, in listing order.
  void get_inverse_indices_by_id(int id, std::map<int, std::vector<int>>& out) const;

  // One point read; false with an empty value when the key is absent. Other failures
  // throw. An attribute value of an instance comes with the instance's other values and
  // record, read together once and kept until the next read of another few instances or
  // any write.
  bool read_value(std::string const& key, std::string& value) const;

  // Throws quorvane::exception "The model store is opened read-only" for a read-only
  // store, followed by ": " and why where an opening for writing kept it so ("the store
  // is incomplete: ..." or "its schema is not supported: ..."); every changing operation
  // calls it before it changes anything, and so does put_record (every attribute or
  // header value) of a store kept read-only, and the loading of an instance of one,
  // which has no schema to make it of (so that a write to one of its instances says why).
  void check_writable() const;

  // Why the store did not open (RocksDB's status text, or the error of its first reads);
  // empty while db_ is set. Filled while db_ is initialised, so declared before it.
  std::string open_failure_;
  // What an opening read before it wrote anything: what the schema record said, which the
  // first read_schema takes rather than read it and look the schema up (and log that
  // search) again, and the opening's first reads. Filled while db_ is initialised.
  struct opening_look {
    bool judged = false;
    enum verdict_type { usable, incomplete, unusable } verdict = usable;
    std::string why;
    schema_definition const* schema = nullptr;
    // What the schema lookup threw, other than its "no schema".
    std::exception_ptr thrown;
    // The opening's first reads.
    bool no_entity = false;
    unsigned long largest_type_number = 0;
  };
  mutable opening_look opened_;
  // The env the database reaches its files through, where one was made for it (it locks
  // the store without following links); outlives db_.
  std::unique_ptr<rocksdb::Env> env_;
  rocksdb::DB* db_;
  rocksdb_write_options write_options_;
  rocksdb_read_options read_options_;
  quorvane::file* file_;
  // Instances by step id: a slot per id in dense runs, since the cache keeps every
  // instance a copy or fill makes for the store's life and its memory grows with them.
  // Type-declaration instances by number, hashed: their numbers are identities, spread
  // over everything the process made.
  using instance_cache_type = id_table<std::shared_ptr<instance_data>>;
  using type_instance_cache_type = boost::unordered_flat_map<unsigned, std::shared_ptr<instance_data>>;
  mutable instance_cache_type instance_cache_;
  mutable type_instance_cache_type type_instance_cache_;
  mutable std::mutex cache_mutex_;
  bool id_counter_initialized_ = false;
  id_set_type id_set_;
  id_map_type id_map_;
  type_list_map_type type_list_map_;
  guid_index_type guid_index_;
  guid_map_type guid_map_;
  inverse_map_type inverse_map_;
  bool read_only_;
  // Why an opening for writing kept the store read-only; empty where read-only was asked.
  std::string read_only_why_;
  std::string path_;

 private:
  rocks_db_file_storage(std::string const& path, quorvane::file* owner, opening mode, rocksdb::Env* env);
  rocks_db_file_storage(std::string const& path, quorvane::file* owner, opened_store&& opened);

  // Where the writes of one operation go: the open batch, or a batch of its own.
  class batch_target;
  // Reads all keys of an instance with one seek (they are adjacent) and keeps those of the
  // last few instances read until the next write.
  class instance_reader;

  // assert_existance, the instance's attribute values read with its record (kept for the
  // reads that mostly follow) or not.
  express::base find_or_load_(unsigned long number, instance_ref kind, bool with_values) const;
  std::shared_ptr<instance_data> load_(unsigned long number, instance_ref kind, bool with_values) const;
  // The instance a declaration record describes; throws as assert_existance.
  std::shared_ptr<instance_data> instance_from_record_(unsigned long number, instance_ref kind,
                                                       rocksdb::Slice const& record) const;
  // What the walk over a type list's records found of one entry.
  struct record_read {
    enum : std::uint8_t { cached, absent, malformed, found } state = cached;
    char bytes[8];
  };
  // The declaration records of the entities at the positions `order` of the type list
  // (ascending number), into records at the same positions.
  void read_records_(std::string const& list, std::vector<std::uint32_t> const& order,
                     std::vector<record_read>& records) const;
  unsigned long largest_type_number_() const;
  // In a forked child, a store opened before the fork: lets go of what is the child's own
  // and leaves the rest, closing nothing (true); false elsewhere.
  bool leave_inherited_();
  template <typename Visit>
  bool scan_(std::string const& prefix, Visit&& visit) const;

  mutable bool incomplete_ = false;
  // The store held no entity when it was opened and the cache has not been dropped since:
  // every entity in it was created here and is in the cache.
  bool all_entities_cached_ = false;
  // Type values are numbered by their identity. No record held a number from here up when
  // the first type value was made here (the largest number then, plus one; 0 until then),
  // and identities rise from there until the process-wide counter wraps: only a value
  // numbered below it is looked up in the store before it is made. Dropping the cache puts
  // it past every number.
  std::uint64_t unrecorded_numbers_from_ = 0;
  // Takes the instances with these (is entity, cache key) out of the cache.
  void drop_cached(std::vector<std::pair<bool, unsigned>> const& entries);
  std::unique_ptr<instance_reader> reader_;
  std::unique_ptr<rocksdb::WriteBatch> batch_;
  // The last batch, cleared: its capacity serves the next.
  std::unique_ptr<rocksdb::WriteBatch> spare_batch_;
  // (is entity, cache key) of the instances created while the batch is open.
  std::vector<std::pair<bool, unsigned>> batch_instances_;
  // The open batch is a deletion batch (begin_deletion_batch).
  bool deletion_batch_ = false;
  // (is entity, cache key) of the instances a deletion batch erased: they leave the cache
  // when it commits.
  std::vector<std::pair<bool, unsigned>> batch_erased_;
  // What the open batch wrote of the GlobalId index: step id by text (0: erased), and
  // the GlobalId it gave each instance by step id.
  std::unordered_map<std::string, unsigned long> batch_global_ids_;
  std::unordered_map<unsigned, std::optional<std::string>> batch_global_id_texts_;
};

}  // namespace impl
}  // namespace quorvane

#endif
