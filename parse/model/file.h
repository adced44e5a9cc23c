// The model: one set of entity instances of one EXPRESS schema with its step-file header.
// It owns exactly one storage by value (none, the in-memory store or the key-value store)
// and dispatches every operation on instance data to it with one visit.
//
// Ownership: the model owns its storage, header, bypass set, copy map and batch set; the
// logger and the schema are borrowed and must outlive it. The three map views point into
// the storage and are valid only while the alternative they were set for is held.
// Threads: no locks; a model is used by one thread at a time, also for reading (the first
// inverse query sorts the index, a lazily indexed model parses on access).
#ifndef QUORVANE_PARSE_MODEL_FILE_H
#define QUORVANE_PARSE_MODEL_FILE_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/express.h>
#include <quorvane/parse/kvstore/rocks_db_file_storage.h>
#include <quorvane/parse/model/in_memory_file_storage.h>
#include <quorvane/parse/model/variant_map.h>

#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index/identity.hpp>
#include <boost/multi_index_container.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quorvane {

class declaration;
class logger;
class schema_definition;
class spf_header;

// Outcome of loading a model; the in-memory store and the instance streamer report with
// the same numbers.
enum class load_status : int {
  ok = 0,
  read_failed = 1,
  header_missing = 2,
  schema_unsupported = 3,
  parse_failed = 4,
  uninitialized = 5
};

// Kind of a model's source. 1 and 2 name no kind and are treated like unrecognized.
enum class filetype : int { spf = 0, rocks_db = 3, unrecognized = 4, guess = 5 };

// spf for a path that does not exist or is no directory, rocks_db for a directory whose
// "CURRENT" file's first line begins with "MANIFEST-", unrecognized for any other
// directory. Never throws for file-system conditions.
QUORVANE_PARSE_API filetype guess_file_type(std::string const& path);

// Selects the constructor that leaves a model without storage.
struct uninitialized_tag {};

class QUORVANE_PARSE_API file {
 public:
  using storage_variant =
      std::variant<std::monostate, impl::in_memory_file_storage, impl::rocks_db_file_storage>;
  using guid_map_type = variant_map<impl::in_memory_file_storage::guid_index_type,
                                    impl::rocks_db_file_storage::guid_map_type>;
  using instance_map_type = variant_map<impl::in_memory_file_storage::instance_view_type,
                                        impl::rocks_db_file_storage::id_map_type>;
  using inverse_map_type = variant_map<impl::inverse_index>;
  // A position among the declarations that have instances; dereferencing yields the
  // declaration. The monostate alternative is the end of an empty range (no storage).
  class QUORVANE_PARSE_API type_iterator {
   public:
    using in_memory_position = impl::in_memory_file_storage::type_lists_type::const_iterator;

    using store_position = impl::rocks_db_file_storage::rocksdb_types_iterator;

    type_iterator() = default;
    explicit type_iterator(in_memory_position p) : position_(p) {}
    explicit type_iterator(store_position p) : position_(std::move(p)) {}

    declaration const* operator*() const;
    type_iterator& operator++();
    bool operator==(type_iterator const& o) const { return position_ == o.position_; }
    bool operator!=(type_iterator const& o) const { return !(*this == o); }

   private:
    std::variant<in_memory_position, std::monostate, store_position> position_{std::monostate{}};
  };
  using batch_set = boost::multi_index_container<
      int, boost::multi_index::indexed_by<
               boost::multi_index::sequenced<>,
               boost::multi_index::ordered_unique<boost::multi_index::identity<int>>>>;

