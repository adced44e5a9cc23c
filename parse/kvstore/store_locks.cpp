#include <quorvane/parse/kvstore/store_locks.h>

#include <quorvane/parse/kvstore/anchored_file_system.h>
#include <quorvane/parse/kvstore/rocksdb_status.h>

#include <rocksdb/env.h>
#include <rocksdb/file_system.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {
namespace impl {
namespace {

// A lock this process holds on a LOCK file; its descriptor holds the record lock.
struct held_lock : rocksdb::FileLock {
  int descriptor = -1;
  // The lock is the process's, not the open file description's (see lock_whole).
  bool per_process = false;
  std::pair<dev_t, ino_t> file;
  // Other descriptors of the file, which refused openings opened: closing one would let go
  // of a lock held by the process, so they are closed with it.
  std::vector<int> set_aside;

  void keep_until_let_go(int other) noexcept {
    if (!per_process) {
      ::close(other);
      return;
    }
    try {
      set_aside.push_back(other);
    } catch (...) {
      // Left open for good rather than let go of the lock.
    }
  }
  void close_all() noexcept {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
    for (int const other : set_aside) ::close(other);
    set_aside.clear();
  }
};

// The locks this process holds, by the file they lock: two openings of one store in one
// process are told apart here, so that the second is refused in RocksDB's words.
struct lock_holding {
  std::string name;
  std::int64_t acquire_time;
  std::uint64_t acquiring_thread;
  held_lock* lock;
};

std::map<std::pair<dev_t, ino_t>, lock_holding>& holdings();

// A child forked without exec shares the holder's open file descriptions, and with them
// its locks: it would keep the store locked after the holder died, and letting go there
// would let go of the holder's lock. The child closes its copies (the locks stay with the
// holder) and keeps the holdings, so that it still refuses to open those stores.
void lock_holdings() noexcept;
void unlock_holdings() noexcept;
void drop_inherited_locks() noexcept;

std::mutex& holdings_mutex() {
  static std::mutex* const mutex = [] {
    auto* const made = new std::mutex;
    ::pthread_atfork(lock_holdings, unlock_holdings, drop_inherited_locks);
    return made;
  }();
  return *mutex;
}
std::map<std::pair<dev_t, ino_t>, lock_holding>& holdings() {
  static auto* const held = new std::map<std::pair<dev_t, ino_t>, lock_holding>;
  return *held;
}

// A store was opened in this process, or in the one it was forked from.
std::atomic<bool> stores_opened{false};

void lock_holdings() noexcept { holdings_mutex().lock(); }
void unlock_holdings() noexcept { holdings_mutex().unlock(); }
void drop_inherited_locks() noexcept {
  for (auto& [file, holding] : holdings()) holding.lock->close_all();
  if (stores_opened.load(std::memory_order_relaxed)) {
    forks_since_stores_opened_count.fetch_add(1, std::memory_order_relaxed);
  }
  holdings_mutex().unlock();
}

// A failed call's status in RocksDB's words.
rocksdb::IOStatus io_error(std::string const& context, std::string const& name, int error) {
  std::string const message = context + ": " + name;
  if (error == ENOSPC) return rocksdb::IOStatus::NoSpace(message, std::strerror(error));
  return rocksdb::IOStatus::IOError(message, std::strerror(error));
}

// Whether the file is the lock file of a store this process holds. Under holdings_mutex.
bool is_held_lock(struct stat const& file) {
  return S_ISREG(file.st_mode) && holdings().count({file.st_dev, file.st_ino}) != 0;
}

// Why a file of a store is not opened: it is the lock file of a store this process holds,
// under another name (a hard link). Where the lock is the process's, closing any
// descriptor of the file lets go of it, and another process could then write the store.
rocksdb::IOStatus held_lock_refusal(std::string const& name) {
  return rocksdb::IOStatus::IOError(name + " is the lock file of a store this process holds",
                                    "a held lock file is never opened by another name");
}

// Why a forked child takes no store's lock, and so opens no store for writing.
rocksdb::IOStatus forked_child_refusal() {
  return rocksdb::IOStatus::IOError(
      "This process was forked without exec after a model store was opened",
      "a forked child opens stores read-only only, as it has none of RocksDB's threads, which writing waits for");
}

}  // namespace

int read_unless_held_lock(std::string const& name, bool follow, std::size_t most, std::string& bytes,
                          std::uint64_t* size) {
  bytes.clear();
  // From the look until the descriptor is closed: no lock of this process is taken on the
  // file meanwhile, which the close would let go of.
  std::lock_guard<std::mutex> const guard(holdings_mutex());
  struct stat named {};
  if ((follow ? ::stat(name.c_str(), &named) : ::lstat(name.c_str(), &named)) != 0) return errno;
  if (is_held_lock(named)) return EBUSY;
  if (!S_ISREG(named.st_mode)) return EINVAL;
  int const descriptor = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (descriptor < 0) return errno;
  struct stat opened {};
  if (::fstat(descriptor, &opened) != 0) {
    int const error = errno;
    ::close(descriptor);
    return error;
  }
  if (is_held_lock(opened)) {
    // Put at the name since the look: this descriptor stays open as long as the lock.
    holdings().at({opened.st_dev, opened.st_ino}).lock->keep_until_let_go(descriptor);
    return EBUSY;
  }
  if (!S_ISREG(opened.st_mode)) {
    ::close(descriptor);
    return EINVAL;
  }
  bytes.resize(most);
  std::size_t got = 0;
  int error = 0;
  while (got < most) {
    ssize_t const read = ::read(descriptor, &bytes[got], most - got);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) error = errno;
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  ::close(descriptor);
  bytes.resize(got);
  if (size != nullptr) *size = static_cast<std::uint64_t>(opened.st_size);
  return error;
}

namespace {

std::atomic<record_lock_call> record_lock_stand_in{nullptr};

int fcntl_record_lock(int descriptor, int command, struct flock* lock) { return ::fcntl(descriptor, command, lock); }

// fcntl, or what a test put in its place.
record_lock_call record_lock() {
  record_lock_call const stand_in = record_lock_stand_in.load();
  return stand_in != nullptr ? stand_in : fcntl_record_lock;
}

// Locks the whole file for writing with a record lock, as RocksDB does, so that other
// processes' RocksDB sees it: the open file description's lock where the kernel and the
// file system have such locks; where they refuse them (EINVAL), the process's, the lock
// RocksDB itself takes, and per_process says so. That one keeps what the other keeps but
// for one thing: closing any descriptor of the file in this process lets go of it. The
// stores never close one while the process holds the file (an opening of a held file is
// refused before the file is opened, and a descriptor opened on one all the same stays
// open as long as the lock), but a part of the program that opens and closes a held
// store's LOCK file itself lets go of the store's lock. A child forked without exec never
// shares a process's lock. 0, or why the file was not locked.
int lock_whole(int descriptor, bool& per_process) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  per_process = false;
  if (record_lock()(descriptor, F_OFD_SETLK, &whole) == 0) return 0;
  if (errno != EINVAL) return errno;
  per_process = true;
  whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return record_lock()(descriptor, F_SETLK, &whole) == 0 ? 0 : errno;
}

// Takes the locks of stores itself: RocksDB opens a LOCK file with O_CREAT and follows a
// symbolic link there, making the file the link names wherever it is, as whoever opens
// the store. This one never follows a link, and tells the locks of this process apart by
// the file, not by its path. RocksDB opens every other file of a store here too: one that
// is the lock file of a store this process holds, linked under another name, is refused
// before it is opened. Every name is reached as reached() says, through the descriptor of
// an anchored store's directory.
class store_lock_file_system : public calls_by_name<store_lock_file_system> {
 public:
  static char const* kClassName() { return "quorvane_store_lock"; }
  explicit store_lock_file_system(std::shared_ptr<rocksdb::FileSystem> const& file_system)
      : calls_by_name(file_system) {}
  char const* Name() const override { return kClassName(); }

