#include <quorvane/parse/kvstore/store_creation.h>

#include <quorvane/parse/kvstore/rocksdb_status.h>

#include <rocksdb/db.h>
#include <rocksdb/env.h>
#include <rocksdb/file_system.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {
namespace impl {
namespace {

namespace fs = std::filesystem;

// The lock file RocksDB locks in a store's directory.
constexpr char lock_file[] = "LOCK";

// What RocksDB writes into a directory while it makes a store there, before CURRENT, in
// the order it writes them: the lock, the identity in a temporary file that then becomes
// IDENTITY, the first manifest, and the temporary file that becomes CURRENT. A store that
// was ever opened holds CURRENT, or else later manifests, options files, logs or tables
// besides.
constexpr char const* before_current[] = {"LOCK", "000000.dbtmp", "IDENTITY", "MANIFEST-000001", "000001.dbtmp"};

// What a creation killed before CURRENT can have left, by the indices of before_current
// written: the identity's temporary file is gone once it became IDENTITY. Each step
// makes its file empty and then writes it whole, so the last one may still be empty.
// Nothing at all counts too.
constexpr unsigned killed_creation_states[] = {0b00000, 0b00001, 0b00011, 0b00101, 0b01101, 0b11101};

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

void lock_holdings() noexcept { holdings_mutex().lock(); }
void unlock_holdings() noexcept { holdings_mutex().unlock(); }
void drop_inherited_locks() noexcept {
  for (auto& [file, holding] : holdings()) holding.lock->close_all();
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
// for one thing: closing any descriptor of the file in this process lets go of it. This
// file never closes one while the process holds the file (an opening of a held file is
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
// the file, not by its path.
class store_lock_file_system : public rocksdb::FileSystemWrapper {
 public:
  static char const* kClassName() { return "quorvane_store_lock"; }
  explicit store_lock_file_system(std::shared_ptr<rocksdb::FileSystem> const& file_system)
      : rocksdb::FileSystemWrapper(file_system) {}
  char const* Name() const override { return kClassName(); }

  rocksdb::IOStatus LockFile(std::string const& name, rocksdb::IOOptions const&, rocksdb::FileLock** lock,
                             rocksdb::IODebugContext*) override {
    *lock = nullptr;
    // From the opening of the file until its descriptor is known to the holdings (or
    // closed again), under the mutex the fork handler takes: a fork from another thread
    // never copies a descriptor of a LOCK file that the child does not close, which would
    // keep the lock in the child after its parent let go of it or died.
    std::lock_guard<std::mutex> const guard(holdings_mutex());
    // A file this process holds is refused before it is opened: the lock may be the
    // process's, which closing a descriptor of the file would let go of.
    struct stat named {};
    if (::lstat(name.c_str(), &named) == 0 && S_ISREG(named.st_mode)) {
      auto const held = holdings().find({named.st_dev, named.st_ino});
      if (held != holdings().end()) return held_here(held->second, name);
    }
    int const descriptor = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) {
      int const error = errno;
      struct stat link {};
      if (error == ELOOP && ::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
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

  // RocksDB opens every other file of a store here: one that is the lock file of a store
  // this process holds, linked under another name, is refused before it is opened.
  rocksdb::IOStatus NewSequentialFile(std::string const& name, rocksdb::FileOptions const& options,
                                      std::unique_ptr<rocksdb::FSSequentialFile>* result,
                                      rocksdb::IODebugContext* debug) override {
    if (names_held_lock(name)) return held_lock_refusal(name);
    return target()->NewSequentialFile(name, options, result, debug);
  }
  rocksdb::IOStatus NewRandomAccessFile(std::string const& name, rocksdb::FileOptions const& options,
                                        std::unique_ptr<rocksdb::FSRandomAccessFile>* result,
                                        rocksdb::IODebugContext* debug) override {
    if (names_held_lock(name)) return held_lock_refusal(name);
    return target()->NewRandomAccessFile(name, options, result, debug);
  }
  rocksdb::IOStatus NewWritableFile(std::string const& name, rocksdb::FileOptions const& options,
                                    std::unique_ptr<rocksdb::FSWritableFile>* result,
                                    rocksdb::IODebugContext* debug) override {
    if (names_held_lock(name)) return held_lock_refusal(name);
    return target()->NewWritableFile(name, options, result, debug);
  }
  rocksdb::IOStatus ReopenWritableFile(std::string const& name, rocksdb::FileOptions const& options,
                                       std::unique_ptr<rocksdb::FSWritableFile>* result,
                                       rocksdb::IODebugContext* debug) override {
    if (names_held_lock(name)) return held_lock_refusal(name);
    return target()->ReopenWritableFile(name, options, result, debug);
  }
  rocksdb::IOStatus ReuseWritableFile(std::string const& name, std::string const& old_name,
                                      rocksdb::FileOptions const& options,
                                      std::unique_ptr<rocksdb::FSWritableFile>* result,
                                      rocksdb::IODebugContext* debug) override {
    if (names_held_lock(old_name)) return held_lock_refusal(old_name);
    if (names_held_lock(name)) return held_lock_refusal(name);
    return target()->ReuseWritableFile(name, old_name, options, result, debug);
  }
  rocksdb::IOStatus NewRandomRWFile(std::string const& name, rocksdb::FileOptions const& options,
                                    std::unique_ptr<rocksdb::FSRandomRWFile>* result,
                                    rocksdb::IODebugContext* debug) override {
    if (names_held_lock(name)) return held_lock_refusal(name);
    return target()->NewRandomRWFile(name, options, result, debug);
  }
  rocksdb::IOStatus NewMemoryMappedFileBuffer(std::string const& name,
                                              std::unique_ptr<rocksdb::MemoryMappedFileBuffer>* result) override {
    if (names_held_lock(name)) return held_lock_refusal(name);
    return target()->NewMemoryMappedFileBuffer(name, result);
  }
  rocksdb::IOStatus NewLogger(std::string const& name, rocksdb::IOOptions const& options,
                              std::shared_ptr<rocksdb::Logger>* result, rocksdb::IODebugContext* debug) override {
    if (names_held_lock(name)) return held_lock_refusal(name);
    return target()->NewLogger(name, options, result, debug);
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

// The LOCK file of a store's directory, taken here before RocksDB's opening asks for it,
// and let go of when this goes unless RocksDB took it over. RocksDB tells the locks of a
// process apart by name, so the name is formed as RocksDB forms it: the directory as
// given, then "/LOCK".
class held_lock_file : public rocksdb::FileSystemWrapper {
 public:
  held_lock_file(std::shared_ptr<rocksdb::FileSystem> const& file_system, std::string const& directory)
      : rocksdb::FileSystemWrapper(file_system), name_(directory + "/" + lock_file) {}
  ~held_lock_file() override { release(); }

  // Not OK when another opener holds the lock or the file cannot be made; RocksDB's text.
  QUORVANE_ROCKSDB_CALL rocksdb::Status take() {
    return target()->LockFile(name_, rocksdb::IOOptions(), &held_, nullptr);
  }
  // The device and inode of the file whose lock is held here; false where none is.
  bool held_file(std::uint64_t& device, std::uint64_t& inode) const {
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
  QUORVANE_ROCKSDB_CALL void release() {
    if (held_ == nullptr) return;
    target()->UnlockFile(held_, rocksdb::IOOptions(), nullptr).PermitUncheckedError();
    held_ = nullptr;
  }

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

  QUORVANE_ROCKSDB_CALL rocksdb::IOStatus LockFile(std::string const& name, rocksdb::IOOptions const& options,
                                                   rocksdb::FileLock** lock,
                                                   rocksdb::IODebugContext* debug) override {
    if (!holds(name)) return target()->LockFile(name, options, lock, debug);
    *lock = &handed_;
    return rocksdb::IOStatus::OK();
  }
  QUORVANE_ROCKSDB_CALL rocksdb::IOStatus UnlockFile(rocksdb::FileLock* lock, rocksdb::IOOptions const& options,
                                                     rocksdb::IODebugContext* debug) override {
    if (lock == &handed_) return rocksdb::IOStatus::OK();
    return target()->UnlockFile(lock, options, debug);
  }

 private:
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

// What a directory holds, as a creation sees it: nothing but what a creation writes
// before CURRENT (nothing at all, a lone LOCK left by a failed creation, or the files of
// one killed in place), a store for RocksDB to open or judge, anything else (`reason`
// says what), or what cannot be listed, for RocksDB to judge.
struct directory_look {
  enum kind_type { nothing_made, store, blocked, unlisted } kind;
  std::string reason;
};

// CRC-32C, the checksum of RocksDB's log records.
std::uint32_t crc32c(char const* data, std::size_t size) {
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<unsigned char>(data[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82f63b78u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::uint32_t little_endian(char const* data, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[i]);
  return value;
}

// An identity as RocksDB makes one: a UUID in lower-case hexadecimal, nothing around it.
bool is_identity(std::string const& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char const c = text[i];
    bool const dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The first manifest as RocksDB writes it when it makes a store: one whole record of its
// log format (a masked CRC-32C of the type and the data, the data's length, the type of
// a whole record, the data) and nothing after it.
bool is_first_manifest(std::string const& bytes) {
  constexpr std::size_t header = 7;
  constexpr char whole_record = 1;
  if (bytes.size() <= header || bytes[6] != whole_record) return false;
  if (little_endian(bytes.data() + 4, 2) != bytes.size() - header) return false;
  std::uint32_t const crc = crc32c(bytes.data() + 6, bytes.size() - 6);
  std::uint32_t const masked = ((crc >> 15) | (crc << 17)) + 0xa282ead8u;
  return little_endian(bytes.data(), 4) == masked;
}

// How a regular file in a directory compares with what a creation writes under its name.
enum class creation_file { foreign, whole, begun };

// Whether the regular file `name` in a directory holds what a creation writes into it
// (one that went meanwhile does), or is still empty as the creation made it before
// writing (IDENTITY never is: it is renamed whole into place). Links are not followed.
creation_file compare_with_a_creation(fs::path const& file, std::string const& name) {
  if (name == lock_file) {
    // Not opened: the caller holds its lock, which may be the process's, and closing a
    // descriptor of the file would let go of that.
    struct stat lock {};
    if (::lstat(file.c_str(), &lock) != 0) return errno == ENOENT ? creation_file::whole : creation_file::foreign;
    return S_ISREG(lock.st_mode) && lock.st_size == 0 ? creation_file::whole : creation_file::foreign;
  }
  // Far more than any of these files holds. A file that is a lock this process holds
  // (linked here from another store) is never opened: it is no creation's.
  constexpr std::size_t most = 4096;
  std::string bytes;
  std::uint64_t size = 0;
  int const error = read_unless_held_lock(file.string(), false, most + 1, bytes, &size);
  if (error != 0) return error == ENOENT ? creation_file::whole : creation_file::foreign;
  if (size > most || bytes.size() != size) return creation_file::foreign;
  bool made;
  if (bytes.empty()) {
    return name == "IDENTITY" ? creation_file::foreign : creation_file::begun;
  } else if (name == "000000.dbtmp" || name == "IDENTITY") {
    made = is_identity(bytes);
  } else if (name == "MANIFEST-000001") {
    made = is_first_manifest(bytes);
  } else {
    made = bytes == "MANIFEST-000001\n";
  }
  return made ? creation_file::whole : creation_file::foreign;
}

// True when directory's CURRENT names a manifest beside it: a store, as one copied
// without its LOCK file is.
bool current_names_a_manifest(fs::path const& directory) {
  std::error_code ec;
  std::string text;
  if (read_unless_held_lock((directory / "CURRENT").string(), true, 64, text) != 0) return false;
  std::string const prefix = "MANIFEST-";
  if (text.size() <= prefix.size() + 1 || text.compare(0, prefix.size(), prefix) != 0 || text.back() != '\n') {
    return false;
  }
  text.pop_back();
  if (!std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return fs::is_regular_file(directory / text, ec);
}

// The highest bit set in bits, 0 for none.
unsigned highest_of(unsigned bits) {
  unsigned highest = 0;
  for (unsigned bit = 1; bit != 0 && bit <= bits; bit <<= 1) {
    if ((bits & bit) != 0) highest = bit;
  }
  return highest;
}

// A directory that holds files but no store (its CURRENT lost, say) must not become a
// new empty store, which would delete the old store's files as obsolete; nor may an
// opening that is refused leave a LOCK file in it. What a creation wrote is judged by
// its content only by one who holds its `locked` lock: a creation elsewhere may be
// writing a file or between two steps meanwhile. Before, only names are judged, and that
// a creation's lock file is there, as it is made first: where it is, taking the lock
// makes nothing.
directory_look look_into(fs::path const& directory, bool locked) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return {directory_look::unlisted, {}};
  std::sort(entries.begin(), entries.end());
  auto const named = [&entries](char const* name) {
    return std::any_of(entries.begin(), entries.end(),
                       [name](fs::directory_entry const& entry) { return entry.path().filename() == name; });
  };
  if (named("CURRENT")) {
    if (named(lock_file) || current_names_a_manifest(directory)) return {directory_look::store, {}};
    return {directory_look::blocked, "its CURRENT names no manifest there"};
  }
  // A user's file that merely has the name of one is no creation's: each must hold what
  // RocksDB writes there, and together they must be what one creation leaves at one step.
  unsigned written = 0;
  unsigned begun = 0;
  for (auto const& entry : entries) {
    std::string const name = entry.path().filename().string();
    auto const made = std::find(std::begin(before_current), std::end(before_current), name);
    // A LOCK of any other kind than a file counts: taking the lock judges it (a link is
    // refused there). So does a file that went since the listing: a live creator renames
    // its temporary files, and its lock refuses the creation.
    std::error_code type_ec;
    fs::file_type const type = entry.symlink_status(type_ec).type();
    creation_file const content = type != fs::file_type::regular ? creation_file::foreign
                                  : locked                           ? compare_with_a_creation(entry.path(), name)
                                                                     : creation_file::whole;
    bool const counts = type == fs::file_type::regular ? content != creation_file::foreign
                                                       : type == fs::file_type::not_found || name == lock_file;
    if (made == std::end(before_current) || !counts) {
      return {directory_look::blocked, "it holds \"" + name + "\""};
    }
    written |= 1u << (made - std::begin(before_current));
    if (content == creation_file::begun) begun |= 1u << (made - std::begin(before_current));
  }
  bool const in_step = locked ? std::find(std::begin(killed_creation_states), std::end(killed_creation_states),
                                          written) != std::end(killed_creation_states)
                              : written == 0 || (written & 1u) != 0;
  if (!in_step) {
    // The last written of them is the one out of step.
    int last = static_cast<int>(std::size(before_current)) - 1;
    while ((written & (1u << last)) == 0) --last;
    return {directory_look::blocked, "it holds \"" + std::string(before_current[last]) + "\""};
  }
  // Only the step a creation was killed in may have left its file empty: every earlier
  // one was written whole before the next began.
  unsigned const earlier = begun & ~highest_of(written);
  if (earlier != 0) {
    int first = 0;
    while ((earlier & (1u << first)) == 0) ++first;
    return {directory_look::blocked, "it holds \"" + std::string(before_current[first]) + "\""};
  }
  return {directory_look::nothing_made, {}};
}

rocksdb::Status refusal(directory_look const& look) {
  return rocksdb::Status::InvalidArgument("The directory is not empty and holds no store", look.reason);
}

// Removes what a creation killed before CURRENT left in directory, whose lock the caller
// holds, but the lock file (see remove_all_but_the_lock). Last written first, so that a
// clearing killed half-way leaves what a creation killed earlier would have. 0, or the
// reason a file stayed.
int clear_what_a_killed_creation_left(fs::path const& directory) {
  for (auto made = std::rbegin(before_current); made != std::rend(before_current); ++made) {
    if (*made == std::string(lock_file)) continue;
    if (::unlink((directory / *made).c_str()) != 0 && errno != ENOENT) return errno;
  }
  return 0;
}

// The lock file stays: another opener may have it open to lock it, and once it was
// removed, a third could make and lock a new one while that opener locks the old one,
// and both would make the store. What was written after CURRENT goes first, then CURRENT,
// then the rest as a killed creation's: a removal killed half-way leaves a store or what
// the next creation clears.
void remove_all_but_the_lock(fs::path const& directory) {
  std::error_code ec;
  std::vector<fs::path> made;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    std::string const name = it->path().filename().string();
    if (std::find(std::begin(before_current), std::end(before_current), name) == std::end(before_current) &&
        name != "CURRENT") {
      made.push_back(it->path());
    }
  }
  made.push_back(directory / "CURRENT");
  for (auto const& entry : made) fs::remove_all(entry, ec);
  clear_what_a_killed_creation_left(directory);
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

// Removes a hidden folder this creation made, also when no descriptor is left to list it
// with (a creation that failed for want of them): what a creation makes before CURRENT
// has known names.
void remove_own_folder(fs::path const& hidden) {
  std::error_code ec;
  fs::remove_all(hidden, ec);
  if (!ec) return;
  clear_what_a_killed_creation_left(hidden);
  ::unlink((hidden / lock_file).c_str());
  ::rmdir(hidden.c_str());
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
  remove_own_folder(hidden);
  return status;
}

// Makes the store in the directory at path, which holds nothing but what a creation
// writes before CURRENT, with the store's lock held throughout. What is there once the
// lock is held is the debris of a creation that died: its maker held the lock until
// CURRENT was written. OK without making anything when, by the time the lock is held,
// the directory holds a store: another opener's.
QUORVANE_ROCKSDB_CALL rocksdb::Status create_in_place(rocksdb::Options const& options, std::string const& path) {
  auto const lock = std::make_shared<creation_lock>(options.env->GetFileSystem(), path);
  rocksdb::Status status = lock->take();
  if (!status.ok()) return status;
  directory_look const look = look_into(path, true);
  if (look.kind == directory_look::blocked) return refusal(look);
  if (look.kind != directory_look::nothing_made) return status;
  if (int const error = clear_what_a_killed_creation_left(path)) {
    return rocksdb::Status::IOError("While clearing what a killed creation left", std::strerror(error));
  }
  status = make_store(options, lock, path);
  if (!status.ok()) remove_all_but_the_lock(path);
  return status;
}

// The names a creator at path made its hidden folders after: path's own, and the
// directory's when path names it otherwise ("." or a link).
std::vector<fs::path> places_of(std::string const& path) {
  fs::path place(path);
  if (!place.has_filename()) place = place.parent_path();
  std::vector<fs::path> places;
  if (place.filename() != "." && place.filename() != "..") places.push_back(place);
  std::error_code ec;
  fs::path const own = fs::canonical(path, ec);
  if (!ec && (places.empty() || own != fs::absolute(place, ec))) places.push_back(own);
  return places;
}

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
  std::shared_ptr<rocksdb::FileSystem> const& file_system = env->GetFileSystem();
  if (locks_stores(*file_system)) return env;
  made = rocksdb::NewCompositeEnv(store_file_system(file_system));
  return made.get();
}

namespace {

// What an opening that makes no store says where none is.
rocksdb::Status no_store_there(char const* why) { return rocksdb::Status::InvalidArgument("No store is there", why); }

// create_store_if_missing where make is set, find_store where it is not.
QUORVANE_ROCKSDB_CALL rocksdb::Status settle_store(rocksdb::Options const& options, std::string const& path,
                                                   bool make) {
  auto const& file_system = options.env->GetFileSystem();
  // A store made beside a missing place finds the place taken when another opener came
  // first: a second look opens that opener's store, or makes the store in the empty
  // directory that took the place. Bounded, as the place may come and go meanwhile.
  for (int look = 0; look < 3; ++look) {
    std::error_code ec;
    fs::file_status const link = fs::symlink_status(path, ec);
    if (link.type() == fs::file_type::not_found) {
      if (!make) return no_store_there("the path names nothing");
      fs::path place(path);
      if (!place.has_filename()) place = place.parent_path();
      remove_dead_leftovers(file_system, place);
      rocksdb::Status const status = create_beside(options, place);
      if (!status.ok()) return status;
      continue;
    }
    // A dangling link is no missing place: nothing is made through it.
    if (ec || !fs::is_directory(path, ec) || ec) return rocksdb::Status::OK();
    directory_look const what = look_into(path, false);
    if (what.kind == directory_look::blocked) return refusal(what);
    if (what.kind == directory_look::unlisted) return rocksdb::Status::OK();
    if (!make && what.kind == directory_look::nothing_made) {
      bool const empty = fs::is_empty(path, ec) && !ec;
      return no_store_there(empty ? "the directory is empty"
                                  : "the directory holds only what an unfinished creation wrote");
    }
    for (fs::path const& place : places_of(path)) remove_dead_leftovers(file_system, place);
    if (what.kind == directory_look::store) return rocksdb::Status::OK();
    return create_in_place(options, path);
  }
  return rocksdb::Status::OK();
}

}  // namespace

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

rocksdb::Status create_store_if_missing(rocksdb::Options const& options, std::string const& path) {
  return settle_store(options, path, true);
}

rocksdb::Status find_store(rocksdb::Options const& options, std::string const& path) {
  return settle_store(options, path, false);
}

}  // namespace impl
}  // namespace quorvane