  // Opens a step file or a model store at path (read_only matters for a store only). The
  // outcome is in `status`; the header object exists afterwards. Opening makes no store:
  // where none is, it fails (status 1) and leaves the place as it was; the schema
  // constructor below makes one. A store refused for its schema record (none or a
  // malformed one, status 2; a schema unknown here, status 3) is decided on before it is
  // opened for writing: it is kept opened read-only, and no file of it changes.
  file(std::string const& path, filetype type, bool read_only, quorvane::logger& logger);
  // Reads a step file of `length` bytes from the stream into memory.
  file(std::istream& stream, int length, quorvane::logger& logger);
  // Reads a step file from a copy of `length` bytes at `data` into memory.
  file(void* data, int length, quorvane::logger& logger);
  // No storage, status uninitialized; set the switches, then open a path.
  file(uninitialized_tag, quorvane::logger& logger);
  // An empty model of `schema`, in memory (spf) or in a new or existing model store at
  // path (rocks_db); guess decides from the path. The header gets its default values.
  // Throws std::runtime_error "Unsupported file format" for other types, and
  // quorvane::exception when the schema has no "IfcRoot" declaration, and
  // quorvane::exception "Unable to open model store at <path>: " and the reason when the
  // store cannot be made or opened (nothing is logged of it), among them a directory
  // holding a database that is no store (neither records a schema nor is empty).
  file(schema_definition const* schema, filetype type, std::string const& path,
       quorvane::logger& logger);
  // close(), a failure of which goes to the log (SYS406) instead.
  ~file();
  file(file const&) = delete;
  file& operator=(file const&) = delete;

  // Opens path into this model (guess decides from the path); true when the status is 0.
  // The storage held so far is closed first, as close() does, so deletions recorded in
  // batch mode are carried out where they were recorded; when that throws, the exception
  // propagates and path is not opened (the model is as after close()). Failures to read
  // a step file, a model store that cannot be opened or read, and a directory that holds
  // no recognisable store become status 1 with a logged error.
  bool initialize(std::string const& path, filetype type, bool read_only = false);
  // Releases the storage; a model store makes its writes durable and closes. In batch
  // mode a model store first carries out the recorded deletions, as unbatch does (an
  // in-memory model drops them with everything else). The model is then as one made
  // without storage (status uninitialized, no copy map, initialize may follow); batch mode
  // ends with the storage, and stays on for what opens next when nothing was open. Throws
  // quorvane::exception "Unable to close the model store at <path>: " and RocksDB's text
  // when closing lost acknowledged writes, followed by what was lost: "; the writes since
  // the last flush are lost" and/or "; <n> deferred write batches could not be written"
  // (see rocks_db_file_storage::close), and, when the deletions failed too, "; the
  // deletions recorded in batch mode were not carried out: " and what unbatch threw.
  // Throws what unbatch throws when only the deletions failed. The storage is released
  // either way.
  void close();

  // Queries. Each throws std::runtime_error "Storage not initialized" on a model without
  // storage unless said otherwise.

  // Throws quorvane::exception "Instance #<id> not found".
  express::base instance_by_id(int id) const;
  // Instances of the entity and, depth first, of its subtypes; empty for a non-entity
  // (also without storage).
  std::vector<express::base> instances_by_type(declaration const* decl) const;
  std::vector<express::base> instances_by_type(std::string const& name) const;
  std::vector<express::base> instances_by_type_excl_subtypes(declaration const* decl) const;
  std::vector<express::base> instances_by_type_excl_subtypes(std::string const& name) const;
  // One handle per inverse record naming `id`; nothing is de-duplicated.
  std::vector<express::base> instances_by_reference(int id);
  // Calls visitor with each referencing step id until it returns false; returns false
  // then, true when all were visited.
  bool all_referencing_instances(int id, std::function<bool(unsigned int)> const& visitor);
  // Throws quorvane::exception "Instance with GlobalId '<text>' not found".
  express::base instance_by_guid(std::string const& guid) const;
  // Distinct referencing step ids of `id`; 0 without storage.
  std::size_t get_total_inverses(int id);

  // The instance and what it reaches through its attributes, depth first or grouped by
  // level (see traversal.h); the model itself plays no part.
  std::vector<express::base> traverse(express::base const& instance, int max_level = 0) const;
  std::vector<express::base> traverse_breadth_first(express::base const& instance,
                                                    int max_level = 0) const;
  // For each element of instances_by_reference(id), the attribute index it refers through.
  std::vector<int> get_inverse_indices_by_id(int id);
  // Referrers of `id` among decl and its subtypes, through attribute_index (-1: any).
  // decl null with -1: every referrer. decl must be an entity otherwise
  // (quorvane::exception "An entity declaration is required for an inverse query").
  std::vector<express::entity> get_inverse(int id, declaration const* decl, int attribute_index);
  type_iterator types_begin() const;
  type_iterator types_end() const;
  // Throws quorvane::exception "No schema loaded".
  schema_definition const* schema() const;
  // Skips instances of that entity type (and its subtypes) at the next reading.
  void bypass_type(std::string const& type_name);

