#include <quorvane/parse/kvstore/store_creation.h>

#include <quorvane/parse/kvstore/rocksdb_status.h>

#include <rocksdb/db.h>
#include <rocksdb/env.h>
#include <rocksdb/file_system.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {
namespace impl {
namespace {

namespace fs = std::filesystem;

// The lock file RocksDB locks in a store's directory.
constexpr char lock_file[] = "LOCK";

// The LOCK file of the directory a store is made in, taken before anything is made there
// and held until the creation is settled. RocksDB lets go of its lock when an open fails,
// after which another opener could begin to make the store: as the file system of the
// creation, this hands RocksDB the lock already held when it asks for that file, and
// ignores RocksDB letting go of it. RocksDB tells the locks of a process apart by name,
// so the name is formed as RocksDB forms it: the directory as given, then "/LOCK".
class creation_lock : public rocksdb::FileSystemWrapper {
 public:
  creation_lock(std::shared_ptr<rocksdb::FileSystem> const& file_system, std::string const& directory)
      : rocksdb::FileSystemWrapper(file_system), name_(directory + "/" + lock_file) {}
  ~creation_lock() override { release(); }
  char const* Name() const override { return "quorvane_creation_lock"; }

  // Not OK when another opener holds the lock or the file cannot be made; RocksDB's text.
  QUORVANE_ROCKSDB_CALL rocksdb::Status take() {
    return target()->LockFile(name_, rocksdb::IOOptions(), &held_, nullptr);
  }
  QUORVANE_ROCKSDB_CALL void release() {
    if (held_ == nullptr) return;
    target()->UnlockFile(held_, rocksdb::IOOptions(), nullptr).PermitUncheckedError();
    held_ = nullptr;
  }

  QUORVANE_ROCKSDB_CALL rocksdb::IOStatus LockFile(std::string const& name, rocksdb::IOOptions const& options,
                                                   rocksdb::FileLock** lock,
                                                   rocksdb::IODebugContext* debug) override {
    if (held_ == nullptr || name != name_) return target()->LockFile(name, options, lock, debug);
    *lock = &handed_;
    return rocksdb::IOStatus::OK();
  }
  QUORVANE_ROCKSDB_CALL rocksdb::IOStatus UnlockFile(rocksdb::FileLock* lock, rocksdb::IOOptions const& options,
                                                     rocksdb::IODebugContext* debug) override {
    if (lock == &handed_) return rocksdb::IOStatus::OK();
    return target()->UnlockFile(lock, options, debug);
  }

 private:
  std::string const name_;
  rocksdb::FileLock* held_ = nullptr;
  rocksdb::FileLock handed_;
};

// Makes an empty store in directory by RocksDB's own creation, with `lock` held, and
// closes it again.
QUORVANE_ROCKSDB_CALL rocksdb::Status make_store(rocksdb::Options options, std::shared_ptr<creation_lock> const& lock,
                                                 std::string const& directory) {
  std::unique_ptr<rocksdb::Env> const env = rocksdb::NewCompositeEnv(lock);
  options.env = env.get();
  options.create_if_missing = true;
  rocksdb::DB* db = nullptr;
  rocksdb::Status status = rocksdb::DB::Open(options, directory, &db);
  if (status.ok()) status = db->Close();
  delete db;
  return status;
}

// True for a directory that holds nothing, or nothing but a lock file (what a failed
// creation leaves); false also when it cannot be listed.
bool holds_nothing_but_a_lock(fs::path const& directory) {
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != lock_file) return false;
  }
  return !ec;
}

// The lock file stays: another opener may have it open to lock it, and once it was
// removed, a third could make and lock a new one while that opener locks the old one,
// and both would make the store.
void remove_all_but_the_lock(fs::path const& directory) {
  std::error_code ec;
  std::vector<fs::path> made;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != lock_file) made.push_back(it->path());
  }
  for (auto const& entry : made) fs::remove_all(entry, ec);
}

// ".<name>.new-", how the names of the hidden folders of a store named name begin. A long
// name is cut so that the process id and the counter that follow still fit in a name.
std::string hidden_stem(fs::path const& place) {
  // The dot, ".new-", a process id of up to 10 digits, "-", a counter of up to 20.
  std::size_t const room = NAME_MAX - (1 + 5 + 10 + 1 + 20);
  std::string name = place.filename().string();
  if (name.size() > room) name.resize(room);
  return "." + name + ".new-";
}

// The process that made the hidden folder name (stem, digits, "-", digits); 0 for a name
// of any other form.
pid_t maker_of(std::string const& name, std::string const& stem) {
  if (name.compare(0, stem.size(), stem) != 0) return 0;
  auto const digits = [&](std::size_t& at) {
    std::size_t const start = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    return at - start;
  };
  std::size_t at = stem.size();
  std::size_t const start = at;
  std::size_t const pid_digits = digits(at);
  if (pid_digits == 0 || pid_digits > 10 || at == name.size() || name[at] != '-') return 0;
  ++at;
  if (digits(at) == 0 || at != name.size()) return 0;
  unsigned long const pid = std::stoul(name.substr(start, pid_digits));
  return pid <= static_cast<unsigned long>(INT_MAX) ? static_cast<pid_t>(pid) : 0;
}

