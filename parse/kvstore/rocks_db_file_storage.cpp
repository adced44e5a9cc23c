#include <quorvane/parse/kvstore/rocks_db_file_storage.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/schema_registry.h>
#include <quorvane/parse/core/traversal.h>
#include <quorvane/parse/kvstore/rocksdb_key.h>
#include <quorvane/parse/kvstore/serialization.h>
#include <quorvane/parse/model/file.h>

#include <rocksdb/cache.h>
#include <rocksdb/convenience.h>
#include <rocksdb/db.h>
#include <rocksdb/merge_operator.h>
#include <rocksdb/table.h>
#include <rocksdb/write_batch.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

// RocksDB is reached through its virtual interface only; the sanitizer's type check of
// those calls would need RocksDB's type information, which the library does not link.
#define QUORVANE_ROCKSDB_CALL __attribute__((no_sanitize("vptr")))

namespace quorvane {
namespace impl {
namespace {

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

// A failed open gives null; the status and its message are dropped.
QUORVANE_ROCKSDB_CALL rocksdb::DB* open_database(std::string const& path, bool read_only) {
  rocksdb::Options options;
  options.create_if_missing = true;
  options.merge_operator = std::make_shared<ConcatenateIdMergeOperator>();
  auto const supported = rocksdb::GetSupportedCompressions();
  options.compression = std::find(supported.begin(), supported.end(), rocksdb::kZSTD) != supported.end()
                            ? rocksdb::kZSTD
                            : rocksdb::kNoCompression;
  rocksdb::LRUCacheOptions cache_options;
  cache_options.capacity = std::size_t(1) << 30;
  cache_options.num_shard_bits = -1;
  rocksdb::BlockBasedTableOptions table_options;
  table_options.block_cache = rocksdb::NewLRUCache(cache_options);
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table_options));