  rocksdb::IOStatus LockFile(std::string const& name, rocksdb::IOOptions const&, rocksdb::FileLock** lock,
                             rocksdb::IODebugContext*) override {
    *lock = nullptr;
    // Every opening for writing and every creation takes a lock first: refused here, a
    // forked child writes nothing (see forks_since_stores_opened).
    if (forks_since_stores_opened() != 0) return forked_child_refusal();
    // From the opening of the file until its descriptor is known to the holdings (or
    // closed again), under the mutex the fork handler takes: a fork from another thread
    // never copies a descriptor of a LOCK file that the child does not close, which would
    // keep the lock in the child after its parent let go of it or died.
    std::lock_guard<std::mutex> const guard(holdings_mutex());
    // A file this process holds is refused before it is opened: the lock may be the
    // process's, which closing a descriptor of the file would let go of.
    std::string buffer;
    std::string const& at = reached(name, buffer);
    struct stat named {};
    if (::lstat(at.c_str(), &named) == 0 && S_ISREG(named.st_mode)) {
      auto const held = holdings().find({named.st_dev, named.st_ino});
      if (held != holdings().end()) return held_here(held->second, name);
    }
    int const descriptor = ::open(at.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) {
      int const error = errno;
      struct stat link {};
      if (error == ELOOP && ::lstat(at.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        return rocksdb::IOStatus::IOError(name + " is a symbolic link", "a store's lock file is never followed");
      }
      return io_error("while open a file for lock", name, error);
    }
    struct stat opened {};
    if (::fstat(descriptor, &opened) != 0) {
      int const error = errno;
      ::close(descriptor);
      return io_error("While lock file", name, error);
    }
    std::pair<dev_t, ino_t> const file{opened.st_dev, opened.st_ino};
    auto const held = holdings().find(file);
    if (held != holdings().end()) {
      // A held file put at the name since it was looked at.
      held->second.lock->keep_until_let_go(descriptor);
      return held_here(held->second, name);
    }
    bool per_process = false;
    if (int const error = lock_whole(descriptor, per_process)) {
      // The process holds no lock on the file either: closing lets go of nothing.
      ::close(descriptor);
      return io_error("While lock file", name, error);
    }
    auto made = std::make_unique<held_lock>();
    made->descriptor = descriptor;
    made->per_process = per_process;
    made->file = file;
    holdings()[file] = {name, static_cast<std::int64_t>(std::time(nullptr)),
                        static_cast<std::uint64_t>(::pthread_self()), made.get()};
    *lock = made.release();
    return rocksdb::IOStatus::OK();
  }

  rocksdb::IOStatus UnlockFile(rocksdb::FileLock* lock, rocksdb::IOOptions const&, rocksdb::IODebugContext*) override {
    std::unique_ptr<held_lock> const held(static_cast<held_lock*>(lock));
    std::lock_guard<std::mutex> const guard(holdings_mutex());
    // A forked child's copy was closed as it began: the lock is its parent's.
    int error = 0;
    if (held->descriptor >= 0) {
      struct flock whole {};
      whole.l_type = F_UNLCK;
      whole.l_whence = SEEK_SET;
      error = record_lock()(held->descriptor, held->per_process ? F_SETLK : F_OFD_SETLK, &whole) == -1 ? errno : 0;
    }
    held->close_all();
    std::string name;
    auto const holding = holdings().find(held->file);
    if (holding != holdings().end()) {
      name = holding->second.name;
      holdings().erase(holding);
    }
    return error == 0 ? rocksdb::IOStatus::OK() : io_error("unlock", name, error);
  }

 private:
  friend calls_by_name<store_lock_file_system>;

  // call with the name reached, unless it opens a held lock file.
  template <typename Call>
  static rocksdb::IOStatus pass(by_name what, Call const& call, std::string const& name) {
    std::string buffer;
    std::string const& at = reached(name, buffer);
    if (what == by_name::opens && names_held_lock(at)) return held_lock_refusal(name);
    return call(at);
  }
  // call with both names reached, unless it opens a held lock file: the first such name is
  // refused.
  template <typename Call>
  static rocksdb::IOStatus pass(by_name what, Call const& call, std::string const& first, std::string const& second) {
    std::string buffers[2];
    std::string const& first_at = reached(first, buffers[0]);
    std::string const& second_at = reached(second, buffers[1]);
    if (what == by_name::opens) {
      if (names_held_lock(first_at)) return held_lock_refusal(first);
      if (names_held_lock(second_at)) return held_lock_refusal(second);
    }
    return call(first_at, second_at);
  }

  // The name, links followed as an opening follows them, is a held lock file. A file put
  // at the name between this look and the opening is not seen: the look narrows that to
  // the moment, where only a rename inside the store's directory can bring one.
  static bool names_held_lock(std::string const& name) {
    struct stat named {};
    if (::stat(name.c_str(), &named) != 0) return false;
    std::lock_guard<std::mutex> const guard(holdings_mutex());
    return is_held_lock(named);
  }

  // The refusal of a file this process holds, in RocksDB's words.
  static rocksdb::IOStatus held_here(lock_holding const& holding, std::string const& name) {
    return io_error("lock hold by current process, acquire time " + std::to_string(holding.acquire_time) +
                        " acquiring thread " + std::to_string(holding.acquiring_thread),
                    name, ENOLCK);
  }
};

// True when file_system, or one it wraps, is a store_lock_file_system.
QUORVANE_ROCKSDB_CALL bool locks_stores(rocksdb::FileSystem const& file_system) {
  for (rocksdb::Customizable const* layer = &file_system; layer != nullptr; layer = layer->Inner()) {
    if (std::strcmp(layer->Name(), store_lock_file_system::kClassName()) == 0) return true;
  }
  return false;
}

}  // namespace

record_lock_call replace_record_lock(record_lock_call call) { return record_lock_stand_in.exchange(call); }

std::shared_ptr<rocksdb::FileSystem> store_file_system(std::shared_ptr<rocksdb::FileSystem> const& file_system) {
  if (locks_stores(*file_system)) return file_system;
  return std::make_shared<store_lock_file_system>(file_system);
}

QUORVANE_ROCKSDB_CALL rocksdb::Env* store_env(rocksdb::Env* env, std::unique_ptr<rocksdb::Env>& made) {
  // Before RocksDB starts its threads: a child forked from now on counts as forked after a
  // store was opened. The fork handlers are registered with the holdings.
  if (!stores_opened.load(std::memory_order_relaxed)) {
    holdings_mutex();
    stores_opened.store(true, std::memory_order_relaxed);
  }
  std::shared_ptr<rocksdb::FileSystem> const& file_system = env->GetFileSystem();
  if (locks_stores(*file_system)) return env;
  made = rocksdb::NewCompositeEnv(store_file_system(file_system));
  return made.get();
}

held_lock_file::held_lock_file(std::shared_ptr<rocksdb::FileSystem> const& file_system, std::string const& directory)
    : rocksdb::FileSystemWrapper(file_system), name_(directory + "/" + lock_file) {}

held_lock_file::~held_lock_file() { release(); }

QUORVANE_ROCKSDB_CALL rocksdb::Status held_lock_file::take() {
  return target()->LockFile(name_, rocksdb::IOOptions(), &held_, nullptr);
}

bool held_lock_file::held_file(std::uint64_t& device, std::uint64_t& inode) const {
  if (held_ == nullptr) return false;
  std::lock_guard<std::mutex> const guard(holdings_mutex());
  for (auto const& [file, holding] : holdings()) {
    if (static_cast<rocksdb::FileLock*>(holding.lock) != held_) continue;
    device = static_cast<std::uint64_t>(file.first);
    inode = static_cast<std::uint64_t>(file.second);
    return true;
  }
  return false;
}

QUORVANE_ROCKSDB_CALL void held_lock_file::release() {
  if (held_ == nullptr) return;
  target()->UnlockFile(held_, rocksdb::IOOptions(), nullptr).PermitUncheckedError();
  held_ = nullptr;
}

QUORVANE_ROCKSDB_CALL rocksdb::IOStatus creation_lock::LockFile(std::string const& name,
                                                                rocksdb::IOOptions const& options,
                                                                rocksdb::FileLock** lock,
                                                                rocksdb::IODebugContext* debug) {
  if (!holds(name)) return target()->LockFile(name, options, lock, debug);
  *lock = &handed_;
  return rocksdb::IOStatus::OK();
}

QUORVANE_ROCKSDB_CALL rocksdb::IOStatus creation_lock::UnlockFile(rocksdb::FileLock* lock,
                                                                  rocksdb::IOOptions const& options,
                                                                  rocksdb::IODebugContext* debug) {
  if (lock == &handed_) return rocksdb::IOStatus::OK();
  return target()->UnlockFile(lock, options, debug);
}

// The lock of a store that an opening for writing takes before it opens anything, and
// hands to RocksDB when RocksDB's opening asks for it: RocksDB then holds it as its own
// and lets go of it when the database closes, or when its opening fails. Until then it
// is held here, and let go of when this goes (the env made for RocksDB keeps this alive).
class handed_lock : public held_lock_file {
 public:
  using held_lock_file::held_lock_file;
  char const* Name() const override { return "quorvane_handed_lock"; }

