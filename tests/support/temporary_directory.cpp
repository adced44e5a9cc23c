/*
 * Makes scratch directories with mkdtemp under the system temporary directory, writes test files
 * into them, and ties one directory to a temporary_directory object whose destructor removes the
 * whole tree.
 */
#include "support/temporary_directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace quorvane {
namespace test {

std::filesystem::path make_temporary_directory(std::string const& prefix) {
  // mkdtemp rewrites the trailing XXXXXX in place, so the template must live in a mutable string;
  // with the default prefix and /tmp as the temporary directory it starts as
  // /tmp/quorvane-test-XXXXXX.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a directory " + pattern + ": " + std::strerror(errno));
  }
  return pattern;
}

std::filesystem::path write_file(std::filesystem::path const& directory, std::string const& name,
                                 std::string const& bytes) {
  std::filesystem::path const file = directory / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Closing flushes the stream first, so a write that failed during the flush also shows in the
  // state checked here.
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

temporary_directory::temporary_directory(std::string const& prefix)
    : path_(make_temporary_directory(prefix)) {}

temporary_directory::~temporary_directory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace test
}  // namespace quorvane
