// libFuzzer target: arbitrary bytes as a step file, read by two roads that must agree.
// Built once per pair of roads, named by QUORVANE_ROAD_PAIR (pushed_against_block,
// small_pages_against_whole, lazy_against_full or
// fed_pages_against_block).
#include "fuzz/roads_fuzz_entry.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string const failure = quorvane::fuzz::check_roads(data, size, quorvane::fuzz::road_pair::QUORVANE_ROAD_PAIR);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
