// A temporary directory for the byte-source tests, removed with everything in it when
// the fixture object goes; test bytes and how the readers decode them.
#ifndef QUORVANE_TESTS_PARSE_SPF_SCRATCH_FILES_H
#define QUORVANE_TESTS_PARSE_SPF_SCRATCH_FILES_H

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace quorvane_test {

class scratch_dir {
 public:
  scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-spf-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  scratch_dir(scratch_dir const&) = delete;
  scratch_dir& operator=(scratch_dir const&) = delete;

  // Writes the bytes to a file of that name and returns its path.
  std::string write(std::string const& name, std::string const& bytes) const {
    std::string file = (path_ / name).string();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file);
    return file;
  }

  std::string path(std::string const& name) const { return (path_ / name).string(); }
  std::filesystem::path const& root() const { return path_; }

 private:
  std::filesystem::path path_;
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