  rocksdb::DB* db = nullptr;
  rocksdb::Status const status = read_only ? rocksdb::DB::OpenForReadOnly(options, path, &db, false)
                                           : rocksdb::DB::Open(options, path, &db);
  if (status.ok()) return db;
  delete db;
  return nullptr;
}

void check_write(rocksdb::Status const& status) {
  if (!status.ok()) throw exception("Unable to write to the model store: " + status.ToString());
}

bool starts_with(rocksdb::Slice const& key, std::string const& prefix) {
  return key.size() >= prefix.size() && std::memcmp(key.data(), prefix.data(), prefix.size()) == 0;
}

// Sixteen hexadecimal digits at pos; false for anything else.
bool read_hex16(rocksdb::Slice const& key, std::size_t pos, unsigned long& out) {
  if (key.size() < pos + 16) return false;
  unsigned long v = 0;
  for (std::size_t i = pos; i < pos + 16; ++i) {
    char const c = key.data()[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    v = (v << 4) | static_cast<unsigned long>(digit);
  }
  out = v;
  return true;
}

unsigned long widen(int v) { return static_cast<unsigned long>(static_cast<long>(v)); }

std::string le_bytes(unsigned long v, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += static_cast<char>(static_cast<unsigned char>(v & 0xffu));
    v >>= 8;
  }
  return out;
}

unsigned long read_le(char const* p, int count) {
  unsigned long v = 0;
  for (int i = count - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

std::vector<unsigned> ids_of(std::string const& value) {
  std::vector<unsigned> ids(value.size() / 4);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<unsigned>(read_le(value.data() + 4 * i, 4));
  return ids;
}

std::string bytes_of(std::vector<unsigned> const& ids) {
  std::string out;
  out.reserve(ids.size() * 4);
  for (unsigned id : ids) out += le_bytes(id, 4);
  return out;
}

unsigned long number_of(express::base const& instance) {
  std::uint32_t const id = instance.id();
  return id != 0 ? id : instance.identity();
}

std::string declaration_record_key(bool is_entity, unsigned long number) {
  return std::string(is_entity ? "i|" : "t|") + hex_key(number) + "|_";
}

std::string type_list_key(declaration const* decl) { return "t|" + hex_key(widen(decl->schema_index())); }

// Moves the process-wide identity counter past `number`, so that no instance made from
// now on gets an identity the store already uses as a number.
void advance_identities_past(unsigned long number) {
  if (number >= 0xffffffffUL) return;
  auto const next = static_cast<std::uint32_t>(number + 1);
  std::uint32_t current = instance_data::counter_.load();
  while (current < next && !instance_data::counter_.compare_exchange_weak(current, next)) {
  }
}

}  // namespace

constexpr char rocks_db_file_storage::rocksdb_types_iterator::prefix_[];

rocks_db_file_storage::rocks_db_file_storage(std::string const& path, quorvane::file* owner, bool read_only)
    : db_(open_database(path, read_only)),
      file_(owner),
      id_set_(db_, "i|", &static_cast<rocksdb::WriteOptions const&>(write_options_)),
      id_map_(&id_set_, [this](unsigned long n) { return assert_existance(n, entity_instance); }),
      type_list_map_(db_, "t|", &static_cast<rocksdb::WriteOptions const&>(write_options_)),
      guid_index_(db_, "g|", &static_cast<rocksdb::WriteOptions const&>(write_options_)),
      guid_map_(
          &guid_index_, [this](unsigned long n) { return assert_existance(n, entity_instance); },
          [](express::base const& instance) { return static_cast<unsigned long>(instance.id()); }),
      inverse_map_(db_, "v|", &static_cast<rocksdb::WriteOptions const&>(write_options_)),
      read_only_(read_only) {
  // Every write of the store, the views' included, skips the log, so that what survives a
  // crash is always a prefix of the writes; the flush at close makes them durable.
  write_options_->disableWAL = true;
  if (db_ != nullptr && !read_only_) advance_identities_past(largest_type_number_());
}

QUORVANE_ROCKSDB_CALL rocks_db_file_storage::~rocks_db_file_storage() {
  if (db_ == nullptr) return;
  if (!read_only_) {
    rocksdb::FlushOptions flush;
    flush.wait = true;
    flush.allow_write_stall = true;
    db_->Flush(flush).PermitUncheckedError();
    db_->CompactRange(rocksdb::CompactRangeOptions(), nullptr, nullptr).PermitUncheckedError();
  }
  db_->Close().PermitUncheckedError();
  instance_cache_.clear();
  type_instance_cache_.clear();
  delete db_;
}

void rocks_db_file_storage::check_writable() const {
  if (db_ == nullptr) throw exception("The model store is not open");
  if (read_only_) throw exception("The model store is opened read-only");
}

QUORVANE_ROCKSDB_CALL bool rocks_db_file_storage::read_value(std::string const& key, std::string& value) const {
  if (db_ != nullptr && db_->Get(rocksdb::ReadOptions(), key, &value).ok()) return true;
  value.clear();
  return false;
}

QUORVANE_ROCKSDB_CALL bool rocks_db_file_storage::read_schema(schema_definition const*& schema) const {
  if (db_ == nullptr) return false;
  std::string value;
  if (!db_->Get(rocksdb::ReadOptions(), rocksdb_key::header_attribute("file_schema", 0), &value).ok()) return false;
  std::vector<std::string> names;
  if (!::impl::deserialize(value, names) || names.size() != 1) return false;
  try {
    schema = schema_by_name(names.front());
  } catch (exception const&) {
    return false;
  }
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
      instance_id = ++file_->max_id;
    } else {
      instance_id = static_cast<std::uint32_t>(id);
    }
  } else if (decl->as_type_declaration() == nullptr) {
    throw std::runtime_error("Requires and entity or type declaration");
  }
  auto instance = std::make_shared<instance_data>(file_, decl, instance_id);
  instance->populate_derived_();
  express::base handle(instance);
  // Recorded before it is cached: an instance the store refused is not handed out.
  add_type_ref(handle);
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (instance_id != 0) {
    instance_cache_.insert_or_assign(instance_id, std::move(instance));
  } else {
    type_instance_cache_.insert_or_assign(instance->identity(), instance);
  }
  return handle;
}

QUORVANE_ROCKSDB_CALL std::shared_ptr<instance_data> rocks_db_file_storage::load_(unsigned long number,
                                                                                   instance_ref kind) const {
  std::string const not_found = "Instance #" + std::to_string(number) + " not found";
  if (db_ == nullptr || file_ == nullptr) throw exception(not_found);
  std::string record;
  if (!db_->Get(rocksdb::ReadOptions(), declaration_record_key(kind == entity_instance, number), &record).ok()) {
    throw exception(not_found);
  }
  if (record.size() != 8) {
    throw exception("Malformed declaration record of instance #" + std::to_string(number));
  }
  unsigned long const index = read_le(record.data(), 8);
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
  std::lock_guard<std::mutex> lock(cache_mutex_);
  auto& cache = kind == entity_instance ? instance_cache_ : type_instance_cache_;
  auto const key = static_cast<unsigned>(number);
  auto it = cache.find(key);
  if (it != cache.end()) return express::base(it->second);
  auto instance = load_(number, kind);
  express::base handle(instance);
  cache.emplace(key, std::move(instance));
  return handle;
}

