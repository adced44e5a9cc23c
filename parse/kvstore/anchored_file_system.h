// A store anchored in its directory. RocksDB reaches every file of a store by a name it
// forms under the store's path; a store whose directory is moved while it is open would
// from then on be reached at that path, in whatever stands there. An anchored store holds
// the directory its path named when its opening began open, and reaches every name under
// that path through the directory's descriptor (/proc/self/fd/N), wherever the directory
// is moved.
//
// Every file system that changes how a store's names are reached passes each call that
// names a file through one list of overrides, calls_by_name: a call RocksDB makes by name
// that the list misses would reach its file by the old path without a word.
//
// Internal to the store's sources (it includes RocksDB's headers). Safe from several
// threads.
#ifndef QUORVANE_PARSE_KVSTORE_ANCHORED_FILE_SYSTEM_H
#define QUORVANE_PARSE_KVSTORE_ANCHORED_FILE_SYSTEM_H

#include <quorvane/parse/core/export.h>

#include <rocksdb/file_system.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rocksdb {
class Env;
}  // namespace rocksdb

namespace quorvane {
namespace impl {

// An env over env (one of store_env) anchored in the directory path names now: every
// name RocksDB forms under path, the directory's own included, reaches that directory
// through a descriptor held open for as long as the env lives, whatever path names
// later. A store moved while open keeps being read and written where it now is, and a
// directory put at path meanwhile is never touched. Put in `made`, which must outlive
// the store; env itself where path names no directory, or where the process's
// descriptors cannot be reached by name (no /proc), and the store is reached by path.
// reached is set to the name that reaches the directory (path itself where none does);
// not_a_directory says whether path named something that is no directory when it was
// opened: what the opening knows of path from then on, as path may name something else
// by the time it looks again.
rocksdb::Env* anchored_store_env(rocksdb::Env* env, std::string const& path, std::unique_ptr<rocksdb::Env>& made,
                                 std::string& reached, bool& not_a_directory);

// text (a RocksDB status's or log line's, which name the files RocksDB was handed) with
// every name that reaches the directory env's store is anchored in through its
// descriptor put back in the form the store's path gave it; text as it is where env
// (through any wrappers) is anchored nowhere.
std::string named_as_given(rocksdb::Env* env, std::string text);
std::string named_as_given(rocksdb::FileSystem const* file_system, std::string text);

// The name a system call reaches name by, for a call an anchored file system passes on
// (it runs on this thread, beneath it): a name inside the anchored store's directory
// through the directory's descriptor, put in buffer; name itself otherwise.
std::string const& reached(std::string const& name, std::string& buffer);

// What a test runs just after an opening has opened the directory its store's path names,
// and before anything else, with that path: where another process renames the path at
// that moment. Null runs nothing; the step it replaces is returned. Only while no store
// is being opened.
using anchoring_step = void (*)(std::string const& path);
QUORVANE_PARSE_API anchoring_step replace_anchoring_step(anchoring_step step);

// What a call that names files does with them: opens one, or reaches them otherwise.
enum class by_name { opens, reaches };

// A file system over another whose every call that names a file (or a directory) is
// handed to Derived's pass(what, call, names...), which decides by what names call reaches
// them: call is the wrapped file system's call, taking one name for each of names, in
// their order. Every such call of RocksDB's FileSystem is here but GetAbsolutePath, which
// only forms a name, overridden once for every file system deriving from this; the test
// of this header holds the list against RocksDB's. A call Derived handles otherwise (the
// lock file system's LockFile) it overrides itself.
template <typename Derived>
class calls_by_name : public rocksdb::FileSystemWrapper {
 public:
  using rocksdb::FileSystemWrapper::FileSystemWrapper;

