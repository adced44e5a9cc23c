// One fuzz input read by two roads that must agree (see support/reading_roads.h):
// pages pushed at random splits against one memory block, the paged reader with
// 512-byte pages against the whole file, the lazy index with every attribute read
// against the full read, and the caller-fed streamer given random pages against it given
// one block (with the end of the input said, also against the model's whole read, and
// against itself before the end was said: no statement whole before may wait for it),
// each read as its interface says. Header-only so that the fuzz targets and the corpus replay test
// run the same code.
#ifndef QUORVANE_TESTS_FUZZ_ROADS_FUZZ_ENTRY_H
#define QUORVANE_TESTS_FUZZ_ROADS_FUZZ_ENTRY_H

#include "support/reading_roads.h"
#include "support/test_schema.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane {
namespace fuzz {

enum class road_pair { pushed_against_block, small_pages_against_whole, lazy_against_full, fed_pages_against_block };

namespace detail {

inline std::vector<std::string> as_set(std::vector<std::string> messages) {
  std::sort(messages.begin(), messages.end());
  messages.erase(std::unique(messages.begin(), messages.end()), messages.end());
  return messages;
}

// Lazy indexing reads attribute lists without parsing them: a fault inside a value that
// ends the full read (status 4) surfaces in a lazily indexed model when that value is
// read, as an exception from the write. Otherwise the answers are the same, the
// messages as a set (the index reports what it sees before what access parses).
inline std::string lazy_difference(test::road_outcome const& full, test::road_outcome lazy) {
  if (full.status != 0 && lazy.status == 0 && !lazy.thrown.empty()) return {};
  test::road_outcome expected = full;
  expected.messages = as_set(expected.messages);
  lazy.messages = as_set(lazy.messages);
  return test::outcome_difference(expected, lazy);
}

inline std::uint64_t seed_of(std::string const& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The file the roads that read a file read the bytes from: one per process, so that
// processes fuzzing or replaying at once do not clash, named by the process id padded
// to ten digits. The path is then the same length, and of digits only, in every run:
// the code that formats and handles it loops over it, and an id of another number of
// digits made another run count other coverage (two edges) from the same inputs.
inline std::string const& input_path() {
  static std::string const path = [] {
    char name[64];
    std::snprintf(name, sizeof name, "quorvane-roads-fuzz-%010lld.ifc", static_cast<long long>(::getpid()));
    return (std::filesystem::temp_directory_path() / name).string();
  }();
  return path;
}

}  // namespace detail

// Empty when both roads give the same answer for the bytes, else the difference.
inline std::string check_roads(std::uint8_t const* data, std::size_t size, road_pair pair) {
  test::test_schema();
  if (size > (1u << 20)) return {};
  std::string const bytes(reinterpret_cast<char const*>(data), size);
  std::string const& path = detail::input_path();
  std::string failure;
  switch (pair) {
    case road_pair::pushed_against_block: {
      auto const block = test::read_by(test::road::memory, bytes, path);
      auto const pushed = test::read_by(test::road::pushed, bytes, path, detail::seed_of(bytes));
      failure = test::outcome_difference(block, pushed);
      break;
    }
    case road_pair::small_pages_against_whole: {
      if (!test::write_road_file(path, bytes)) return "cannot write " + path;
      auto const whole = test::read_by(test::road::whole, bytes, path);
      auto const paged = test::read_by(test::road::paged_small, bytes, path);
      failure = test::outcome_difference(whole, paged);
      break;
    }
    case road_pair::fed_pages_against_block: {
      // Random pages against one block, first as a caller that stops pushing, then as
      // one that says where the input ends; the latter must also answer as the model's
      // whole read of the bytes, and read nothing after the end was said that the pages
      // held whole before (read_fed tells in `thrown`).
      std::vector<std::string> const pages = test::random_pages(bytes, detail::seed_of(bytes));
      std::string difference = test::outcome_difference(test::read_fed({bytes}), test::read_fed(pages));
      if (!difference.empty()) return "input open: " + difference;
      auto const ended = test::read_fed(pages, test::fed_end::said);
      difference = test::outcome_difference(test::read_fed({bytes}, test::fed_end::said), ended);
      if (!difference.empty()) return "input ended: " + difference;
      if (!ended.thrown.empty()) return "input ended: " + ended.thrown;
      difference = test::fed_against_model(bytes, ended);
      return difference.empty() ? difference : "against the whole read: " + difference;
    }
    case road_pair::lazy_against_full: {
      if (!test::write_road_file(path, bytes)) return "cannot write " + path;
      auto const full = test::read_by(test::road::whole, bytes, path);
      auto const lazy = test::read_by(test::road::lazy, bytes, path);
      failure = detail::lazy_difference(full, lazy);
      break;
    }
  }
  std::remove(path.c_str());
  return failure;
}

}  // namespace fuzz
}  // namespace quorvane

#endif
