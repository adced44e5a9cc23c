// The locks of model stores, as this process takes and holds them.
//
// Every opening of a store locks through store_env's file system, which opens the LOCK
// file without following a symbolic link, and opens no file, under any name, that is the
// LOCK file of a store this process holds. The locks held are kept in one process-wide
// table, by the file they lock; a child forked without exec closes its copies of their
// descriptors as it begins.
//
// Internal to the store's sources (it includes RocksDB's headers). Safe from several
// threads.
#ifndef QUORVANE_PARSE_KVSTORE_STORE_LOCKS_H
#define QUORVANE_PARSE_KVSTORE_STORE_LOCKS_H

#include <quorvane/parse/core/export.h>

#include <rocksdb/file_system.h>
#include <rocksdb/status.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct flock;

namespace rocksdb {
class Env;
}  // namespace rocksdb

namespace quorvane {
namespace impl {

// The file RocksDB locks in a store's directory.
inline constexpr char lock_file[] = "LOCK";

// file_system, but for the lock RocksDB takes on a store's LOCK file, which it takes
// itself: the file is opened without following a symbolic link (a link is refused with
// "<name> is a symbolic link: a store's lock file is never followed"), and the locks of
// this process are told apart by the file they lock, whatever path names it; any other
// file that is a held LOCK file (a hard link to it) is refused before it is opened,
// "<name> is the lock file of a store this process holds: a held lock file is never
// opened by another name", as closing it could let go of the lock. A record
// lock of the whole file, as RocksDB's, so that other processes' RocksDB sees it, held by
// the open file description; where the kernel or the file system refuses such locks, by
// the process, as RocksDB's own (what that cannot keep is said where it is taken). An
// opening refused here keeps no descriptor; a child forked without exec closes its
// copies, so that the lock stays its holder's alone.
// Returns file_system itself where it already locks so, through any wrappers. Exported
// for the tests' file systems, which wrap it to see the lock being taken.
QUORVANE_PARSE_API std::shared_ptr<rocksdb::FileSystem> store_file_system(
    std::shared_ptr<rocksdb::FileSystem> const& file_system);

// The call a store's lock is taken and let go of with: fcntl's, for record locks. Tests
// stand in for a kernel or a file system that refuses a kind of lock: call takes fcntl's
// place (null puts fcntl back), and the call it replaces is returned. Only while no lock
// is taken or let go of.
using record_lock_call = int (*)(int descriptor, int command, struct flock* lock);
QUORVANE_PARSE_API record_lock_call replace_record_lock(record_lock_call call);

// The env a store is opened with: env itself where its file system locks as
// store_file_system's does, else an env over store_file_system(its file system), put in
// `made`, which must outlive the store. Every opening asks for it before RocksDB starts
// anything: a child forked from then on is forked after a store was opened.
rocksdb::Env* store_env(rocksdb::Env* env, std::unique_ptr<rocksdb::Env>& made);

// Forks. A child forked without exec has none of its parent's threads: neither RocksDB's
// (the pools and the timer the first store opened starts for the whole process), which
// writing a store and closing one opened for writing wait for, nor a store's own writer.
// How many forks without exec lie between this process and the nearest of its ancestors,
// itself included, that opened a store before it forked: 0 where stores were opened
// before no fork, or never. Where it is not 0, every store lock is refused (so every
// opening for writing and every creation, before anything is made): "IO error: This
// process was forked without exec after a model store was opened: a forked child opens
// stores read-only only, ...". Counted by the fork handler the lock registry registers
// once a store is opened (store_env); reading it costs a load.
extern std::atomic<std::uint32_t> forks_since_stores_opened_count;
inline std::uint32_t forks_since_stores_opened() noexcept {
  return forks_since_stores_opened_count.load(std::memory_order_relaxed);
}

// What a store object a forked child inherited answers every use with (one opened while
// forks_since_stores_opened() was another number): "IO error: The store was opened before
// this process was forked without exec: a forked child neither reads nor writes its
// parent's store objects; ...".
rocksdb::Status inherited_store_refusal();

// Reads the first `most` bytes (fewer when it is shorter) of the regular file at name,
// following a symbolic link only where follow says so, unless the file is the lock file
// of a store this process holds, under any name: where that lock is the process's,
// closing a descriptor of the file would let go of it. 0, or why nothing was read (EBUSY
// for a held lock file, EINVAL for no regular file, the system's reason otherwise); size,
// when given, is set to the file's size.
int read_unless_held_lock(std::string const& name, bool follow, std::size_t most, std::string& bytes,
                          std::uint64_t* size = nullptr);

// The LOCK file of a store's directory, taken here before RocksDB's opening asks for it,
// and let go of when this goes unless RocksDB took it over. RocksDB tells the locks of a
// process apart by name, so the name is formed as RocksDB forms it: the directory as
// given, then "/LOCK". file_system is a store's (one of store_file_system).
class held_lock_file : public rocksdb::FileSystemWrapper {
 public:
  held_lock_file(std::shared_ptr<rocksdb::FileSystem> const& file_system, std::string const& directory);
  ~held_lock_file() override;

  // Not OK when another opener holds the lock or the file cannot be made; RocksDB's text.
  rocksdb::Status take();
  void release();
  // The device and inode of the file whose lock is held here; false where none is.
  bool held_file(std::uint64_t& device, std::uint64_t& inode) const;

 protected:
  // Whether name is this lock's file while it is held here.
  bool holds(std::string const& name) const { return held_ != nullptr && name == name_; }

  std::string const name_;
  rocksdb::FileLock* held_ = nullptr;
};

// The LOCK file of the directory a store is made in, taken before anything is made there
// and held until the creation is settled. RocksDB lets go of its lock when an open fails,
// after which another opener could begin to make the store: as the file system of the
// creation, this hands RocksDB the lock already held when it asks for that file, and
// ignores RocksDB letting go of it.
class creation_lock : public held_lock_file {
 public:
  using held_lock_file::held_lock_file;
  char const* Name() const override { return "quorvane_creation_lock"; }

  rocksdb::IOStatus LockFile(std::string const& name, rocksdb::IOOptions const& options, rocksdb::FileLock** lock,
                             rocksdb::IODebugContext* debug) override;
  rocksdb::IOStatus UnlockFile(rocksdb::FileLock* lock, rocksdb::IOOptions const& options,
                               rocksdb::IODebugContext* debug) override;

 private:
  rocksdb::FileLock handed_;
};

class handed_lock;

// The lock of the store at path, for an opening for writing that looks at the store
// read-only before it writes anything: taken before anything is opened, and held while
// the store is looked at, by this process alone. An opening for writing made with
// env_handing_it_over() is handed it as the lock RocksDB takes, and lets go of it when
// the database closes (or that opening fails); otherwise it is let go of when this goes.
// env is the store's (one of store_env).
class store_lock {
 public:
  store_lock(rocksdb::Env* env, std::string const& path);
  ~store_lock();
  store_lock(store_lock const&) = delete;
  store_lock& operator=(store_lock const&) = delete;

  // Not OK when another opener holds the lock or the file cannot be made; RocksDB's text.
  rocksdb::Status take();
  // An env over env's file system that hands the lock over; it must outlive the database.
  std::unique_ptr<rocksdb::Env> env_handing_it_over() const;
  // The device and inode of the LOCK file locked, while the lock is held here (taken, not
  // yet handed over); false otherwise.
  bool held_file(std::uint64_t& device, std::uint64_t& inode) const;

 private:
  std::shared_ptr<handed_lock> lock_;
};

}  // namespace impl
}  // namespace quorvane

#endif
