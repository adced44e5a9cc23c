// The key-value store storage of a model: keeps the model's instances, attribute values,
// type lists, inverse lists and GlobalId index in one RocksDB database directory, and
// loads instances from it on demand into two caches.
//
// Owned by value by its model (quorvane::file), whose pointer it borrows; it owns the
// database and the cached instances. Never copied or moved once constructed. Threads:
// cache_mutex_ guards the two caches; everything else follows the model's rules.
#ifndef QUORVANE_PARSE_KVSTORE_ROCKS_DB_FILE_STORAGE_H
#define QUORVANE_PARSE_KVSTORE_ROCKS_DB_FILE_STORAGE_H

#include <quorvane/parse/core/export.h>
#include <quorvane/parse/core/variant_array.h>

#include <rocksdb/options.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rocksdb {
class DB;
}

namespace quorvane {

class file;
class instance_data;

namespace impl {

class QUORVANE_PARSE_API rocks_db_file_storage {
 public:
  // Which kind of instance a stored number denotes.
  enum instance_ref { type_instance = 0, entity_instance = 1 };

  // Opens or creates the store at path (read-only: must exist). A failed open throws
  // nothing and leaves db_ null.
  rocks_db_file_storage(std::string const& path, quorvane::file* owner, bool read_only);
  // Flushes and compacts unless read-only, then closes the database.
  ~rocks_db_file_storage();
  rocks_db_file_storage(rocks_db_file_storage const&) = delete;
  rocks_db_file_storage& operator=(rocks_db_file_storage const&) = delete;

  rocksdb::DB* db_ = nullptr;
  rocksdb::WriteOptions write_options_;
  rocksdb::ReadOptions read_options_;
  quorvane::file* file_;
  std::map<unsigned, std::shared_ptr<instance_data>> instance_cache_;
  std::map<unsigned, std::shared_ptr<instance_data>> type_instance_cache_;
  std::mutex cache_mutex_;
  bool id_counter_initialized_ = false;
  bool read_only_;
};

}  // namespace impl
}  // namespace quorvane

#endif
