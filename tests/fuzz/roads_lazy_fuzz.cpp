// libFuzzer target: arbitrary bytes as a step file, read by two roads that must agree
// (lazy against full).
#include "fuzz/roads_fuzz_entry.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string const failure =
      quorvane::fuzz::check_roads(data, size, quorvane::fuzz::road_pair::lazy_against_full);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
