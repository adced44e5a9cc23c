// Helpers shared by the store tests: the fixed-width number encoding of stored values,
// declarations of the test schema by name, and the message of a thrown exception.
#ifndef QUORVANE_TESTS_PARSE_KVSTORE_KVSTORE_TEST_SUPPORT_H
#define QUORVANE_TESTS_PARSE_KVSTORE_KVSTORE_TEST_SUPPORT_H

#include <quorvane/parse/core/schema.h>

#include "support/test_schema.h"

#include <cstdint>
#include <exception>
#include <string>

namespace kvstore_test {

// A number field: 8 bytes, least significant first.
inline std::string le(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i, v >>= 8) out += static_cast<char>(v & 0xff);
  return out;
}

inline quorvane::declaration const* decl(char const* name) {
  return quorvane::test::test_schema().declaration_by_name(name);
}

// What f throws, or "no exception".
template <typename F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (std::exception const& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace kvstore_test

#endif