express::base rocks_db_file_storage::instance_by_id(int id) const {
  return assert_existance(widen(id), entity_instance);
}

QUORVANE_ROCKSDB_CALL unsigned int rocks_db_file_storage::largest_id() const {
  if (db_ == nullptr) return 0;
  rocksdb_iterator_ptr it(db_->NewIterator(rocksdb::ReadOptions()));
  it->SeekForPrev("i}");
  unsigned long id = 0;
  if (it->Valid() && starts_with(it->key(), "i|") && read_hex16(it->key(), 2, id)) {
    return static_cast<unsigned int>(id);
  }
  return 0;
}

QUORVANE_ROCKSDB_CALL unsigned long rocks_db_file_storage::largest_type_number_() const {
  rocksdb_iterator_ptr it(db_->NewIterator(rocksdb::ReadOptions()));
  // Type lists ("t|" and 16 digits, nothing more) share the range; they are passed over.
  for (it->SeekForPrev("t}"); it->Valid() && starts_with(it->key(), "t|"); it->Prev()) {
    unsigned long number = 0;
    if (it->key().size() > 18 && it->key()[18] == '|' && read_hex16(it->key(), 2, number)) return number;
  }
  return 0;
}

void rocks_db_file_storage::reset_identity_cache() {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  instance_cache_.clear();
  type_instance_cache_.clear();
}

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::erase_instances(std::vector<unsigned> const& ids) {
  check_writable();
  rocksdb::WriteBatch batch;
  for (unsigned id : ids) {
    std::string const number = "i|" + hex_key(id);
    batch.DeleteRange(db_->DefaultColumnFamily(), number + "|", number + "}").PermitUncheckedError();
  }
  check_write(db_->Write(write_options_, &batch));
  std::lock_guard<std::mutex> lock(cache_mutex_);
  for (unsigned id : ids) instance_cache_.erase(id);
}

// ---- type lists ----

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::add_type_ref(express::base const& instance) {
  check_writable();
  declaration const* decl = instance.declaration();
  bool const is_entity = decl->as_entity() != nullptr;
  // One batch: after a crash an id is listed exactly when its record is there.
  rocksdb::WriteBatch batch;
  if (is_entity) batch.Merge(type_list_key(decl), le_bytes(instance.id(), 8)).PermitUncheckedError();
  batch.Put(declaration_record_key(is_entity, number_of(instance)), le_bytes(widen(decl->schema_index()), 8))
      .PermitUncheckedError();
  check_write(db_->Write(write_options_, &batch));
}

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::remove_type_ref(express::base const& instance) {
  check_writable();
  declaration const* decl = instance.declaration();
  bool const is_entity = decl->as_entity() != nullptr;
  rocksdb::WriteBatch batch;
  std::string list;
  std::string const list_key = is_entity ? type_list_key(decl) : std::string();
  if (is_entity && db_->Get(rocksdb::ReadOptions(), list_key, &list).ok()) {
    std::string const entry = le_bytes(instance.id(), 8);
    for (std::size_t pos = 0; pos + 8 <= list.size(); pos += 8) {
      if (list.compare(pos, 8, entry) != 0) continue;
      list.erase(pos, 8);
      // A declaration whose last instance went has no list, so it is no longer listed
      // among the model's types.
      if (list.empty()) {
        batch.Delete(list_key).PermitUncheckedError();
      } else {
        batch.Put(list_key, list).PermitUncheckedError();
      }
      break;
    }
  }
  batch.Delete(declaration_record_key(is_entity, number_of(instance))).PermitUncheckedError();
  check_write(db_->Write(write_options_, &batch));
}

