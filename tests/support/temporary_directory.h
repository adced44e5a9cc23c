// Scratch directories for tests: each is new and empty, under the system's temporary
// directory, named after a prefix and made unique by mkdtemp. Distinct objects are
// independent and may be used from different threads.
#ifndef QUORVANE_TESTS_SUPPORT_TEMPORARY_DIRECTORY_H
#define QUORVANE_TESTS_SUPPORT_TEMPORARY_DIRECTORY_H

#include <filesystem>
#include <string>

namespace quorvane {
namespace test {

// Creates <temporary directory>/<prefix>-XXXXXX and returns its path; the caller removes
// it. Throws std::runtime_error when it cannot be created.
std::filesystem::path make_temporary_directory(std::string const& prefix);

// Writes `bytes` to a new file of that name in `directory` and returns its path. Throws
// std::runtime_error when the file cannot be written.
std::filesystem::path write_file(std::filesystem::path const& directory, std::string const& name,
                                 std::string const& bytes);

// Owns a scratch directory made by make_temporary_directory and removes it, with
// everything in it, when destroyed.
class temporary_directory {
 public:
  explicit temporary_directory(std::string const& prefix = "quorvane-test");
  ~temporary_directory();
  temporary_directory(temporary_directory const&) = delete;
  temporary_directory& operator=(temporary_directory const&) = delete;

  std::filesystem::path const& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test
}  // namespace quorvane

#endif
