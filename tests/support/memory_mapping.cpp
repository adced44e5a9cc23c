/*
 * Scans /proc/self/smaps line by line, remembering whether the latest mapping line covers the
 * address, and returns the VmFlags of that mapping.
 */
#include "support/memory_mapping.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvane {
namespace test {

std::set<std::string> mapping_flags(void const* p) {
  auto const address = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    std::string const first = line.substr(0, line.find(' '));
    std::size_t const dash = first.find('-');
    // A mapping's own line starts with its address range; its fields follow as "Key: value".
    if (dash != std::string::npos && first.back() != ':') {
      std::uintptr_t const start = std::stoull(first.substr(0, dash), nullptr, 16);
      std::uintptr_t const end = std::stoull(first.substr(dash + 1), nullptr, 16);
      inside = start <= address && address < end;
    } else if (inside && first == "VmFlags:") {
      std::istringstream words(line.substr(first.size()));
      std::set<std::string> flags;
      for (std::string flag; words >> flag;) flags.insert(flag);
      return flags;
    }
  }
  return {};
}

bool transparent_huge_pages_available() {
  std::error_code ignored;
  // The error_code overload reports failure instead of throwing, so an unreadable path counts as
  // unavailable.
  return std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled", ignored);
}

}  // namespace test
}  // namespace quorvane
