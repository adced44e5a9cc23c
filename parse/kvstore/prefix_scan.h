// A walk over the keys of a model store's database that begin with one prefix, in key
// order, and the deletion of all of them. The walk's iterator is bounded by the end of
// the prefix: keys deleted one by one leave tombstones until a compaction, and a seek
// without a bound would pass over every tombstone up to the next live key, however far
// beyond the prefix that is.
//
// Borrows the database, which must outlive the walk. One walk is used by one thread;
// walks of one database may run on several. Internal to the store's sources: it includes
// RocksDB's headers.
#ifndef QUORVANE_PARSE_KVSTORE_PREFIX_SCAN_H
#define QUORVANE_PARSE_KVSTORE_PREFIX_SCAN_H

#include <quorvane/parse/kvstore/rocksdb_views.h>

#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/slice.h>
#include <rocksdb/write_batch.h>

#include <string>

namespace quorvane {
namespace impl {

class prefix_scan {
 public:
  // Positioned on the first key under prefix, as the database holds it now.
  prefix_scan(rocksdb::DB* db, std::string const& prefix);
  // The iterator holds the address of the bound.
  prefix_scan(prefix_scan const&) = delete;
  prefix_scan& operator=(prefix_scan const&) = delete;

  // Whether it stands on a key. Throws quorvane::exception when RocksDB failed to read.
  bool valid() const;
  rocksdb::Slice key() const;
  rocksdb::Slice value() const;
  void next();

 private:
  rocksdb::DB* db_;
  std::string end_;
  rocksdb::Slice bound_;
  rocksdb::ReadOptions options_;
  rocksdb_iterator_ptr it_;
};

// Adds a point deletion of every key under prefix, as the database holds it now, to
// batch. A range deletion would need no walk, but every later iterator sorts all range
// deletions of the memtable again, so that a run of them costs the square of its length.
// A batch that already holds writes under prefix (a store's open batch: the walk does not
// see them) gets one range deletion instead, which covers those writes too.
void delete_keys_under(rocksdb::DB* db, std::string const& prefix, rocksdb::WriteBatch& batch,
                       bool batch_holds_writes = false);

}  // namespace impl
}  // namespace quorvane

#endif
