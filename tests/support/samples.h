// Real-world step files the reader tests open (tests/data/samples).
#pragma once

#include <filesystem>
#include <string>

namespace quorvane {
namespace test {

// The sample's path, or an empty string when the file is absent.
inline std::string sample_path(std::string const& name) {
  std::string const path = std::string(QUORVANE_SAMPLES_DIR) + "/" + name;
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) ? path : std::string();
}

}  // namespace test
}  // namespace quorvane