// A process that exists but may not be signalled is alive too.
bool is_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the hidden folders of place's name whose maker is gone: its process no longer
// runs and nobody holds the folder's lock. A process lets go of its locks when it dies;
// the lock also keeps the folder of a live maker whose process id means nothing here
// (another process namespace sharing the directory).
void remove_dead_leftovers(std::shared_ptr<rocksdb::FileSystem> const& file_system, fs::path const& place) {
  fs::path const parent = place.has_parent_path() ? place.parent_path() : fs::path(".");
  std::string const stem = hidden_stem(place);
  std::error_code ec;
  std::vector<fs::path> dead;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    pid_t const maker = maker_of(it->path().filename().string(), stem);
    std::error_code type_ec;
    if (maker <= 0 || maker == ::getpid() || is_running(maker)) continue;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) dead.push_back(it->path());
  }
  for (auto const& folder : dead) {
    creation_lock lock(file_system, folder.string());
    if (lock.take().ok()) fs::remove_all(folder, ec);
  }
}

// 0, or the reason hidden did not become place. What is at place is never replaced.
int move_into_place(fs::path const& hidden, fs::path const& place) {
  if (::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, place.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system that cannot refuse to replace: what appears between this look and the
  // rename is all that may be replaced.
  struct stat there {};
  if (::lstat(place.c_str(), &there) == 0) return EEXIST;
  return std::rename(hidden.c_str(), place.c_str()) == 0 ? 0 : errno;
}

// Makes the store in a hidden folder beside place, under the folder's own lock, and moves
// it into place when whole. OK also when something else took the place meanwhile and
// nothing was moved: the caller looks again.
rocksdb::Status create_beside(rocksdb::Options const& options, fs::path const& place) {
  static std::atomic<unsigned long> made{0};
  fs::path const parent = place.has_parent_path() ? place.parent_path() : fs::path(".");
  std::string const stem = (parent / hidden_stem(place)).string() + std::to_string(::getpid()) + "-";
  std::string hidden;
  for (;;) {
    hidden = stem + std::to_string(++made);
    if (::mkdir(hidden.c_str(), 0755) == 0) break;
    if (errno != EEXIST) {
      return rocksdb::Status::IOError("While making a folder for the new store beside it", std::strerror(errno));
    }
  }
  auto const lock = std::make_shared<creation_lock>(options.env->GetFileSystem(), hidden);
  rocksdb::Status status = lock->take();
  if (status.ok()) status = make_store(options, lock, hidden);
  if (status.ok()) {
    // Let go before the move: the lock is held under the folder's name, and once the
    // folder is the store, another thread of this process may lock the same file under
    // the store's name; letting go afterwards would let go of that thread's lock too.
    lock->release();
    int const error = move_into_place(hidden, place);
    if (error == 0) return status;
    if (error != EEXIST && error != ENOTEMPTY) {
      status = rocksdb::Status::IOError("While moving the new store into place", std::strerror(error));
    }
    // Removed under its lock, as any other remover would.
    if (!lock->take().ok()) return status;
  }
  std::error_code ec;
  fs::remove_all(hidden, ec);
  return status;
}

// Makes the store in the empty directory at path with the store's lock held throughout.
// OK without making anything when, by the time the lock is held, the directory holds
// more than a lock file: another opener's store, or something for RocksDB to judge.
rocksdb::Status create_in_place(rocksdb::Options const& options, std::string const& path) {
  auto const lock = std::make_shared<creation_lock>(options.env->GetFileSystem(), path);
  rocksdb::Status status = lock->take();
  if (!status.ok() || !holds_nothing_but_a_lock(path)) return status;
  status = make_store(options, lock, path);
  if (!status.ok()) remove_all_but_the_lock(path);
  return status;
}

enum class place_kind { missing, empty_directory, other };

// A store is made only where nothing is: a directory that holds files but no store (its
// CURRENT lost, say) must not become a new empty store, which would delete the old
// store's files as obsolete. A dangling link is no missing place: nothing is made
// through it.
place_kind look_at(std::string const& path) {
  std::error_code ec;
  fs::file_status const link = fs::symlink_status(path, ec);
  if (link.type() == fs::file_type::not_found) return place_kind::missing;
  if (ec || !fs::is_directory(path, ec) || ec) return place_kind::other;
  return holds_nothing_but_a_lock(path) ? place_kind::empty_directory : place_kind::other;
}

}  // namespace

rocksdb::Status create_store_if_missing(rocksdb::Options const& options, std::string const& path) {
  auto const& file_system = options.env->GetFileSystem();
  // A store made beside a missing place finds the place taken when another opener came
  // first: a second look opens that opener's store, or makes the store in the empty
  // directory that took the place. Bounded, as the place may come and go meanwhile.
  for (int look = 0; look < 3; ++look) {
    switch (look_at(path)) {
      case place_kind::missing: {
        fs::path place(path);
        if (!place.has_filename()) place = place.parent_path();
        remove_dead_leftovers(file_system, place);
        rocksdb::Status const status = create_beside(options, place);
        if (!status.ok()) return status;
        break;
      }
      case place_kind::empty_directory: {
        // The directory's own name: path may be "." or a link.
        std::error_code ec;
        fs::path const place = fs::canonical(path, ec);
        if (!ec) remove_dead_leftovers(file_system, place);
        return create_in_place(options, path);
      }
      case place_kind::other:
        return rocksdb::Status::OK();
    }
  }
  return rocksdb::Status::OK();
}

}  // namespace impl
}  // namespace quorvane
