// A temporary directory for the byte-source tests, removed with everything in it when
// the fixture object goes; test bytes and how the readers decode them.
#ifndef QUORVANE_TESTS_PARSE_SPF_SCRATCH_FILES_H
#define QUORVANE_TESTS_PARSE_SPF_SCRATCH_FILES_H

#include "support/temporary_directory.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace quorvane_test {

class scratch_dir {
 public:
  // Writes the bytes to a file of that name and returns its path.
  std::string write(std::string const& name, std::string const& bytes) const {
    return quorvane::test::write_file(root(), name, bytes).string();
  }

  std::string path(std::string const& name) const { return (root() / name).string(); }
  std::filesystem::path const& root() const { return directory_.path(); }

 private:
  quorvane::test::temporary_directory directory_{"quorvane-spf"};
};

// Deterministic bytes covering the whole 0-255 range, high bytes included.
inline std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xFF);
  }
  return s;
}

// The unsigned value of bytes[offset, offset + n) read least significant byte first.
inline std::uint64_t little_endian(std::string const& bytes, std::size_t offset, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  }
  return v;
}

}  // namespace quorvane_test

#endif
