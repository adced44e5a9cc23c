// Puts the process-wide instance identity counter (quorvane::instance_data::counter_) where
// a test needs it, as a long-running process that wrapped it would have it. Header-only.
// Not thread-safe: use it while the test makes no instances on other threads.
#ifndef QUORVANE_TESTS_SUPPORT_IDENTITY_COUNTER_H
#define QUORVANE_TESTS_SUPPORT_IDENTITY_COUNTER_H

#include <quorvane/parse/core/instance_data.h>

#include <algorithm>
#include <cstdint>

namespace quorvane {
namespace test {

// While it lives, the test moves the counter with next(); when it goes, the counter is put
// past every identity drawn since it was made, so that later tests of the process meet no
// identity of an instance still alive.
class identity_counter {
 public:
  identity_counter() : before_(instance_data::counter_.load()) {}
  ~identity_counter() { instance_data::counter_.store(std::max(before_, instance_data::counter_.load())); }
  identity_counter(identity_counter const&) = delete;
  identity_counter& operator=(identity_counter const&) = delete;

  // The identity of the next instance made.
  static void next(std::uint32_t identity) { instance_data::counter_.store(identity); }
  static std::uint32_t next() { return instance_data::counter_.load(); }

 private:
  std::uint32_t const before_;
};

}  // namespace test
}  // namespace quorvane

#endif