  QUORVANE_ROCKSDB_CALL rocksdb::IOStatus LockFile(std::string const& name, rocksdb::IOOptions const& options,
                                                   rocksdb::FileLock** lock,
                                                   rocksdb::IODebugContext* debug) override {
    if (!holds(name)) return target()->LockFile(name, options, lock, debug);
    *lock = std::exchange(held_, nullptr);
    return rocksdb::IOStatus::OK();
  }
};

store_lock::store_lock(rocksdb::Env* env, std::string const& path)
    : lock_(std::make_shared<handed_lock>(env->GetFileSystem(), path)) {}

store_lock::~store_lock() = default;

rocksdb::Status store_lock::take() { return lock_->take(); }

std::unique_ptr<rocksdb::Env> store_lock::env_handing_it_over() const { return rocksdb::NewCompositeEnv(lock_); }

bool store_lock::held_file(std::uint64_t& device, std::uint64_t& inode) const {
  return lock_->held_file(device, inode);
}

std::atomic<std::uint32_t> forks_since_stores_opened_count{0};

rocksdb::Status inherited_store_refusal() {
  return rocksdb::Status::IOError("The store was opened before this process was forked without exec",
                                  "a forked child neither reads nor writes its parent's store objects; it opens the "
                                  "store read-only to read it");
}

}  // namespace impl
}  // namespace quorvane
