// One fuzz input through the memory-block constructor of a model in the test schema.
// A model that loads without logged errors is written back and its text read again: that
// text must load and write back unchanged, since anything else loses or corrupts data on a
// save.
// Exceptions derived from std::exception are outcomes the constructor may report; a
// crash, a sanitizer report or a broken round trip is a failure.
// Header-only so that the fuzz target and the corpus replay test run the same code.
#ifndef QUORVANE_TESTS_FUZZ_STEP_FUZZ_ENTRY_H
#define QUORVANE_TESTS_FUZZ_STEP_FUZZ_ENTRY_H

#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>

#include "support/test_schema.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

namespace quorvane {
namespace fuzz {

namespace detail {

// The step text of the model read from bytes; false when it did not load. `clean` tells
// whether the read logged no error.
inline bool load_and_write(char const* bytes, std::size_t size, std::string& text, int& status,
                           bool& clean) {
  logger log;
  log.output_format(logger::records);
  file model(const_cast<char*>(bytes), static_cast<int>(size), log);
  status = model.status;
  clean = true;
  for (auto const& record : log.messages()) {
    if (record.severity >= logger::error) clean = false;
  }
  if (status != 0) return false;
  std::ostringstream out;
  out << model;
  text = out.str();
  return true;
}

}  // namespace detail

// Empty when the input was handled soundly, else what went wrong.
inline std::string check_step_input(std::uint8_t const* data, std::size_t size) {
  test::test_schema();
  if (size > static_cast<std::size_t>(INT_MAX)) return {};
  std::string first;
  int status = 0;
  bool clean = true;
  try {
    if (!detail::load_and_write(reinterpret_cast<char const*>(data), size, first, status,
                                clean)) {
      return {};
    }
  } catch (std::exception const&) {
    return {};
  }
  // A read that logged errors (a dangling reference, a list the schema cannot hold) has
  // already dropped what it could not represent; only a clean read must survive a save.
  if (!clean) return {};
  std::string second;
  try {
    if (!detail::load_and_write(first.data(), first.size(), second, status, clean)) {
      return "written text does not load again (status " + std::to_string(status) + "):\n" + first;
    }
  } catch (std::exception const& e) {
    return std::string("written text throws on reading: ") + e.what() + "\n" + first;
  }
  if (second != first) return "written text changes on a second round trip:\n" + first + "---\n" + second;
  return {};
}

}  // namespace fuzz
}  // namespace quorvane

#endif
