// Keeps the root logger's messages as records while it lives, then clears them and
// restores the root logger's format. One per test; the root logger is process-wide, so
// tests that hold one do not run in parallel threads of one process.
#ifndef QUORVANE_TESTS_SUPPORT_ROOT_LOG_CAPTURE_H
#define QUORVANE_TESTS_SUPPORT_ROOT_LOG_CAPTURE_H

#include <quorvane/parse/core/logger.h>

namespace quorvane {
namespace test {

class root_log_capture {
 public:
  root_log_capture() : saved_(logger::root().output_format()) {
    logger::root().output_format(logger::records);
    logger::root().clear();
  }
  ~root_log_capture() {
    logger::root().clear();
    logger::root().output_format(saved_);
  }
  root_log_capture(root_log_capture const&) = delete;
  root_log_capture& operator=(root_log_capture const&) = delete;

 private:
  logger::format saved_;
};

}  // namespace test
}  // namespace quorvane

#endif
