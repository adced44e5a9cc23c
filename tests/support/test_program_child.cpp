/*
 * Starts the running executable again as a child through fork and execve, with a filtered
 * environment and chosen descriptors kept open, and carries newline-ended lines over pipe
 * descriptors between the two processes.
 */
#include "support/test_program_child.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace quorvane {
namespace test {

pid_t start_test_program_again(std::string const& variable, std::string const& filter,
                               std::vector<int> const& inherited) {
  // Everything the child needs is made before the fork: between fork and exec only calls
  // that take no lock may run, as the parent's other threads may hold them.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Compares only the first six bytes, so every variable whose name begins with GTEST_ is
    // dropped.
    if (std::strncmp(*entry, "GTEST_", 6) != 0) environment.emplace_back(*entry);
  }
  environment.push_back(variable);
  std::vector<char*> envp;
  // These pointers point into the strings held by environment, which must stay alive until execve.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string argument = filter;
  char* const argv[] = {program.data(), argument.data(), nullptr};

  pid_t const child = ::fork();
  if (child < 0) throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
  if (child == 0) {
    for (int fd : inherited) {
      // Setting the descriptor flags to 0 clears FD_CLOEXEC, so the descriptor survives execve;
      // exit status 126 marks a failed flag change and 127 a failed execve.
      if (::fcntl(fd, F_SETFD, 0) != 0) ::_exit(126);
    }
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  return child;
}

bool write_line(int fd, std::string const& line) {
  std::string const text = line + '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool read_line(int fd, std::string& line) {
  line.clear();
  for (;;) {
    char c = 0;
    // One byte per read, so bytes after the newline stay in the pipe for the next call.
    ssize_t const n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

}  // namespace test
}  // namespace quorvane