  // Creation and storage bookkeeping.

  // A new instance with all attributes null. id -1 takes the next automatic id. Throws
  // quorvane::exception for an explicit id on a non-entity, an id already held (with
  // check_explicit_ids), id 0, a negative id other than -1, or an exhausted id range.
  // Without storage: an empty handle.
  express::base create(declaration const* decl, int id = -1);
  // Called on each write through the setters, copy and deletion: a change to what names
  // this model's units, or to a value a unit's conversion factor was read from, makes
  // copies into or out of it work their length factor out again.
  void attribute_written(express::base const& instance);
  // Inverse records, kept current by the attribute setters. The entity must not be null.
  void register_inverse(unsigned int referencing_id, entity const* referencing_entity,
                        int referenced_id, int attribute_index);
  void unregister_inverse(unsigned int referencing_id, entity const* referencing_entity,
                          express::base const& referenced, int attribute_index);
  void process_deletion_inverse(express::base const& deleted);
  // Enters an entity instance in its declaration's list.
  void add_type_ref(express::base const& instance);
  // Removes one handle on the instance from its declaration's list (a list left empty
  // goes); nothing for an instance of a type declaration or one not listed.
  void remove_type_ref(express::base const& instance);

  // Deletion.

  // Unlinks the instance from everything referring to it and drops it, or, in batch
  // mode, only notes its id. Throws quorvane::exception "Instance #<id> not found" or
  // "Instance not part of this file" for an instance of another model. All or nothing,
  // as unbatch.
  void remove_entity(express::base const& instance);
  // Defers every later remove_entity until unbatch or until the storage is closed (close,
  // initialize); on a model with nothing open, from the storage opened next.
  void batch() { batch_mode = true; }
  // Deletes the deferred instances in request order and leaves batch mode. All or
  // nothing: when it throws (an instance not found, a lazily read record that does not
  // parse, a model store's read or write failing, "The model store is opened read-only"),
  // the model is as it was before, in batch mode with the same deferred deletions, and
  // unbatch may be called again; running out of memory is one of these failures. In a
  // model store, running out of memory inside the database itself is up to it.
  void unbatch();
  // Unlinks one instance: referrers' attributes, GlobalId entry, inverse records, type
  // list, copy map. The instance stays in the instance map.
  void process_deletion_(express::base const& instance);
  // Drops the storage's ownership of the instances with these step ids; unknown ids are
  // passed over.
  void erase_instances_(std::vector<unsigned> const& ids);
  // Sets max_id to the largest step id held (0 for an empty model) and returns it.
  unsigned int recalculate_id_counter();
  // Lets the storage drop the instance objects it caches; nothing for an in-memory model.
  void reset_identity_cache();
  // Registers an inverse record for every reference held in the instance's attributes
  // (references to typed values excepted); existing records are not cleared.
  void build_inverses_(express::base const& instance);
  // build_inverses_ for every instance of the model.
  void build_inverses();

  // Copies the instance of another model of the same schema into this one, with every
  // instance it refers to, each source instance at most once; lengths are rescaled
  // between the two models' length units. Returns the copy (the instance itself when it
  // already belongs here). The length factor between two models is worked out at the
  // first length copied from the source and kept for later copies from it, until either
  // model's units may have changed: a unit, a unit assignment, a measure with unit or a
  // project or context copied, set or deleted, a conversion factor's value set in place,
  // or the model closed or opened again. id -1 takes the next free id. Throws quorvane::exception
  // "Unabled to add instance from <s> schema to file with <t> schema", "No schema
  // loaded", and "Unable to map instance to file" when a reference has no copy.
  express::base add_entity(express::base const& instance, int id = -1);

  // The unit the model uses for `unit_type` (e.g. "LENGTHUNIT", compared exactly) and
  // its size in SI units: the unit instance (empty when none matched) and the factor
  // (1.0 then). Throws quorvane::exception "No schema loaded" or for a schema without
  // "IfcProject"; a project whose UnitsInContext is null fails with the core's
  // type-mismatch error.
  std::pair<express::base, double> get_unit(std::string const& unit_type);

