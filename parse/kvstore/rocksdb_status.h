// How the model store turns RocksDB's statuses into its own errors. A key that is absent
// (NotFound) is an answer; any other failed status (Corruption, IOError, ...) means the
// store cannot be trusted, and ends the operation with a store_failure that names the
// store and carries RocksDB's status text. Iterations end with a check of the
// iterator's status: an iterator also stops being valid when a block cannot be read.
//
// Internal to the store's sources (it includes RocksDB's headers). Stateless.
#ifndef QUORVANE_PARSE_KVSTORE_ROCKSDB_STATUS_H
#define QUORVANE_PARSE_KVSTORE_ROCKSDB_STATUS_H

#include <quorvane/parse/kvstore/anchored_file_system.h>
#include <quorvane/parse/kvstore/store_failure.h>

#include <rocksdb/db.h>
#include <rocksdb/iterator.h>
#include <rocksdb/status.h>

#include <string>

// RocksDB is reached through its virtual interface only; the sanitizer's type check of
// those calls would need RocksDB's type information, which the library does not link.
#define QUORVANE_ROCKSDB_CALL __attribute__((no_sanitize("vptr")))

namespace quorvane {
namespace rocksdb_status {

QUORVANE_ROCKSDB_CALL inline std::string store_name(rocksdb::DB* db) {
  return db != nullptr ? db->GetName() : std::string("<not open>");
}

// The status's text, naming the store's files as its path does: RocksDB names them as
// it reached them, through the descriptor of the store's directory.
QUORVANE_ROCKSDB_CALL inline std::string text(rocksdb::DB* db, rocksdb::Status const& status) {
  return impl::named_as_given(db != nullptr ? db->GetEnv() : nullptr, status.ToString());
}

// True when found, false for an absent key; throws for every other failure.
inline bool found(rocksdb::DB* db, rocksdb::Status const& status) {
  if (status.ok()) return true;
  if (status.IsNotFound()) return false;
  throw impl::store_failure("Unable to read from the model store at " + store_name(db) + ": " + text(db, status));
}

QUORVANE_ROCKSDB_CALL inline void check_write(rocksdb::DB* db, rocksdb::Status const& status) {
  if (!status.ok()) {
    throw impl::store_failure("Unable to write to the model store at " + store_name(db) + ": " + text(db, status));
  }
}

// Call when the iterator is no longer valid: an iteration that ended early fails.
QUORVANE_ROCKSDB_CALL inline void check_iteration(rocksdb::DB* db, rocksdb::Iterator const& it) {
  rocksdb::Status const status = it.status();
  if (!status.ok()) {
    throw impl::store_failure("Unable to read from the model store at " + store_name(db) + ": " + text(db, status));
  }
}

// Valid, else the iteration's end after its status was checked.
QUORVANE_ROCKSDB_CALL inline bool valid(rocksdb::DB* db, rocksdb::Iterator const& it) {
  if (it.Valid()) return true;
  check_iteration(db, it);
  return false;
}

}  // namespace rocksdb_status
}  // namespace quorvane

#endif
