// Helpers shared by the store tests: the fixed-width number encoding of stored values,
// declarations of the test schema by name, the message of a thrown exception, and the
// count of range deletions a store was given.
#ifndef QUORVANE_TESTS_PARSE_KVSTORE_KVSTORE_TEST_SUPPORT_H
#define QUORVANE_TESTS_PARSE_KVSTORE_KVSTORE_TEST_SUPPORT_H

#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/kvstore/rocks_db_file_storage.h>

#include "support/expect_throw.h"
#include "support/test_schema.h"

#include <gtest/gtest.h>

#include <rocksdb/db.h>
#include <rocksdb/table_properties.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

namespace kvstore_test {

// A number field: 8 bytes, least significant first.
inline std::string le(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i, v >>= 8) out += static_cast<char>(v & 0xff);
  return out;
}

using quorvane::test::decl;
using quorvane::test::error_text;

// The range deletions the store was given so far. Its memtable is flushed first, so that
// the tables' properties count every one (the compaction at close drops those that cover
// nothing). The database is reached through its virtual interface only.
__attribute__((no_sanitize("vptr"))) inline std::uint64_t range_deletions(
    quorvane::impl::rocks_db_file_storage& store) {
  store.make_durable();
  rocksdb::TablePropertiesCollection tables;
  if (!store.db_->GetPropertiesOfAllTables(&tables).ok()) ADD_FAILURE() << "no table properties";
  std::uint64_t total = 0;
  for (auto const& table : tables) total += table.second->num_range_deletions;
  return total;
}

// Whether another process finds the record lock on `lock` taken, as another process's
// RocksDB would: a second writer is refused while it is.
inline bool locked_elsewhere(std::filesystem::path const& lock) {
  pid_t const other = ::fork();
  if (other == 0) {
    int const descriptor = ::open(lock.c_str(), O_RDWR);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    bool const taken = descriptor >= 0 && ::fcntl(descriptor, F_SETLK, &whole) == -1 &&
                       (errno == EAGAIN || errno == EACCES);
    _exit(taken ? 0 : 1);
  }
  int status = -1;
  return ::waitpid(other, &status, 0) == other && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kvstore_test

#endif
