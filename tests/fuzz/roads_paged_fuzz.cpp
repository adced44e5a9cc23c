// libFuzzer target: arbitrary bytes as a step file, read by two roads that must agree
// (small pages against whole).
#include "fuzz/roads_fuzz_entry.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string const failure =
      quorvane::fuzz::check_roads(data, size, quorvane::fuzz::road_pair::small_pages_against_whole);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
