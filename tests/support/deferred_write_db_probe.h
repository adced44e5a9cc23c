// What the tests read of a store's buffer of deferred batches beyond its interface.
#ifndef QUORVANE_TESTS_SUPPORT_DEFERRED_WRITE_DB_PROBE_H
#define QUORVANE_TESTS_SUPPORT_DEFERRED_WRITE_DB_PROBE_H

#include <quorvane/parse/kvstore/deferred_write_db.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quorvane {
namespace impl {

struct deferred_write_db_probe {
  // How many blocks of memory the two buffers hold copies of keys and values in: what a
  // refused batch copied is given back, so refusals do not raise it.
  static std::size_t copy_blocks(deferred_write_db& db) {
    std::lock_guard<std::mutex> lock(db.mutex_);
    return db.filling_.blocks.size() + db.filling_.large.size() + db.written_.blocks.size() +
           db.written_.large.size();
  }
  // How many operations the batch that a failed write built of a held buffer holds, and
  // so hands to RocksDB as it is: the filling buffer's, else the one before it; 0 when
  // neither keeps one (the next write builds the buffer anew).
  static std::uint32_t kept_batch_operations(deferred_write_db& db) {
    std::lock_guard<std::mutex> lock(db.mutex_);
    // The buffer before is its writer thread's until that is done.
    db.wait_for_writer_().PermitUncheckedError();
    if (db.filling_.built) return db.filling_.built->Count();
    if (db.written_.built) return db.written_.built->Count();
    return 0;
  }
};

}  // namespace impl
}  // namespace quorvane

#endif
