/*
 * Opens and closes one throwaway store on the calling thread, once per process, so that the store
 * library's shared background threads start with this thread's identity and capabilities.
 */
#include "support/without_file_privileges.h"

#include "support/temporary_directory.h"

#include <quorvane/parse/kvstore/rocks_db_file_storage.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace test {

void start_store_threads() {
  // If the lambda throws, call_once leaves the flag unset, so a later call tries again instead of
  // assuming the threads were started.
  static std::once_flag started;
  std::call_once(started, [] {
    temporary_directory const scratch("quorvane-store-threads");
    impl::rocks_db_file_storage store((scratch.path() / "store").string(), nullptr, false);
    if (store.db_ == nullptr) throw std::runtime_error("cannot start the store threads: " + store.open_failure_);
    store.close();
  });
}

}  // namespace test
}  // namespace quorvane
