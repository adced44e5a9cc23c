// Runs this test program again in a child process, for tests that need a second process
// that is whole: a fork copies only the calling thread, so a library's background threads
// (RocksDB's) would be missing in a forked child. The child learns its role from an
// environment variable that a global test environment of the test file reads before any
// test runs; it talks to the parent through pipes it inherits. Call from the test's
// thread; the functions keep no state.
#ifndef QUORVANE_TESTS_SUPPORT_TEST_PROGRAM_CHILD_H
#define QUORVANE_TESTS_SUPPORT_TEST_PROGRAM_CHILD_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvane {
namespace test {

// Starts /proc/self/exe with `filter` (a --gtest_filter argument, which must select at
// least one test, or no test environment runs) and the parent's environment without its
// GTEST_ variables (the child must not take a shard of its own) plus `variable`
// ("NAME=value"). Of the parent's descriptors, those in `inherited` stay open in the
// child even when they were made close-on-exec. Returns the child's process id; throws
// std::runtime_error when it cannot be started.
pid_t start_test_program_again(std::string const& variable, std::string const& filter,
                               std::vector<int> const& inherited);

// One line through a pipe, without its newline. read_line gives false at the end of the
// pipe (the other side closed it) or on a read error; write_line false when not all of
// it was written.
bool write_line(int fd, std::string const& line);
bool read_line(int fd, std::string& line);

}  // namespace test
}  // namespace quorvane

#endif
