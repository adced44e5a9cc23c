// Runs a piece of a test on a thread that the file system treats like an ordinary
// user's: the thread gives up the capabilities that let a privileged process read and
// list anything (capabilities belong to a thread, so the rest of the process keeps
// them). Lets tests see a directory without read permission refused also when they run
// as root.
#ifndef QUORVANE_TESTS_SUPPORT_WITHOUT_FILE_PRIVILEGES_H
#define QUORVANE_TESTS_SUPPORT_WITHOUT_FILE_PRIVILEGES_H

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <thread>

namespace quorvane {
namespace test {

// Calls `action` on a new thread without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH and
// waits for it; what `action` throws is thrown again here. Throws std::runtime_error
// when the capabilities cannot be dropped.
inline void without_file_privileges(std::function<void()> const& action) {
  bool dropped = false;
  std::exception_ptr failure;
  std::thread worker([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (::syscall(SYS_capset, &header, data) != 0) return;
    dropped = true;
    try {
      action();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (!dropped) throw std::runtime_error("cannot give up the file capabilities of a thread");
  if (failure) std::rethrow_exception(failure);
}

}  // namespace test
}  // namespace quorvane

#endif
