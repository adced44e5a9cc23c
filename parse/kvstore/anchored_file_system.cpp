#include <quorvane/parse/kvstore/anchored_file_system.h>

#include <quorvane/parse/kvstore/rocksdb_status.h>

#include <rocksdb/env.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {
namespace impl {
namespace {

// The directory of a store an anchored file system (anchored_store_env) holds open, and
// the name that reaches it through its descriptor, whatever path names it now.
struct store_anchor {
  std::string directory;
  std::string reached;
  int descriptor = -1;

  // Whether name is the directory, or a name inside it as RocksDB forms one.
  bool holds(std::string const& name) const {
    return name.size() >= directory.size() && name.compare(0, directory.size(), directory) == 0 &&
           (name.size() == directory.size() || name[directory.size()] == '/');
  }
};

// The anchor of the store whose file system call runs on this thread, set by the
// anchored file system for the length of the call: the file system beneath it, which
// makes the system calls, learns from it where the store's names lead.
thread_local store_anchor const* anchor_in_use = nullptr;

// A store's file system, anchored in the directory the store's path named when its
// opening began: every call it passes on runs with that directory as the anchor in use,
// so that the store's file system beneath (store_file_system's) reaches the store's
// names through the directory's descriptor. Closes the descriptor when it goes.
class anchored_file_system : public calls_by_name<anchored_file_system> {
 public:
  anchored_file_system(std::shared_ptr<rocksdb::FileSystem> const& file_system, store_anchor anchor)
      : calls_by_name(file_system), anchor_(std::move(anchor)) {}
  ~anchored_file_system() override { ::close(anchor_.descriptor); }
  anchored_file_system(anchored_file_system const&) = delete;
  anchored_file_system& operator=(anchored_file_system const&) = delete;
  static char const* kClassName() { return "quorvane_anchored_store"; }
  char const* Name() const override { return kClassName(); }
  store_anchor const& anchor() const { return anchor_; }

  // Letting go of a lock names no file, but takes the lock's own road beneath.
  rocksdb::IOStatus UnlockFile(rocksdb::FileLock* lock, rocksdb::IOOptions const& options,
                               rocksdb::IODebugContext* debug) override {
    in_use const scope(&anchor_);
    return target()->UnlockFile(lock, options, debug);
  }

 private:
  friend calls_by_name<anchored_file_system>;

  // Every call by name reaches its names beneath, with this store's anchor in use.
  template <typename Call, typename... Names>
  rocksdb::IOStatus pass(by_name, Call const& call, Names const&... names) {
    in_use const scope(&anchor_);
    return call(names...);
  }

  // Sets the anchor in use for the length of one call, and puts back the one before.
  class in_use {
   public:
    explicit in_use(store_anchor const* anchor) : before_(std::exchange(anchor_in_use, anchor)) {}
    ~in_use() { anchor_in_use = before_; }
    in_use(in_use const&) = delete;
    in_use& operator=(in_use const&) = delete;

   private:
    store_anchor const* const before_;
  };

  store_anchor const anchor_;
};

// The anchored file system an env's file system is, or wraps; null where there is none.
QUORVANE_ROCKSDB_CALL anchored_file_system const* anchored_in(rocksdb::FileSystem const* file_system) {
  for (rocksdb::Customizable const* layer = file_system; layer != nullptr; layer = layer->Inner()) {
    if (std::strcmp(layer->Name(), anchored_file_system::kClassName()) == 0) {
      return static_cast<anchored_file_system const*>(layer);
    }
  }
  return nullptr;
}

std::atomic<anchoring_step> anchoring_step_in_use{nullptr};

}  // namespace

std::string const& reached(std::string const& name, std::string& buffer) {
  store_anchor const* const anchor = anchor_in_use;
  if (anchor == nullptr || !anchor->holds(name)) return name;
  buffer = anchor->reached;
  buffer.append(name, anchor->directory.size(), std::string::npos);
  return buffer;
}

anchoring_step replace_anchoring_step(anchoring_step step) { return anchoring_step_in_use.exchange(step); }

QUORVANE_ROCKSDB_CALL std::string named_as_given(rocksdb::Env* env, std::string text) {
  return named_as_given(env != nullptr ? env->GetFileSystem().get() : nullptr, std::move(text));
}

std::string named_as_given(rocksdb::FileSystem const* file_system, std::string text) {
  anchored_file_system const* const anchored = anchored_in(file_system);
  if (anchored == nullptr) return text;
  store_anchor const& anchor = anchored->anchor();
  // "/proc/self/fd/3" names no file of "/proc/self/fd/31".
  for (std::size_t at = text.find(anchor.reached); at != std::string::npos;
       at = text.find(anchor.reached, at)) {
    std::size_t const end = at + anchor.reached.size();
    if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      at = end;
      continue;
    }
    text.replace(at, anchor.reached.size(), anchor.directory);
    at += anchor.directory.size();
  }
  return text;
}

QUORVANE_ROCKSDB_CALL rocksdb::Env* anchored_store_env(rocksdb::Env* env, std::string const& path,
                                                       std::unique_ptr<rocksdb::Env>& made, std::string& reached,
                                                       bool& not_a_directory) {
  reached = path;
  store_anchor anchor;
  anchor.directory = path;
  while (anchor.directory.size() > 1 && anchor.directory.back() == '/') anchor.directory.pop_back();
  anchor.descriptor = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  not_a_directory = anchor.descriptor < 0 && errno == ENOTDIR;
  if (anchoring_step const step = anchoring_step_in_use.load()) step(path);
  if (anchor.descriptor < 0) return env;
  anchor.reached = "/proc/self/fd/" + std::to_string(anchor.descriptor);
  // Where the process's descriptors cannot be reached by name (no /proc), the store is
  // reached by its path, as before.
  struct stat held {};
  struct stat through {};
  if (::fstat(anchor.descriptor, &held) != 0 || ::stat(anchor.reached.c_str(), &through) != 0 ||
      held.st_dev != through.st_dev || held.st_ino != through.st_ino) {
    ::close(anchor.descriptor);
    return env;
  }
  reached = anchor.reached;
  made = rocksdb::NewCompositeEnv(std::make_shared<anchored_file_system>(env->GetFileSystem(), std::move(anchor)));
  return made.get();
}

}  // namespace impl
}  // namespace quorvane
