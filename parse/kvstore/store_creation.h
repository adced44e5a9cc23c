// How a model store comes into being when it is opened for writing and none is there yet.
//
// An existing empty directory takes the store in place, so that it keeps what is its
// own (owner, mode, ACLs, extended attributes, a file system mounted on it). Where
// nothing is, the store is made in a hidden folder beside the path,
// ".<name>.new-<pid>-<n>", and moved into place once whole. Either way the store's own
// lock (the LOCK file RocksDB locks) is held from before anything is made until the
// creation is settled, and is what decides between two creators: a creation that fails
// removes what it made only while it holds that lock, and one that finds the lock held
// by another opener makes and removes nothing. A hidden folder whose process is gone and
// whose lock nobody holds (a creator killed mid-way) is removed by the next opening for
// writing of the same name. A directory that holds only what a creation writes before
// CURRENT, each file as it writes it (the one it was making may still be empty; its lock
// file among them), and whose lock nobody holds, is a creation killed in place: the next
// creation clears it. A directory that holds anything else but no store, a user's file
// that merely has the name of one of those files too, is refused untouched.
//
// Every opening of a store locks through store_env's file system, which opens the LOCK
// file without following a symbolic link, and opens no file, under any name, that is the
// LOCK file of a store this process holds.
//
// Internal to the store's sources (it includes RocksDB's headers). Stateless apart from a
// process-wide counter that numbers the hidden folders and the process-wide table of the
// store locks held; safe from several threads.
#ifndef QUORVANE_PARSE_KVSTORE_STORE_CREATION_H
#define QUORVANE_PARSE_KVSTORE_STORE_CREATION_H

#include <quorvane/parse/core/export.h>

#include <rocksdb/options.h>
#include <rocksdb/status.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct flock;

namespace rocksdb {
class Env;
class FileSystem;
}  // namespace rocksdb

namespace quorvane {
namespace impl {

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
// `made`, which must outlive the store.
rocksdb::Env* store_env(rocksdb::Env* env, std::unique_ptr<rocksdb::Env>& made);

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

// Reads the first `most` bytes (fewer when it is shorter) of the regular file at name,
// following a symbolic link only where follow says so, unless the file is the lock file
// of a store this process holds, under any name: where that lock is the process's,
// closing a descriptor of the file would let go of it. 0, or why nothing was read (EBUSY
// for a held lock file, EINVAL for no regular file, the system's reason otherwise); size,
// when given, is set to the file's size.
int read_unless_held_lock(std::string const& name, bool follow, std::size_t most, std::string& bytes,
                          std::uint64_t* size = nullptr);

// Makes a new, empty store at path (closed again) when path is missing, is an empty
// directory, or holds only what a creation killed before CURRENT left, as it wrote it
// (cleared first); a lone empty LOCK file counts as such. OK without making anything where a store is (and
// then removes the hidden folders of creators that died beside it) or where path is no
// directory, for RocksDB to judge; also when another opener's store took the place
// first: the caller then opens what is there, as it does any existing store. A
// directory that holds anything else but no store is refused, untouched: "Invalid
// argument: The directory is not empty and holds no store: it holds \"<entry>\"" (or
// ": its CURRENT names no manifest there"). A failure's status says why (RocksDB's text,
// or which step of the creation failed and the system's reason). options are those the
// store will be opened with; their env (one of store_env) is how the file system is
// reached.
rocksdb::Status create_store_if_missing(rocksdb::Options const& options, std::string const& path);

// As create_store_if_missing, but for an opening that makes no store: where none is yet
// (path missing, an empty directory, or one that holds only what a creation writes before
// CURRENT) nothing is made, cleared, locked or removed, and the status says so: "Invalid
// argument: No store is there: " and "the path names nothing", "the directory is empty"
// or "the directory holds only what an unfinished creation wrote".
rocksdb::Status find_store(rocksdb::Options const& options, std::string const& path);

}  // namespace impl
}  // namespace quorvane

#endif
