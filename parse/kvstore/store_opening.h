// How a model store is opened: the options it is opened with, the look at an existing
// store before an opening for writing changes anything, and the opening itself, judged
// (a model's store: its schema record decides) or not.
//
// Internal to the store's sources (it includes RocksDB's headers). Stateless; openings
// of different stores may run on several threads.
#ifndef QUORVANE_PARSE_KVSTORE_STORE_OPENING_H
#define QUORVANE_PARSE_KVSTORE_STORE_OPENING_H

#include <quorvane/parse/kvstore/rocks_db_file_storage.h>

#include <rocksdb/db.h>
#include <rocksdb/env.h>

#include <memory>
#include <string>

namespace quorvane {
namespace impl {

// What an opening gave: its state; the database, behind the buffer of deferred batches,
// where it opened (or kept it read-only); why (the failure: RocksDB's status text, the
// refusal or the error of the first reads; or why it was kept read-only); and what it
// read before anything was written.
struct opened_store {
  // A value made without a state is a failure: only the look before writing says that an
  // opening may go on.
  enum state_type { failed, may_go_on, opened_for_writing, opened_read_only, kept_read_only };
  state_type state = failed;
  // The env the database reaches its files through, where one was made for it.
  std::unique_ptr<rocksdb::Env> env;
  // Declared after env: it goes first.
  std::unique_ptr<rocksdb::DB> db;
  std::string why;
  rocks_db_file_storage::opening_look look;

  bool read_only() const { return state != opened_for_writing; }
};
// Opens the store at path as the mode asks, with env (null: the default env) beneath the
// store's own file system. The database is handed out behind the buffer of deferred
// batches, which writes with write_options. Throws nothing for a failed opening: the
// result says why.
opened_store open_database(std::string const& path, rocks_db_file_storage::opening mode, file* owner,
                           rocksdb_write_options const* write_options, rocksdb::Env* env);

// The largest number of a type-declaration instance in the store; 0 when it holds none.
// Throws quorvane::exception where the store cannot be read.
unsigned long largest_type_number(rocksdb::DB* db);

// What the store's schema record says, logging nothing.
rocks_db_file_storage::opening_look look_at_schema_record(rocksdb::DB* db, file* owner);

}  // namespace impl
}  // namespace quorvane

#endif