  rocksdb::IOStatus NewSequentialFile(std::string const& name, rocksdb::FileOptions const& options,
                                      std::unique_ptr<rocksdb::FSSequentialFile>* result,
                                      rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::opens, [&](std::string const& at) { return target()->NewSequentialFile(at, options, result, debug); },
        name);
  }
  rocksdb::IOStatus NewRandomAccessFile(std::string const& name, rocksdb::FileOptions const& options,
                                        std::unique_ptr<rocksdb::FSRandomAccessFile>* result,
                                        rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::opens,
        [&](std::string const& at) { return target()->NewRandomAccessFile(at, options, result, debug); }, name);
  }
  rocksdb::IOStatus NewWritableFile(std::string const& name, rocksdb::FileOptions const& options,
                                    std::unique_ptr<rocksdb::FSWritableFile>* result,
                                    rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::opens, [&](std::string const& at) { return target()->NewWritableFile(at, options, result, debug); },
        name);
  }
  rocksdb::IOStatus ReopenWritableFile(std::string const& name, rocksdb::FileOptions const& options,
                                       std::unique_ptr<rocksdb::FSWritableFile>* result,
                                       rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::opens,
        [&](std::string const& at) { return target()->ReopenWritableFile(at, options, result, debug); }, name);
  }
  // The old name first: where both are refused, the old name is the one said.
  rocksdb::IOStatus ReuseWritableFile(std::string const& name, std::string const& old_name,
                                      rocksdb::FileOptions const& options,
                                      std::unique_ptr<rocksdb::FSWritableFile>* result,
                                      rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::opens,
        [&](std::string const& old_at, std::string const& at) {
          return target()->ReuseWritableFile(at, old_at, options, result, debug);
        },
        old_name, name);
  }
  rocksdb::IOStatus NewRandomRWFile(std::string const& name, rocksdb::FileOptions const& options,
                                    std::unique_ptr<rocksdb::FSRandomRWFile>* result,
                                    rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::opens, [&](std::string const& at) { return target()->NewRandomRWFile(at, options, result, debug); },
        name);
  }
  rocksdb::IOStatus NewMemoryMappedFileBuffer(std::string const& name,
                                              std::unique_ptr<rocksdb::MemoryMappedFileBuffer>* result) override {
    return self().pass(
        by_name::opens, [&](std::string const& at) { return target()->NewMemoryMappedFileBuffer(at, result); }, name);
  }
  rocksdb::IOStatus NewLogger(std::string const& name, rocksdb::IOOptions const& options,
                              std::shared_ptr<rocksdb::Logger>* result, rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::opens, [&](std::string const& at) { return target()->NewLogger(at, options, result, debug); }, name);
  }

  rocksdb::IOStatus NewDirectory(std::string const& name, rocksdb::IOOptions const& options,
                                 std::unique_ptr<rocksdb::FSDirectory>* result,
                                 rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches, [&](std::string const& at) { return target()->NewDirectory(at, options, result, debug); },
        name);
  }
  rocksdb::IOStatus FileExists(std::string const& name, rocksdb::IOOptions const& options,
                               rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches, [&](std::string const& at) { return target()->FileExists(at, options, debug); }, name);
  }
  rocksdb::IOStatus GetChildren(std::string const& name, rocksdb::IOOptions const& options,
                                std::vector<std::string>* result, rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches, [&](std::string const& at) { return target()->GetChildren(at, options, result, debug); },
        name);
  }
  rocksdb::IOStatus GetChildrenFileAttributes(std::string const& name, rocksdb::IOOptions const& options,
                                              std::vector<rocksdb::FileAttributes>* result,
                                              rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches,
        [&](std::string const& at) { return target()->GetChildrenFileAttributes(at, options, result, debug); }, name);
  }
  rocksdb::IOStatus DeleteFile(std::string const& name, rocksdb::IOOptions const& options,
                               rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches, [&](std::string const& at) { return target()->DeleteFile(at, options, debug); }, name);
  }
  rocksdb::IOStatus Truncate(std::string const& name, std::size_t size, rocksdb::IOOptions const& options,
                             rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches, [&](std::string const& at) { return target()->Truncate(at, size, options, debug); }, name);
  }
  rocksdb::IOStatus CreateDir(std::string const& name, rocksdb::IOOptions const& options,
                              rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches, [&](std::string const& at) { return target()->CreateDir(at, options, debug); }, name);
  }
  rocksdb::IOStatus CreateDirIfMissing(std::string const& name, rocksdb::IOOptions const& options,
                                       rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches, [&](std::string const& at) { return target()->CreateDirIfMissing(at, options, debug); },
        name);
  }
  rocksdb::IOStatus DeleteDir(std::string const& name, rocksdb::IOOptions const& options,
                              rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches, [&](std::string const& at) { return target()->DeleteDir(at, options, debug); }, name);
  }
  rocksdb::IOStatus GetFileSize(std::string const& name, rocksdb::IOOptions const& options, std::uint64_t* size,
                                rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches, [&](std::string const& at) { return target()->GetFileSize(at, options, size, debug); },
        name);
  }
  rocksdb::IOStatus GetFileModificationTime(std::string const& name, rocksdb::IOOptions const& options,
                                            std::uint64_t* time, rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches,
        [&](std::string const& at) { return target()->GetFileModificationTime(at, options, time, debug); }, name);
  }
  rocksdb::IOStatus RenameFile(std::string const& from, std::string const& to, rocksdb::IOOptions const& options,
                               rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches,
        [&](std::string const& from_at, std::string const& to_at) {
          return target()->RenameFile(from_at, to_at, options, debug);
        },
        from, to);
  }
  rocksdb::IOStatus LinkFile(std::string const& from, std::string const& to, rocksdb::IOOptions const& options,
                             rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches,
        [&](std::string const& from_at, std::string const& to_at) {
          return target()->LinkFile(from_at, to_at, options, debug);
        },
        from, to);
  }
  rocksdb::IOStatus NumFileLinks(std::string const& name, rocksdb::IOOptions const& options, std::uint64_t* count,
                                 rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches, [&](std::string const& at) { return target()->NumFileLinks(at, options, count, debug); },
        name);
  }
  rocksdb::IOStatus AreFilesSame(std::string const& first, std::string const& second,
                                 rocksdb::IOOptions const& options, bool* same, rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches,
        [&](std::string const& first_at, std::string const& second_at) {
          return target()->AreFilesSame(first_at, second_at, options, same, debug);
        },
        first, second);
  }
  rocksdb::IOStatus LockFile(std::string const& name, rocksdb::IOOptions const& options, rocksdb::FileLock** lock,
                             rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches, [&](std::string const& at) { return target()->LockFile(at, options, lock, debug); }, name);
  }
  rocksdb::IOStatus GetFreeSpace(std::string const& name, rocksdb::IOOptions const& options, std::uint64_t* space,
                                 rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches, [&](std::string const& at) { return target()->GetFreeSpace(at, options, space, debug); },
        name);
  }
  rocksdb::IOStatus IsDirectory(std::string const& name, rocksdb::IOOptions const& options, bool* is_directory,
                                rocksdb::IODebugContext* debug) override {
    return self().pass(
        by_name::reaches,
        [&](std::string const& at) { return target()->IsDirectory(at, options, is_directory, debug); }, name);
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace impl
}  // namespace quorvane

#endif