std::vector<express::base> rocks_db_file_storage::instances_by_type_excl_subtypes(declaration const* decl) const {
  std::vector<express::base> result;
  if (decl == nullptr || decl->as_entity() == nullptr || db_ == nullptr) return result;
  auto it = type_list_map_.find(widen(decl->schema_index()));
  if (it == type_list_map_.end()) return result;
  std::string const& list = it->second;
  if (list.size() % 8 != 0) throw exception("Malformed type list of " + decl->name());
  result.reserve(list.size() / 8);
  for (std::size_t pos = 0; pos < list.size(); pos += 8) {
    result.push_back(assert_existance(read_le(list.data() + pos, 8), entity_instance));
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
  while (it_->Valid() && starts_with(it_->key(), prefix_) && it_->key().size() != 18) it_->Next();
  if (!it_->Valid() || !starts_with(it_->key(), prefix_)) it_.reset();
}

QUORVANE_ROCKSDB_CALL rocks_db_file_storage::rocksdb_types_iterator::rocksdb_types_iterator(
    rocksdb_types_iterator const& o)
    : storage_(o.storage_) {
  if (!o.it_ || o.storage_ == nullptr) return;
  rocksdb_iterator_ptr it(o.storage_->db_->NewIterator(rocksdb::ReadOptions()));
  std::string const key = o.it_->key().ToString();
  it->Seek(key);
  if (it->Valid() && it->key() == rocksdb::Slice(key)) it_ = std::move(it);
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
  rocksdb_iterator_ptr it(db_->NewIterator(rocksdb::ReadOptions()));
  for (it->Seek(prefix); it->Valid() && starts_with(it->key(), prefix); it->Next()) {
    if (!visit(it->key().ToString(), it->value().ToString())) return false;
  }
  return true;
}

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::register_inverse(unsigned referencing_id,
                                                                    entity const* referencing_entity,
                                                                    int referenced_id, int attribute_index) {
  check_writable();
  thread_local std::string buffer;
  buffer = le_bytes(referencing_id, 4);
  std::string const key = rocksdb_key::inverse(widen(referenced_id), widen(referencing_entity->schema_index()),
                                               widen(attribute_index));
  check_write(db_->Merge(write_options_, key, buffer));
}

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::unregister_inverse(unsigned referencing_id,
                                                                      entity const* referencing_entity,
                                                                      express::base const& referenced,
                                                                      int attribute_index) {
  check_writable();
  thread_local std::string buffer;
  std::string const key = rocksdb_key::inverse(referenced.id(), widen(referencing_entity->schema_index()),
                                               widen(attribute_index));
  if (!db_->Get(rocksdb::ReadOptions(), key, &buffer).ok()) return;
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
  check_write(db_->Put(write_options_, key, buffer));
}

QUORVANE_ROCKSDB_CALL void rocks_db_file_storage::process_deletion_inverse(express::base const& deleted) {
  check_writable();
  std::uint32_t const d = deleted.id();
  // Collected first: the traversal reads the deleted instance's values.
  std::vector<express::base> const referenced = quorvane::traverse(deleted, 1);
  rocksdb::WriteBatch batch;
  batch.DeleteRange(db_->DefaultColumnFamily(), "v|" + hex_key(d) + "|", "v|" + hex_key(d) + "}")
      .PermitUncheckedError();
  for (express::base const& target : referenced) {
    if (target == deleted || target.declaration()->as_entity() == nullptr || target.id() == 0) continue;
    scan_(rocksdb_key::inverse_prefix(target.id()), [&](std::string const& key, std::string const& value) {
      std::vector<unsigned> ids = ids_of(value);
      auto const kept = std::remove(ids.begin(), ids.end(), d);
      if (kept != ids.end()) {
        ids.erase(kept, ids.end());
        batch.Put(key, bytes_of(ids)).PermitUncheckedError();
      }
      return true;
    });
  }
  check_write(db_->Write(write_options_, &batch));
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
      scan_(rocksdb_key::inverse_prefix(widen(id)) + hex_key(widen(e->schema_index())) + "|",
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
    int const attribute_index = std::get<2>(key_from_string<std::tuple<int, int, int>>(key.substr(2)));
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
  fs::path current = fs::path(path) / "CURRENT";
  if (!fs::is_regular_file(current, ec) || ec) return filetype::unrecognized;
  std::ifstream in(current);
  if (!in) return filetype::unrecognized;
  std::string line;
  if (!std::getline(in, line)) return filetype::unrecognized;
  return line.rfind("MANIFEST-", 0) == 0 ? filetype::rocks_db : filetype::unrecognized;
}

}  // namespace quorvane