  // Header defaults and time stamps.

  // Local time as "%Y-%m-%dT%H:%M:%S"; empty when it cannot be formatted.
  static std::string create_timestamp();
  // Writes the default header values, naming this model's schema. Throws
  // quorvane::exception "No schema loaded" before writing anything.
  void set_default_header_values();

  guid_map_type guid_map;
  instance_map_type instance_map;
  inverse_map_type inverse_map;
  bool check_explicit_ids = true;
  bool rescale_length_measures = true;
  storage_variant storage;
  std::set<std::string> bypassed_types;
  bool load_lazily = false;
  bool load_paged = false;
  // Whether opening a step file asks the system for transparent huge pages for its
  // large buffers (the whole file read at once, the chunks of the instances read). The
  // answer depends on the host: huge pages spare a large model's walks most of their
  // address-translation misses (a 200 MB file read whole or paged takes about half the
  // user time with them on a busy 8-core host), but where the kernel has to compact
  // memory to make each one (THP "defrag" set to madvise or always, memory full of page
  // cache) an open can spend more time in the kernel than it saves. Measure on the host
  // (bench/fresh_open_bench compares both) and turn it off where they cost more.
  bool huge_pages = true;
  int status = static_cast<int>(load_status::ok);
  quorvane::logger* logger;
  schema_definition const* schema_ = nullptr;
  declaration const* ifcroot_declaration = nullptr;
  std::map<unsigned int, express::base> copied_instances;
  unsigned int max_id = 0;
  std::unique_ptr<spf_header> header;
  batch_set batch_deletions;
  bool batch_mode = false;

 private:
  void point_views_at_memory_();
  // Whether an entity instance holds the step id, for create's check of explicit ids.
  bool holds_id_(int id) const;
  // The factor from the source model's length unit to this model's (1 where either has
  // none or cannot be read), worked out once per source and kept in length_factors_.
  double length_factor_from_(file* source);
  // Whether instances of decl take part in naming a model's units (a unit, the
  // assignment, a measure with unit, the project or context holding them).
  bool names_units_(declaration const* decl) const;
  void read_pushed_bytes_(std::vector<char> bytes);
  void set_schema_(schema_definition const* schema);
  // Batch mode holds deletions that a model store must carry out before it closes.
  bool batch_pending_in_store_() const;
  // The model's instances are replaced or dropped (an open or a close): nothing worked out
  // from the old ones holds.
  void forget_units_();
  static std::uint64_t next_serial_();

  // Tells this model from every other of the process, also from one made later at the
  // same address: the key of length_factors_.
  std::uint64_t const serial_ = next_serial_();
  // Changes that may have changed this model's units, so far: writes to instances that
  // name them or to a conversion factor's value, opens and closes.
  std::uint64_t unit_writes_ = 0;
  // Numbers (instance_data::number, which a model store keeps across reloads) of the
  // typed values get_unit read conversion factors from: written in place, they change the
  // units without a write to anything that names them. Few (one per conversion-based unit
  // read); emptied when the model's instances are replaced.
  std::vector<std::size_t> unit_value_numbers_;
  // A length factor and the unit writes of both models it was worked out after.
  struct kept_length_factor {
    double factor;
    std::uint64_t source_unit_writes;
    std::uint64_t own_unit_writes;
  };
  // Length factors of copies into this model, by source model; passed over once either
  // model's units changed.
  std::map<std::uint64_t, kept_length_factor> length_factors_;
  // By schema index: whether instances of that declaration name units; empty until
  // first asked.
  mutable std::vector<char> names_units_by_index_;
};

// The whole model as a step file: header, entity instances in id order, trailer. Writes
// nothing and throws std::runtime_error "Storage not initialized" for a model without
// storage (never opened, closed, or its opening failed), quorvane::exception "No schema
// loaded" for one whose schema is not known (a model store without a usable schema
// record, a step text whose schema could not be read).
QUORVANE_PARSE_API std::ostream& operator<<(std::ostream& os, file const& f);

}  // namespace quorvane

#endif
