// Runs a piece of a test on a thread that the file system treats like an ordinary
// user's: the thread gives up the capabilities that let a privileged process read and
// list anything, or takes another user's file-system identity (capabilities and that
// identity belong to a thread, so the rest of the process keeps its own). Lets tests see
// a directory without read permission refused also when they run as root, and act as
// another user in that user's directories.
#ifndef QUORVANE_TESTS_SUPPORT_WITHOUT_FILE_PRIVILEGES_H
#define QUORVANE_TESTS_SUPPORT_WITHOUT_FILE_PRIVILEGES_H

#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <thread>

namespace quorvane {
namespace test {

// Opens and closes a bare model store in a scratch directory, once per process, on the
// calling thread. RocksDB's flush and compaction threads, shared by every store of the
// process, are started by its first store opening and keep that thread's file identity
// and capabilities: made here, they write every later store's files as the process.
// Throws std::runtime_error when the store cannot be made.
void start_store_threads();

// Calls `action` on a new thread once `change`, run there first, has changed what the
// thread may do on the file system, and waits for it; what `action` throws is thrown
// again here. Throws std::runtime_error `refusal` when `change` gives false. The store
// threads are started first, so that a store `action` opens is not their first.
inline void on_changed_thread(std::function<bool()> const& change, std::function<void()> const& action,
                              char const* refusal) {
  start_store_threads();
  bool changed = false;
  std::exception_ptr failure;
  std::thread worker([&] {
    if (!change()) return;
    changed = true;
    try {
      action();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (!changed) throw std::runtime_error(refusal);
  if (failure) std::rethrow_exception(failure);
}

// Calls `action` on a new thread without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH and
// waits for it, as on_changed_thread. Throws std::runtime_error when the capabilities
// cannot be dropped.
inline void without_file_privileges(std::function<void()> const& action) {
  auto const drop = [] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    return ::syscall(SYS_capset, &header, data) == 0;
  };
  on_changed_thread(drop, action, "cannot give up the file capabilities of a thread");
}

// Calls `action` on a new thread whose files are made, and whose access is checked, as
// user `uid` of group `gid` (setfsuid and setfsgid, which also take the thread's file
// capabilities away), and waits for it, as on_changed_thread. The thread keeps the
// process's supplementary groups. Throws std::runtime_error when the identity cannot be
// taken (the process is not root).
inline void as_file_user(uid_t uid, gid_t gid, std::function<void()> const& action) {
  auto const take = [uid, gid] {
    // Each call answers with the identity before it: asking again tells whether it took.
    ::setfsgid(gid);
    ::setfsuid(uid);
    return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid &&
           static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid;
  };
  on_changed_thread(take, action, "cannot take another user's file-system identity on a thread");
}

}  // namespace test
}  // namespace quorvane

#endif
