/*
 * Walks the keys of a RocksDB database that begin with a prefix, stopping at an upper bound
 * computed from it; delete_keys_under uses the same bound to add deletions of those keys to a
 * batch, either as one range deletion or by scanning key by key.
 */
#include <quorvane/parse/kvstore/prefix_scan.h>

#include <quorvane/parse/kvstore/rocksdb_status.h>

namespace quorvane {
namespace impl {
namespace {

// The first text after every text that begins with prefix; empty when there is none
// (a prefix of 0xff bytes only).
std::string end_of(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xffu) prefix.pop_back();
  // Example: prefix "ab" followed by 0xff loses the 0xff and becomes "ac", which sorts after every
  // key that starts with the prefix.
  if (!prefix.empty()) prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

}  // namespace

QUORVANE_ROCKSDB_CALL prefix_scan::prefix_scan(rocksdb::DB* db, std::string const& prefix)
    : db_(db), end_(end_of(prefix)), bound_(end_) {
  // An empty end means the prefix is all 0xff bytes; every key at or after such a prefix begins
  // with it, so the scan needs no bound.
  if (!end_.empty()) options_.iterate_upper_bound = &bound_;
  it_.reset(db_->NewIterator(options_));
  it_->Seek(prefix);
}

bool prefix_scan::valid() const { return rocksdb_status::valid(db_, *it_); }

QUORVANE_ROCKSDB_CALL rocksdb::Slice prefix_scan::key() const { return it_->key(); }

QUORVANE_ROCKSDB_CALL rocksdb::Slice prefix_scan::value() const { return it_->value(); }

QUORVANE_ROCKSDB_CALL void prefix_scan::next() { it_->Next(); }

QUORVANE_ROCKSDB_CALL void delete_keys_under(rocksdb::DB* db, std::string const& prefix, rocksdb::WriteBatch& batch,
                                             bool batch_holds_writes) {
  std::string const end = end_of(prefix);
  // A scan sees only keys already in the database, while a range deletion also covers keys this
  // batch itself wrote under the prefix.
  if (batch_holds_writes && !end.empty()) {
    batch.DeleteRange(prefix, end).PermitUncheckedError();
    return;
  }
  for (prefix_scan scan(db, prefix); scan.valid(); scan.next()) batch.Delete(scan.key()).PermitUncheckedError();
}

}  // namespace impl
}  // namespace quorvane
